import { describe, expect, it } from 'vitest';
import { captureFileName, captureSizeText, linkedInPostUrl, shareText, xPostUrl } from './captureText';

describe('the capture file name', () => {
  it.each([
    ['My XR scene', '2025-03-04T10:20:30Z', 'my-xr-scene-2025-03-04-10-20-30.jpg'],
    ['My XR scene', '2025-03-04T10:20:30.123Z', 'my-xr-scene-2025-03-04-10-20-30.jpg'],
    ['', '2025-03-04T10:20:30Z', 'capture-2025-03-04-10-20-30.jpg'],
    ['¡¿ ?!', '2025-03-04T10:20:30Z', 'capture-2025-03-04-10-20-30.jpg'],
    ['Café --- Über  3D!!', '2025-03-04T10:20:30Z', 'caf-ber-3d-2025-03-04-10-20-30.jpg'],
    ['  Spaced out  ', '2025-03-04T10:20:30Z', 'spaced-out-2025-03-04-10-20-30.jpg'],
    ['-already-dashed-', '2025-03-04T10:20:30Z', 'already-dashed-2025-03-04-10-20-30.jpg'],
    ['room_42', '2025-12-31T23:59:59Z', 'room-42-2025-12-31-23-59-59.jpg'],
  ])('names %j at %s as %s', (name, at, expected) => {
    expect(captureFileName(name, at)).toBe(expected);
  });

  it('takes the UTC time of a moment', () => {
    expect(captureFileName('My XR scene', new Date(Date.UTC(2025, 2, 4, 10, 20, 30, 999)))).toBe(
      'my-xr-scene-2025-03-04-10-20-30.jpg',
    );
  });
});

describe('the size of a kept capture', () => {
  it.each([
    [0, '1 KB'],
    [100, '1 KB'],
    [1535, '1 KB'],
    [1536, '2 KB'],
    [2_500_000, '2441 KB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(captureSizeText(bytes)).toBe(text);
  });
});

describe('the share text and its addresses', () => {
  it.each([
    ['not published', undefined, 'Orbit · made with Tessary, via https://tessary.dev'],
    ['published', 'https://tessary.app/a/k3x9', 'Orbit https://tessary.app/a/k3x9 · made with Tessary, via https://tessary.dev'],
  ])('names the project, %s', (_, url, text) => {
    expect(shareText('Orbit', url, 'https://tessary.dev')).toBe(text);
  });

  it('puts the whole text, encoded, into the X and LinkedIn addresses', () => {
    const text = 'A & B? #1 https://x.test/a?b=c · made with Tessary, via https://tessary.dev';
    const x = new URL(xPostUrl(text));
    expect(x.origin + x.pathname).toBe('https://x.com/intent/post');
    expect([...x.searchParams.keys()]).toEqual(['text']);
    expect(x.searchParams.get('text')).toBe(text);
    const linkedIn = new URL(linkedInPostUrl(text));
    expect(linkedIn.origin + linkedIn.pathname).toBe('https://www.linkedin.com/feed/');
    expect(linkedIn.searchParams.get('shareActive')).toBe('true');
    expect(linkedIn.searchParams.get('text')).toBe(text);
    expect(linkedInPostUrl('a b')).toBe('https://www.linkedin.com/feed/?shareActive=true&text=a%20b');
  });
});
