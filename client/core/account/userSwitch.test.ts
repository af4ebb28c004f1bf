import { describe, expect, it } from 'vitest';
import type { AccountUser } from '../settings/session';
import { onUserSwitch } from './userSwitch';

describe('onUserSwitch', () => {
  it.each([
    ['a signed-out start', [null], 0],
    ['a stored session, then its refreshes', ['ada', 'ada', 'ada'], 1],
    ['sign-in, refresh, sign-out', [null, 'ada', 'ada', null], 2],
    ['one user after another', ['ada', null, 'grace', 'ada'], 4],
  ])('%s', (_name, users, switches) => {
    let notify: (user: AccountUser | null) => void = () => undefined;
    let count = 0;
    onUserSwitch({ onChange: (listener) => ((notify = listener), () => undefined) }, () => count++);
    for (const id of users) notify(id === null ? null : { id, email: `${id}@example.com` });
    expect(count).toBe(switches);
  });
});
