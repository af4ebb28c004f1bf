import { syntaxTree } from '@codemirror/language';
import { Annotation, RangeSetBuilder, type Extension } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { liveWriter, minusIsSign, SCRUBBABLE, scrubbedText } from './numberScrub';

/** Marks the editor changes a scrub makes, so that they are not taken as a selection. */
export const scrubbing = Annotation.define<boolean>();

export interface ScrubHandlers {
  /** Writes the whole current text (a live write; not a save). */
  liveWrite(text: string): void;
  /** The drag ended with a number other than it started with. */
  finished(): void;
}

const numberMark = Decoration.mark({ class: 'cm-scrub-number' });
const ALT_HELD = 'cm-alt-held';

function numbersInSight(view: EditorView): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  const tree = syntaxTree(view.state);
  for (const { from, to } of view.visibleRanges) {
    tree.iterate({
      from,
      to,
      enter: (node) => {
        if (node.name !== 'Number') return;
        let start = node.from;
        if (view.state.sliceDoc(start, start + 1) === '-') start += 1;
        if (SCRUBBABLE.test(view.state.sliceDoc(start, node.to))) builder.add(start, node.to, numberMark);
      },
    });
  }
  return builder.finish();
}

/** Whether the "-" at `minus` stands as a sign: what precedes it is no value. */
function isSign(view: EditorView, minus: number): boolean {
  return minusIsSign(view.state.sliceDoc(view.state.doc.lineAt(minus).from, minus));
}

/**
 * Alt-drag on a number literal changes it by steps while the pointer moves, writing the file live and
 * saving it when the drag ends with another number.
 */
export function numberScrubbing(handlers: () => ScrubHandlers): Extension {
  const marks = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = numbersInSight(view);
      }
      update(update: ViewUpdate) {
        if (update.docChanged || update.viewportChanged || syntaxTree(update.startState) !== syntaxTree(update.state))
          this.decorations = numbersInSight(update.view);
      }
    },
    { decorations: (plugin) => plugin.decorations },
  );

  const altHeld = ViewPlugin.fromClass(
    class {
      private readonly onKey: (event: KeyboardEvent) => void;
      private readonly view: EditorView;
      constructor(view: EditorView) {
        this.view = view;
        this.onKey = (event) => view.dom.classList.toggle(ALT_HELD, event.altKey);
        window.addEventListener('keydown', this.onKey);
        window.addEventListener('keyup', this.onKey);
      }
      destroy() {
        window.removeEventListener('keydown', this.onKey);
        window.removeEventListener('keyup', this.onKey);
        this.view.dom.classList.remove(ALT_HELD);
      }
    },
  );

  const drag = EditorView.domEventHandlers({
    mousemove(event, view) {
      view.dom.classList.toggle(ALT_HELD, event.altKey);
      return false;
    },
    mousedown(event, view) {
      if (!event.altKey || event.button !== 0) return false;
      const at = view.posAtCoords({ x: event.clientX, y: event.clientY });
      if (at === null) return false;
      const found: { from: number; to: number }[] = [];
      view.plugin(marks)?.decorations.between(at, at, (from, to) => {
        found.push({ from, to });
        return false;
      });
      const hit = found[0];
      if (hit === undefined) return false;
      const { to } = hit;
      let { from } = hit;
      event.preventDefault();

      const charBefore = view.state.sliceDoc(from - 1, from);
      let mayGoNegative = charBefore !== '-';
      if (charBefore === '-' && isSign(view, from - 1)) {
        from -= 1;
        mayGoNegative = true;
      }
      const start = view.state.sliceDoc(from, to);
      const startX = event.clientX;
      let current = start;
      const writer = liveWriter(() => handlers().liveWrite(view.state.doc.toString()));

      const move = (moved: MouseEvent) => {
        const next = scrubbedText(start, moved.clientX - startX, moved.shiftKey, mayGoNegative);
        if (next === current) return;
        view.dispatch({
          changes: { from, to: from + current.length, insert: next },
          annotations: scrubbing.of(true),
        });
        current = next;
        writer.schedule();
      };
      const up = () => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
        writer.cancel();
        if (current !== start) handlers().finished();
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
      return true;
    },
  });

  const look = EditorView.theme({
    [`&.${ALT_HELD} .cm-scrub-number`]: { textDecoration: 'underline dotted', cursor: 'ew-resize' },
  });

  return [marks, altHeld, drag, look];
}
