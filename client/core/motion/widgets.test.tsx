import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MotionConfig } from 'motion/react';
import { describe, expect, it } from 'vitest';
import { Disclosure } from './disclosure';
import { MotionList, MotionListItem } from './motionListItem';
import { Presence } from './presence';
import { SelectionMarker } from './selectionMarker';
import { Swap } from './swap';
import { effectiveKind, shownState } from './transitions';

describe('presence', () => {
  it.each([
    ['nothing', undefined],
    ['null', null],
    ['false', false],
    ['an empty text', ''],
  ])('renders nothing for %s', (_, content) => {
    const { container } = render(<Presence enter="rise">{content}</Presence>);
    expect(container).toBeEmptyDOMElement();
  });

  it('shows content, and removes it after its exit transition', async () => {
    const { rerender } = render(<Presence enter="pop" exit="fade">{'Saved'}</Presence>);
    expect(screen.getByText('Saved')).toBeInTheDocument();
    rerender(<Presence enter="pop" exit="fade">{false}</Presence>);
    expect(screen.getByText('Saved')).toBeInTheDocument();
    await expect.poll(() => screen.queryByText('Saved')).toBeNull();
  });

  it('skips the enter transition of content that is there from the start, and plays it for content added later', async () => {
    const { rerender } = render(<Presence enter="rise">{'Saved'}</Presence>);
    expect(screen.getByText('Saved').style.opacity).toBe('1');
    rerender(<Presence enter="rise">{false}</Presence>);
    await expect.poll(() => screen.queryByText('Saved')).toBeNull();
    rerender(<Presence enter="rise">{'Saved again'}</Presence>);
    expect(Number(screen.getByText('Saved again').style.opacity)).toBeLessThan(1);
    await expect.poll(() => screen.getByText('Saved again').style.opacity).toBe('1');
  });

  it('clips expanding content only while it moves', async () => {
    const { rerender } = render(<Presence enter="expand">{'Release notes'}</Presence>);
    expect(screen.getByText('Release notes').style.overflow).not.toBe('hidden');
    rerender(<Presence enter="expand">{false}</Presence>);
    await expect.poll(() => screen.queryByText('Release notes')).toBeNull();
    rerender(<Presence enter="expand">{'Newer notes'}</Presence>);
    expect(screen.getByText('Newer notes').style.overflow).toBe('hidden');
    await expect.poll(() => screen.getByText('Newer notes').style.overflow).toBe('visible');
  });
});

describe('transition presets', () => {
  it('turns expand into a plain fade with reduced motion, and only expand', () => {
    expect(effectiveKind('expand', true)).toBe('fade');
    expect(effectiveKind('expand', false)).toBe('expand');
    expect(effectiveKind('rise', true)).toBe('rise');
    expect(shownState('fade', 'rise')).not.toHaveProperty('height');
    expect(shownState('fade', 'expand')).toHaveProperty('height', 'auto');
  });
});

describe('swap', () => {
  it('lets the old content go before the new one comes', async () => {
    const { rerender } = render(<Swap id="account">Tessary account</Swap>);
    rerender(<Swap id="team">Team</Swap>);
    expect(screen.getByText('Tessary account')).toBeInTheDocument();
    expect(screen.queryByText('Team')).toBeNull();
    expect(await screen.findByText('Team')).toBeInTheDocument();
    expect(screen.queryByText('Tessary account')).toBeNull();
  });
});

describe('disclosure', () => {
  it('opens and closes its content and says so to assistive technology', async () => {
    render(<Disclosure summary="Installer output">npm ERR! missing script</Disclosure>);
    const button = screen.getByRole('button', { name: /Installer output/ });
    expect(button).toHaveAttribute('aria-expanded', 'false');
    expect(button).toHaveTextContent('▶');
    expect(screen.queryByText('npm ERR! missing script')).toBeNull();

    await userEvent.click(button);
    expect(button).toHaveAttribute('aria-expanded', 'true');
    const content = screen.getByText('npm ERR! missing script');
    expect(button).toHaveAttribute('aria-controls', content.id);

    await userEvent.click(button);
    expect(button).toHaveAttribute('aria-expanded', 'false');
    await expect.poll(() => screen.queryByText('npm ERR! missing script')).toBeNull();
  });
});

describe('motionListItem and selectionMarker', () => {
  it('clip a list item only while it expands in', async () => {
    const list = (names: string[]) => (
      <MotionList aria-label="Providers">
        {names.map((name) => (
          <MotionListItem key={name}>{name}</MotionListItem>
        ))}
      </MotionList>
    );
    const { rerender } = render(list(['vur']));
    expect(screen.getByText('vur').style.overflow).not.toBe('hidden');
    rerender(list(['vur', 'haiku']));
    expect(screen.getByText('haiku').style.overflow).toBe('hidden');
    await expect.poll(() => screen.getByText('haiku').style.overflow).toBe('visible');
  });

  it('render their content under reduced motion too', () => {
    render(
      <MotionConfig reducedMotion="always">
        <MotionList aria-label="Skills">
          <MotionListItem key="a" order={0}>
            <SelectionMarker group="skills" />
            three-basics
          </MotionListItem>
          <MotionListItem key="b">xr-input</MotionListItem>
        </MotionList>
      </MotionConfig>,
    );
    expect(screen.getAllByRole('listitem').map((item) => item.textContent)).toEqual(['three-basics', 'xr-input']);
  });
});
