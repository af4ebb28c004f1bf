// The linter's plugins, imported from this folder so that typescript-eslint finds the TypeScript 5
// compiler installed beside it (see package.json here) rather than the client's TypeScript 7.
export { default as tseslint } from 'typescript-eslint';
export { default as reactHooks } from 'eslint-plugin-react-hooks';
export { importX, createNodeResolver } from 'eslint-plugin-import-x';
