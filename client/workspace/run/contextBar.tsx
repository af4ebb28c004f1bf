import { memo, useState } from 'react';
import type { RunEvent } from '../../core/agent/api/runTypes';
import { foldEvents } from './eventFold';
import { num, text } from './runEvents';
import styles from './runPanel.module.css';

export interface ContextPiece {
  readonly id: string;
  readonly source: string;
  readonly label: string;
  readonly tokens: number;
  readonly reason: string;
  readonly content?: string;
}

/** The pieces the model received (a later piece replaces one with the same id) and the last prompt hash. */
export interface GatheredContext {
  readonly pieces: ReadonlyMap<string, ContextPiece>;
  readonly promptHash: string | null;
}

export const noContext = (): GatheredContext => ({ pieces: new Map(), promptHash: null });

export function addContext(context: GatheredContext, { event }: RunEvent): GatheredContext {
  if (event.type !== 'context') return context;
  const pieces = new Map(context.pieces);
  for (const raw of Array.isArray(event.pieces) ? (event.pieces as Record<string, unknown>[]) : []) {
    if (typeof raw !== 'object' || raw === null) continue;
    const id = text(raw.id);
    pieces.set(id, {
      id,
      source: text(raw.source),
      label: text(raw.label),
      tokens: num(raw.tokens),
      reason: text(raw.reason),
      ...(typeof raw.content === 'string' ? { content: raw.content } : {}),
    });
  }
  return { pieces, promptHash: typeof event.promptHash === 'string' ? event.promptHash : context.promptHash };
}

/** The context over the first `count` events, as a list of pieces. */
export function gatherContext(events: readonly RunEvent[], count = events.length): { pieces: ContextPiece[]; promptHash: string | null } {
  const { pieces, promptHash } = foldEvents(events, count, noContext, addContext);
  return { pieces: [...pieces.values()], promptHash };
}

/** The pieces the list shows: everything but the engine's and the template's own. */
export const listedPieces = (pieces: readonly ContextPiece[]) =>
  pieces.filter((piece) => piece.source !== 'engine' && piece.source !== 'template');

const badgeClass = (source: string) => (source === 'user' ? styles.badgeUser : source === 'template' ? styles.badgeTemplate : styles.badge);

function PieceRow({ piece }: { piece: ContextPiece }) {
  const [open, setOpen] = useState(false);
  return (
    <li className={styles.piece} onClick={() => piece.content !== undefined && setOpen((was) => !was)}>
      <span className={badgeClass(piece.source)}>{piece.source}</span> {piece.label}{' '}
      <span className={styles.dim}>{piece.tokens > 0 ? `~${piece.tokens} tok` : 'n/a'}</span>
      <div className={styles.dim}>{piece.reason}</div>
      {open && <pre className={styles.pieceContent}>{piece.content}</pre>}
    </li>
  );
}

/** "Context · n pieces · ~t tokens measured", opening the list of what the model sees. */
export const ContextBar = memo(function ContextBar({ context }: { context: GatheredContext }) {
  const [open, setOpen] = useState(false);
  const { promptHash } = context;
  const pieces = [...context.pieces.values()];
  const listed = listedPieces(pieces);
  if (listed.length === 0) return null;
  const tokens = listed.reduce((sum, piece) => sum + piece.tokens, 0);
  return (
    <div>
      <div className={styles.bar}>
        <button type="button" className={styles.link} title="What the model sees" aria-expanded={open} onClick={() => setOpen((was) => !was)}>
          Context · {listed.length} pieces · ~{tokens.toLocaleString()} tokens measured
        </button>
        {promptHash !== null && (
          <span className={styles.rightEnd} title="Prompt version: fingerprint of the stable system-prefix pieces">
            prompt {promptHash.slice(0, 7)}
          </span>
        )}
      </div>
      {open && (
        <ul className={styles.pieces}>
          {listed.map((piece) => (
            <PieceRow key={piece.id} piece={piece} />
          ))}
        </ul>
      )}
    </div>
  );
});
