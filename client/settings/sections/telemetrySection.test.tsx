import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { productAnalytics } from '../../core/analytics/productAnalytics';
import { setAccountSession, signedOut, type AccountUser } from '../../core/settings/session';
import { renderSettings } from '../settingsTesting';

/** A session whose sign-in and sign-out the test decides. */
function fakeSession(initial: AccountUser | null) {
  const listeners = new Set<(user: AccountUser | null) => void>();
  setAccountSession({
    ...signedOut,
    onChange: (listener) => {
      listeners.add(listener);
      listener(initial);
      return () => listeners.delete(listener);
    },
  });
  return { change: (user: AccountUser | null) => listeners.forEach((listener) => listener(user)) };
}

const box = () => screen.findByRole('checkbox', { name: /Send run summaries, error reports and usage of the app/ });

afterEach(() => {
  setAccountSession(null);
  window.localStorage.clear();
  vi.restoreAllMocks();
});

describe('the Help improve Tessary section', () => {
  it('writes the switch and tells analytics, each way', async () => {
    const setEnabled = vi.spyOn(productAnalytics, 'setEnabled').mockResolvedValue(undefined);
    await renderSettings('/settings?section=telemetry');
    expect(await screen.findByRole('heading', { name: 'Help improve Tessary' })).toBeVisible();
    expect(await box()).toBeChecked();

    await userEvent.click(await box());
    expect(await box()).not.toBeChecked();
    expect(window.localStorage.getItem('tessary.telemetry')).toBe('off');
    await userEvent.click(await box());
    expect(window.localStorage.getItem('tessary.telemetry')).toBe('on');
    expect(setEnabled.mock.calls).toEqual([[false], [true]]);
  });

  it('shows a switch that was turned off earlier as off', async () => {
    window.localStorage.setItem('tessary.telemetry', 'off');
    await renderSettings('/settings?section=telemetry');
    expect(await box()).not.toBeChecked();
  });

  it('asks to sign in only while the switch is on and nobody is signed in', async () => {
    const session = fakeSession(null);
    await renderSettings('/settings?section=telemetry');
    expect(await screen.findByText('(sign in to send)')).toBeVisible();
    act(() => session.change({ id: 'u1', email: 'ann@example.com' }));
    expect(screen.queryByText('(sign in to send)')).toBeNull();
    act(() => session.change(null));
    expect(screen.getByText('(sign in to send)')).toBeVisible();

    vi.spyOn(productAnalytics, 'setEnabled').mockResolvedValue(undefined);
    await userEvent.click(await box());
    expect(screen.queryByText('(sign in to send)')).toBeNull();
  });
});
