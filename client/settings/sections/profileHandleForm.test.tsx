import { QueryClientProvider } from '@tanstack/react-query';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { fakeAccount, fakeHostedService, requestLine } from '../../core/hosted/hostedTesting';
import { setAccountSession } from '../../core/settings/session';
import { createQueryClient } from '../../core/shell/queryClient';
import { settled, type SentRequest } from '../../core/testing/stubFetch';
import { NO_HANDLE_HINT, ProfileHandleForm } from './profileHandleForm';

afterEach(() => setAccountSession(null));

/** A hosted service keeping one profile; `refuse` makes saving fail with that message. */
function profileService(start: { handle: string; displayName: string }, refuse?: string) {
  let stored = start;
  const service = fakeHostedService((request: SentRequest) => {
    if (request.method === 'PUT') {
      if (refuse !== undefined) return Response.json({ error: refuse }, { status: 409 });
      stored = JSON.parse(String(request.init.body));
      return new Response(null, { status: 204 });
    }
    return Response.json(stored);
  });
  const puts = () => service.sent.filter((request) => request.method === 'PUT').map((request) => JSON.parse(String(request.init.body)));
  return { ...service, puts };
}

async function renderSignedIn(token: string | null = 'tok') {
  const account = fakeAccount(token);
  render(
    <QueryClientProvider client={createQueryClient()}>
      <ProfileHandleForm />
    </QueryClientProvider>,
  );
  account.notify(token === null ? null : { id: 'u1', email: 'a@x.io' });
}

const handleField = () => screen.getByRole('textbox', { name: 'Handle' });
const nameField = () => screen.getByRole('textbox', { name: 'Name shown' });

describe('ProfileHandleForm', () => {
  it('signed out, it shows nothing and reads nothing', async () => {
    const { fetch } = profileService({ handle: 'ann', displayName: 'Ann' });
    await renderSignedIn(null);
    await settled();
    expect(screen.queryByRole('form')).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  // The stored profile, what the user changes, the button's word, and what is sent.
  it.each([
    ['without a handle, choosing one keeps the name', { handle: '', displayName: 'Ann' }, { handle: 'ann_l' }, 'Choose', { handle: 'ann_l', displayName: 'Ann' }],
    ['with a handle, a new name keeps the handle', { handle: 'ann', displayName: 'Ann' }, { name: 'Ann Lee' }, 'Save', { handle: 'ann', displayName: 'Ann Lee' }],
    ['both changed', { handle: 'ann', displayName: '' }, { handle: 'annl', name: 'A. L.' }, 'Save', { handle: 'annl', displayName: 'A. L.' }],
  ] as const)('%s', async (_, start, edit, word, sent) => {
    const service = profileService(start);
    await renderSignedIn();
    const button = await screen.findByRole('button', { name: word });
    expect(button).toBeDisabled();
    if ('handle' in edit) {
      await userEvent.clear(handleField());
      await userEvent.type(handleField(), edit.handle);
    }
    if ('name' in edit) {
      await userEvent.clear(nameField());
      await userEvent.type(nameField(), edit.name);
    }
    await userEvent.click(screen.getByRole('button', { name: word }));
    await waitFor(() => expect(service.puts()).toEqual([sent]));
    // Saving reads the profile again: the form then starts from what is stored.
    await waitFor(() => expect(service.sent.map(requestLine)).toEqual(['GET /api/profile', 'PUT /api/profile', 'GET /api/profile']));
    expect(await screen.findByRole('button', { name: 'Save' })).toBeDisabled();
  });

  it('a change undone disables the button again', async () => {
    profileService({ handle: 'ann', displayName: 'Ann' });
    await renderSignedIn();
    await userEvent.type(await screen.findByRole('textbox', { name: 'Name shown' }), 'e');
    expect(screen.getByRole('button', { name: 'Save' })).toBeEnabled();
    await userEvent.type(nameField(), '{Backspace}');
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
  });

  it('the shown name stops at 60 characters', async () => {
    profileService({ handle: 'ann', displayName: '' });
    await renderSignedIn();
    await userEvent.type(await screen.findByRole('textbox', { name: 'Name shown' }), 'x'.repeat(70));
    expect(nameField()).toHaveValue('x'.repeat(60));
  });

  it.each([
    ['with a handle, names the page of public apps', { handle: 'ann', displayName: '' }, /\/@ann/],
    ['without, says what a handle is for and what it may hold', { handle: '', displayName: '' }, NO_HANDLE_HINT],
  ] as const)('the text under it, %s', async (_, start, text) => {
    profileService(start);
    await renderSignedIn();
    await screen.findByRole('textbox', { name: 'Handle' });
    expect(screen.getByText(text, { exact: typeof text === 'string' })).toBeInTheDocument();
    expect(screen.getByText('@')).toBeInTheDocument();
    expect(handleField()).toHaveAttribute('placeholder', 'yourname');
  });

  it('a refused handle is said in red and the edit stays', async () => {
    profileService({ handle: '', displayName: '' }, 'That handle is taken.');
    await renderSignedIn();
    await userEvent.type(await screen.findByRole('textbox', { name: 'Handle' }), 'ann');
    await userEvent.click(screen.getByRole('button', { name: 'Choose' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('That handle is taken.');
    expect(handleField()).toHaveValue('ann');
  });
});
