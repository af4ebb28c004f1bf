import { css } from '@codemirror/lang-css';
import { javascript } from '@codemirror/lang-javascript';
import { json } from '@codemirror/lang-json';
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

export function languageExtension(language: EditorLanguage): Extension {
  switch (language) {
    case 'script':
      return javascript({ jsx: true });
    case 'typed-script':
      return javascript({ jsx: true, typescript: true });
    case 'style':
      return css();
    case 'json':
      return json();
    case 'text':
      return [];
  }
}
