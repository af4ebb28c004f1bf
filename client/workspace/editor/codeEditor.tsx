import { Annotation, Compartment, EditorState, Prec } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { oneDark } from '@codemirror/theme-one-dark';
import { editorSetup } from './editorSetup';
import { useEffect, useRef } from 'react';
import type { CodeSelection } from '../workspaceWiring';
import { hasScrubbableNumbers, languageOf, loadLanguage } from './languages';
import { numberScrubbing, scrubbing } from './scrubExtension';
import { locationRange } from './sourceLocation';
import type { EditText } from '../files/unsavedEdits';
import type { PendingJump } from '../workspaceState';
import styles from './editor.module.css';

/** Marks the editor changes that load a text, so that they are not taken as the user's edits. */
const loading = Annotation.define<boolean>();

/** Where the file's language goes once its parser has loaded. */
const languageSlot = new Compartment();

export interface CodeEditorProps {
  /** The open file, or none (an empty editor that cannot be saved). */
  path: string | null;
  /** What the editor should hold; applied when `syncKey` changes. Its own document when that is the edit. */
  text: EditText;
  syncKey: string;
  readOnly: boolean;
  /** The file's own text has arrived (a jump waits for it). */
  loaded: boolean;
  jump: PendingJump | null;
  onJumped(id: number): void;
  onEdit(path: string, text: EditText): void;
  onSelection(selection: CodeSelection | null): void;
  /** The cursor moved, or the text moved it: the 1-based line it is on now. */
  onCursor?(path: string, line: number): void;
  onSave(): void;
  onLiveWrite(path: string, text: string): void;
}

/**
 * The code editor. It keeps its own document while the user types; the page gives it a new text only when
 * the file, the replay or the file's stored content changes (`syncKey`), so typing re-renders nothing.
 */
export function CodeEditor(props: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const { path, text, syncKey, readOnly, loaded, jump } = props;

  useEffect(() => {
    const created = new EditorView({ parent: host.current ?? undefined });
    view.current = created;
    return () => {
      created.destroy();
      view.current = null;
    };
  }, []);

  // A new file, or a change of read-only: a new editor state.
  useEffect(() => {
    const editor = view.current;
    if (editor === null) return;
    const language = path === null ? 'text' : languageOf(path);
    // Whether the page may hold a selection made in this state; at first it may, so the first collapse tells it.
    let selectionShown = true;
    editor.setState(
      EditorState.create({
        doc: latest.current.text.toString(),
        extensions: [
          editorSetup,
          oneDark,
          languageSlot.of([]),
          EditorState.readOnly.of(readOnly || path === null),
          EditorView.editable.of(!readOnly),
          Prec.highest(
            keymap.of([
              {
                key: 'Mod-s',
                preventDefault: true,
                run: () => {
                  latest.current.onSave();
                  return true;
                },
              },
            ]),
          ),
          !readOnly && hasScrubbableNumbers(language)
            ? numberScrubbing(() => ({
                liveWrite: (current) => {
                  const open = latest.current.path;
                  if (open !== null) latest.current.onLiveWrite(open, current);
                },
                finished: () => latest.current.onSave(),
              }))
            : [],
          EditorView.updateListener.of((update) => {
            const props = latest.current;
            if (props.path === null || props.readOnly) return;
            const load = update.transactions.some((transaction) => transaction.annotation(loading) === true);
            if (load) return;
            const scrub = update.transactions.some((transaction) => transaction.annotation(scrubbing) === true);
            if (update.docChanged) props.onEdit(props.path, update.state.doc);
            if (update.selectionSet || update.docChanged) {
              props.onCursor?.(props.path, update.state.doc.lineAt(update.state.selection.main.head).number);
            }
            if (update.selectionSet && !scrub) {
              const main = update.state.selection.main;
              // Every typed key moves the cursor; only a selection made or gone is news to the page.
              if (main.empty) {
                if (selectionShown) props.onSelection(null);
                selectionShown = false;
              } else {
                selectionShown = true;
                props.onSelection({
                  path: props.path,
                  fromLine: update.state.doc.lineAt(main.from).number,
                  toLine: update.state.doc.lineAt(main.to).number,
                  text: update.state.sliceDoc(main.from, main.to),
                });
              }
            }
          }),
        ],
      }),
    );
    let current = true;
    void loadLanguage(language).then((support) => {
      if (current && view.current === editor) editor.dispatch({ effects: languageSlot.reconfigure(support) });
    });
    return () => {
      current = false;
    };
  }, [path, readOnly]);

  // A new text to show: put it in unless the editor holds it already.
  useEffect(() => {
    const editor = view.current;
    if (editor === null) return;
    if (text === editor.state.doc) return;
    const wanted = text.toString();
    const current = editor.state.doc.toString();
    if (current === wanted) return;
    editor.dispatch({ changes: { from: 0, to: current.length, insert: wanted }, annotations: loading.of(true) });
  }, [syncKey, text, path, readOnly]);

  // A jump waits until the editor holds the file's own, non-empty text.
  useEffect(() => {
    const editor = view.current;
    if (editor === null || jump === null || path !== jump.location.file || readOnly || !loaded) return;
    const doc = editor.state.doc.toString();
    if (doc === '') return;
    const range = locationRange(doc, jump.location);
    if (range !== null) {
      editor.dispatch({
        selection: { anchor: range.from, head: range.to },
        effects: EditorView.scrollIntoView(range.from, { y: 'center' }),
      });
      editor.focus();
    }
    latest.current.onJumped(jump.id);
  }, [jump, path, readOnly, loaded, syncKey]);

  return <div ref={host} className={styles.editor} data-testid="code-editor" />;
}
