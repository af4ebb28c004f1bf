import { QueryClientProvider } from '@tanstack/react-query';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { CANCELLED, type AccountSessionInfo } from '../../core/account/accountSession';
import { createQueryClient } from '../../core/shell/queryClient';
import { ACCOUNT_NOT_CONFIGURED_NOTICE, AccountSection, BROWSER_TEXT, type AccountSectionSession } from './accountSection';

const SENT_TEXT = 'We sent an email to ada@example.com. Open the link in it on this computer and you are signed in here.';

const signedIn = (email: string): AccountSessionInfo => ({ accessToken: 't', expiresAt: null, userId: 'u-1', email });

/**
 * An account session whose sign-ins wait until the test ends them; cancelling ends the one waiting as
 * "cancelled", the way the agent's `idle` does, and the right e-mailed code is "123456".
 */
function fakeSession({ configured = true, stored = null as AccountSessionInfo | null | 'unread' } = {}) {
  let current: AccountSessionInfo | null | undefined = stored === 'unread' ? undefined : stored;
  const watchers = new Set<() => void>();
  const publish = (value: AccountSessionInfo | null) => {
    current = value;
    for (const watcher of [...watchers]) watcher();
  };
  let finish: ((error?: Error) => void) | null = null;
  let onSent: (() => void) | null = null;
  const waiting = () =>
    new Promise<void>((resolve, reject) => {
      finish = (error) => {
        finish = null;
        if (error) reject(error);
        else resolve();
      };
    });
  const session = {
    configured: () => configured,
    watchSession: {
      current: () => current,
      subscribe: (listener: () => void) => {
        watchers.add(listener);
        return () => watchers.delete(listener);
      },
    },
    signInWithProvider: vi.fn(() => waiting()),
    signInWithEmail: vi.fn((_email: string, sent: () => void) => {
      onSent = sent;
      return waiting();
    }),
    verifyEmailCode: vi.fn(async (email: string, code: string) => {
      if (code.trim() !== '123456') throw new Error('Token has expired or is invalid');
      publish(signedIn(email));
      await session.cancelSignIn();
    }),
    cancelSignIn: vi.fn(async () => finish?.(new Error(CANCELLED))),
    signOut: vi.fn(async () => publish(null)),
  } satisfies AccountSectionSession;
  return {
    session,
    /** The first read of the stored session, or any later change. */
    publish: (value: AccountSessionInfo | null) => act(() => publish(value)),
    end: (error?: Error) => act(async () => finish?.(error)),
    sent: () => act(() => onSent?.()),
  };
}

function renderSection(fake: ReturnType<typeof fakeSession>) {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <AccountSection session={fake.session} profileForm={<p>the profile form</p>} />
    </QueryClientProvider>,
  );
}

const button = (name: string) => screen.getByRole('button', { name });
const formButtons = () => ['Continue with GitHub', 'Continue with Google', 'Email me a sign-in link'].map(button);

describe('the Tessary account section', () => {
  it.each([
    ['configured', true, false],
    ['without an account service', false, true],
  ])('%s: shows "…" until the stored session was read, then the form', async (_name, configured, notice) => {
    const fake = fakeSession({ configured, stored: 'unread' });
    renderSection(fake);
    expect(screen.getByRole('heading', { name: 'Tessary account' })).toBeVisible();
    expect(screen.getByText('…')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Continue with GitHub' })).toBeNull();
    expect(screen.queryByText(ACCOUNT_NOT_CONFIGURED_NOTICE) !== null).toBe(notice);

    fake.publish(null);
    expect(await screen.findByRole('button', { name: 'Continue with GitHub' })).toBeEnabled();
    expect(screen.getByRole('textbox', { name: 'Email' })).toHaveAttribute('type', 'email');
  });

  it('waits for the browser with a Cancel that returns to the form without an error line', async () => {
    const fake = fakeSession();
    renderSection(fake);
    await userEvent.click(button('Continue with Google'));
    expect(fake.session.signInWithProvider).toHaveBeenCalledWith('google');
    expect(await screen.findByText(BROWSER_TEXT)).toBeVisible();

    await userEvent.click(button('Cancel'));
    expect(fake.session.cancelSignIn).toHaveBeenCalledTimes(1);
    expect(await screen.findByRole('button', { name: 'Continue with GitHub' })).toBeEnabled();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it("shows a failed sign-in in the service's words, and clears it when the next one starts", async () => {
    const fake = fakeSession();
    renderSection(fake);
    await userEvent.click(button('Continue with GitHub'));
    await fake.end(new Error('Unsupported provider: provider is not enabled'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Unsupported provider: provider is not enabled');
    expect(screen.queryByText(BROWSER_TEXT)).toBeNull();

    await userEvent.click(button('Continue with GitHub'));
    await vi.waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it('e-mails a link to the trimmed address, then signs in with the code from that e-mail and no error line', async () => {
    const fake = fakeSession();
    renderSection(fake);
    await userEvent.click(button('Email me a sign-in link'));
    await userEvent.type(screen.getByRole('textbox', { name: 'Email' }), '   ');
    await userEvent.click(button('Email me a sign-in link'));
    expect(fake.session.signInWithEmail).not.toHaveBeenCalled();

    await userEvent.type(screen.getByRole('textbox', { name: 'Email' }), ' ada@example.com {enter}');
    expect(fake.session.signInWithEmail).toHaveBeenCalledTimes(1);
    expect(fake.session.signInWithEmail.mock.calls[0]?.[0]).toBe('ada@example.com');
    await vi.waitFor(() => formButtons().forEach((found) => expect(found).toBeDisabled()));

    await fake.sent();
    expect(await screen.findByText(SENT_TEXT)).toBeVisible();
    const codeField = screen.getByPlaceholderText('code');
    expect(codeField).toHaveAttribute('inputmode', 'numeric');
    await userEvent.click(button('Verify'));
    expect(fake.session.verifyEmailCode).not.toHaveBeenCalled();

    await userEvent.type(codeField, '111111');
    await userEvent.click(button('Verify'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Token has expired or is invalid');

    await userEvent.clear(codeField);
    await userEvent.type(codeField, ' 123456 ');
    await userEvent.click(button('Verify'));
    expect(fake.session.verifyEmailCode).toHaveBeenLastCalledWith('ada@example.com', ' 123456 ');
    expect(await screen.findByRole('button', { name: 'Sign out' })).toBeVisible();
    expect(screen.getByText('ada@example.com')).toBeVisible();
    expect(screen.getByText('the profile form')).toBeVisible();
    await vi.waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it('returns from the sent state to the form on Cancel, without an error line', async () => {
    const fake = fakeSession();
    renderSection(fake);
    await userEvent.type(screen.getByRole('textbox', { name: 'Email' }), 'ada@example.com');
    await userEvent.click(button('Email me a sign-in link'));
    await fake.sent();
    await screen.findByText(SENT_TEXT);

    await userEvent.click(button('Cancel'));
    expect(await screen.findByRole('button', { name: 'Email me a sign-in link' })).toBeEnabled();
    expect(screen.queryByText(SENT_TEXT)).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows who is signed in and signs out; a failed sign-out says why', async () => {
    const fake = fakeSession({ stored: signedIn('grace@example.com') });
    fake.session.signOut.mockRejectedValueOnce(new Error('The account service could not be reached.'));
    renderSection(fake);
    expect(screen.getByText('grace@example.com')).toBeVisible();

    await userEvent.click(button('Sign out'));
    expect(await screen.findByRole('alert')).toHaveTextContent('The account service could not be reached.');
    expect(screen.getByText('grace@example.com')).toBeVisible();

    await userEvent.click(button('Sign out'));
    expect(await screen.findByRole('button', { name: 'Continue with GitHub' })).toBeVisible();
    expect(screen.queryByText('grace@example.com')).toBeNull();
  });
});
