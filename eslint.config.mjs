// ESLint over the client and the end-to-end journeys: the React hooks rules, the import boundaries between
// the client's folders, query keys from the key factories, and a few faults the type checker lets through.
// It keeps to rules that find real faults, so that `make lint` stays quick.
//
// The client's folders and what each may import:
//   core/       shared pieces (agent API, host bridge, settings stores, motion, shell parts); imports no
//               other folder of the client.
//   home/, workspace/, settings/
//               features; each may use core/ and another feature only through that feature's index.ts.
//   app/        the composition root (start-up, router, root layout); may import any feature's screens.
//   browser/    the browser journeys' harness; nothing in the client imports it.
// Tests may also render the whole client through app/testing/.
import { createNodeResolver, importX, reactHooks, tseslint } from './tools/eslint/plugins.mjs';

const root = import.meta.dirname;
const features = ['home', 'workspace', 'settings'];

/**
 * Zones for import-x/no-restricted-paths: `target` files may not import `from` files, except those listed
 * (relative to `from`). Tests may also reach the composition root's test helpers.
 */
function boundaryZones({ tests }) {
  const zones = [];
  const forbid = (target, from, except, message) =>
    zones.push({ target: `./client/${target}`, from: `./client/${from}`, except, message });
  const appExcept = tests ? ['./testing'] : [];
  for (const from of ['app', 'browser', ...features]) {
    const except = from === 'app' ? appExcept : [];
    forbid('core', from, except, 'core/ is shared by every feature and imports none; move what it needs into core/.');
  }
  for (const target of features) {
    forbid(target, 'app', appExcept, 'app/ is the composition root; a feature never imports it.');
    forbid(target, 'browser', [], 'browser/ is a test harness that runs under Node; the client never imports it.');
    for (const from of features.filter((f) => f !== target)) {
      const message = `Use what ${from}/ offers through its index.ts, or move the shared piece into core/.`;
      forbid(target, from, ['./index.ts'], message);
    }
  }
  return zones;
}

// A query key given as an array literal (with or without `as const`): a `queryKey` property, or the first
// argument of reading or writing the cache directly.
const cacheCall = 'CallExpression[callee.property.name=/^(get|set)Quer(y|ies)Data$/]';
const literalKeySelectors = [
  "Property[key.name='queryKey'] > ArrayExpression",
  "Property[key.name='queryKey'] > TSAsExpression > ArrayExpression",
  `${cacheCall} > ArrayExpression:first-child`,
  `${cacheCall} > TSAsExpression:first-child > ArrayExpression`,
];
const literalKeyMessage = 'Build query keys with a key factory (agentKeys and the like), not a literal array.';

export default tseslint.config(
  {
    ignores: ['**/node_modules/**', '**/dist/**', 'build/**', 'templates/**', 'agent/**', 'host/**', 'standins/**', 'client/public/**'],
  },
  {
    files: ['client/**/*.{ts,tsx}', 'e2e/**/*.ts'],
    languageOptions: {
      parser: tseslint.parser,
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    // Faults the type checker lets through.
    rules: {
      'no-async-promise-executor': 'error',
      'no-constant-binary-expression': 'error',
      'no-dupe-else-if': 'error',
      'no-self-compare': 'error',
      'no-unsafe-finally': 'error',
      'no-unsafe-optional-chaining': 'error',
      'require-yield': 'error',
    },
  },
  {
    files: ['client/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks, 'import-x': importX },
    settings: {
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.css'] })],
    },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'import-x/no-restricted-paths': ['error', { basePath: root, zones: boundaryZones({ tests: false }) }],
      // A key written out by hand drifts from the factory's and then misses the invalidations.
      'no-restricted-syntax': [
        'error',
        ...literalKeySelectors.map((selector) => ({ selector, message: literalKeyMessage })),
      ],
    },
  },
  {
    // Whole-client tests render the client through the composition root.
    files: ['client/**/*.test.{ts,tsx}'],
    rules: {
      'import-x/no-restricted-paths': ['error', { basePath: root, zones: boundaryZones({ tests: true }) }],
    },
  },
);
