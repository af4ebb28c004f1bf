import { describe, expect, it } from 'vitest';
import { canAddProvider, testLines } from './systemOneForm';

describe('the System One add form', () => {
  it.each([
    ['vur with a key', { kind: 'vur', key: 'vk', baseUrl: '' }, true],
    ['vur without a key', { kind: 'vur', key: '', baseUrl: '' }, false],
    ['vur with a blank key', { kind: 'vur', key: '   ', baseUrl: '' }, false],
    ['anthropic without a key', { kind: 'anthropic', key: '', baseUrl: 'https://x' }, false],
    ['a local server without a key', { kind: 'openai-compatible', key: '', baseUrl: 'http://127.0.0.1:11434/v1' }, true],
    ['a hosted server', { kind: 'openai-compatible', key: 'k', baseUrl: ' https://api.groq.com/openai/v1 ' }, true],
    ['a server without an address', { kind: 'openai-compatible', key: 'k', baseUrl: '' }, false],
    ['a server address without a scheme', { kind: 'openai-compatible', key: '', baseUrl: '127.0.0.1:11434/v1' }, false],
    ['a server address of another scheme', { kind: 'openai-compatible', key: '', baseUrl: 'ftp://host/v1' }, false],
  ] as const)('%s can be added: %s', (_, draft, allowed) => {
    expect(canAddProvider(draft)).toBe(allowed);
  });

  it('writes a test reply as one line per result, and says when the rules stood in', () => {
    const result = { provider: 'vur', confidenceSource: 'logprobs', ms: 312 };
    expect(
      testLines({
        results: [
          { ...result, ok: true, label: 'ls -la', action: 'auto_approve' },
          { ...result, ok: false, label: 'rm -rf build', action: 'ask' },
        ],
        answered: false,
      }),
    ).toEqual([
      '✓ ls -la: auto-approved (vur/logprobs, 312 ms)',
      '✗ rm -rf build: asks you (vur/logprobs, 312 ms)',
      'the provider did not answer — the rules answered instead',
    ]);
  });
});
