import type { Extension } from '@codemirror/state';

export type EditorLanguage = 'script' | 'typed-script' | 'style' | 'json' | 'text';

/** The language of a file by its extension; anything unknown is plain text. */
export function languageOf(path: string): EditorLanguage {
  const extension = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
  if (!path.includes('.')) return 'text';
  switch (extension) {
    case 'js':
    case 'mjs':
    case 'jsx':
      return 'script';
    case 'ts':
    case 'tsx':
      return 'typed-script';
    case 'css':
      return 'style';
    case 'json':
      return 'json';
    default:
      return 'text';
  }
}

/** Numbers can be scrubbed in scripts and JSON only. */
export function hasScrubbableNumbers(language: EditorLanguage): boolean {
  return language === 'script' || language === 'typed-script' || language === 'json';
}

/**
 * The editor's support of a language. Each language's parser is loaded the first time a file of it opens:
 * most projects never open some of them, and the workspace's own code starts smaller without any.
 */
export function loadLanguage(language: EditorLanguage): Promise<Extension> {
  switch (language) {
    case 'script':
      return import('@codemirror/lang-javascript').then(({ javascript }) => javascript({ jsx: true }));
    case 'typed-script':
      return import('@codemirror/lang-javascript').then(({ javascript }) =>
        javascript({ jsx: true, typescript: true }),
      );
    case 'style':
      return import('@codemirror/lang-css').then(({ css }) => css());
    case 'json':
      return import('@codemirror/lang-json').then(({ json }) => json());
    case 'text':
      return Promise.resolve([]);
  }
}
