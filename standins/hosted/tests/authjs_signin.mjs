// Signs in against the hosted stand-in with @supabase/auth-js itself, the way the app's account session
// does: PKCE through the e-mailed link, through the OAuth consent page and with the e-mailed code, then
// refresh and sign-out. Usage: node authjs_signin.mjs <stand-in base address> <publishable key>
// Prints "ok" and exits 0 when every step held; otherwise says which step failed and exits 1.
import { GoTrueClient } from '@supabase/auth-js';

const [base, key] = process.argv.slice(2);
const redirectTo = 'http://127.0.0.1:9/auth/callback';

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (name) => items.get(name) ?? null,
    setItem: (name, value) => void items.set(name, value),
    removeItem: (name) => void items.delete(name),
  };
}

function client() {
  return new GoTrueClient({
    url: `${base}/auth/v1`,
    headers: { apikey: key },
    flowType: 'pkce',
    storage: memoryStorage(),
    storageKey: 'supabase.session',
    persistSession: true,
    autoRefreshToken: false,
    detectSessionInUrl: false,
  });
}

function check(condition, step) {
  if (!condition) throw new Error(step);
}

async function redirected(url, init = {}) {
  const reply = await fetch(new URL(url, base), { ...init, redirect: 'manual' });
  check(reply.status === 302, `expected a redirect from ${url}, got ${reply.status}`);
  return reply.headers.get('location');
}

async function lastMail(email) {
  const reply = await fetch(`${base}/standin/outbox.json?to=${encodeURIComponent(email)}`);
  const mails = await reply.json();
  return mails[mails.length - 1];
}

async function main() {
  // The e-mailed link ends at the redirect with a code for this client's verifier.
  const byLink = client();
  let result = await byLink.signInWithOtp({ email: 'link@example.org', options: { emailRedirectTo: redirectTo } });
  check(!result.error, `signInWithOtp: ${result.error?.message}`);
  const back = await redirected((await lastMail('link@example.org')).link);
  const code = new URL(back).searchParams.get('code');
  result = await byLink.exchangeCodeForSession(code);
  check(result.data.session?.user.email === 'link@example.org', `exchange after the link: ${result.error?.message}`);
  const again = await client().exchangeCodeForSession(code);
  check(again.error, 'a code was exchanged twice');

  // The OAuth page without moving a browser, then the consent page as a person would use it.
  const byProvider = client();
  result = await byProvider.signInWithOAuth({ provider: 'github', options: { redirectTo, skipBrowserRedirect: true } });
  check(result.data.url, `signInWithOAuth: ${result.error?.message}`);
  const consent = await redirected(result.data.url);
  const request = new URL(consent, base).searchParams.get('request');
  const chosen = await redirected('/standin/consent', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ request, email: 'octo@example.org', name: 'Octo' }).toString(),
  });
  result = await byProvider.exchangeCodeForSession(new URL(chosen).searchParams.get('code'));
  check(result.data.session?.user.email === 'octo@example.org', `exchange after consent: ${result.error?.message}`);

  // The e-mailed code, then the user, a refresh and sign-out.
  const byCode = client();
  await byCode.signInWithOtp({ email: 'code@example.org', options: { emailRedirectTo: redirectTo } });
  result = await byCode.verifyOtp({ email: 'code@example.org', token: (await lastMail('code@example.org')).code, type: 'email' });
  check(result.data.session, `verifyOtp: ${result.error?.message}`);
  const wrong = await client().verifyOtp({ email: 'code@example.org', token: '000000', type: 'email' });
  check(wrong.error?.message, 'a wrong code gave no message');
  const user = await byCode.getUser();
  check(user.data.user?.email === 'code@example.org', `getUser: ${user.error?.message}`);
  const before = (await byCode.getSession()).data.session;
  const refreshed = await byCode.refreshSession();
  check(refreshed.data.session && refreshed.data.session.refresh_token !== before.refresh_token, 'refreshSession');
  const token = refreshed.data.session.access_token;
  const signedOut = await byCode.signOut();
  check(!signedOut.error, `signOut: ${signedOut.error?.message}`);
  check((await byCode.getSession()).data.session === null, 'the session stayed after signOut');
  const credits = await fetch(`${base}/api/credits`, { headers: { authorization: `Bearer ${token}` } });
  check(credits.status === 401, 'a signed-out token still reached the API');
  console.log('ok');
}

main().then(
  () => process.exit(0),
  (error) => {
    console.log(`failed: ${error.message}`);
    process.exit(1);
  },
);
