import type { GithubPoll, GithubPush, GithubSignIn } from './generalTypes';
import { get, post, remove } from './operation';

/** GitHub's device sign-in and a project's repository link. */
export const github = {
  start: () => post<GithubSignIn>('/github/signin'),
  poll: (signInId: string) => get<GithubPoll>(`/github/signin/${signInId}`),
  whoami: (token: string) => post<{ login: string }>('/github/whoami', { token }),
  link: (id: string, object: Record<string, unknown>) => post<unknown>(`/projects/${id}/github`, object),
  push: (id: string, token: string) => post<GithubPush>(`/projects/${id}/github/push`, { token }),
  unlink: (id: string) => remove<unknown>(`/projects/${id}/github`),
};
