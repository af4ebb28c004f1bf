import { useMemo, useState } from 'react';
import type { RunEvent } from '../../core/agent/api/runTypes';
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
export function gatherContext(events: readonly RunEvent[], count = events.length): { pieces: ContextPiece[]; promptHash: string | null } {
  const pieces = new Map<string, ContextPiece>();
  let promptHash: string | null = null;
  for (let at = 0; at < count; at += 1) {
    const { event } = events[at] as RunEvent;
    if (event.type !== 'context') continue;
    if (typeof event.promptHash === 'string') promptHash = event.promptHash;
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
  }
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
export function ContextBar({ events, eventCount }: { events: readonly RunEvent[]; eventCount: number }) {
  const [open, setOpen] = useState(false);
  // Only the first eventCount events are visible; the count also changes when events are appended in place.
  const { pieces, promptHash } = useMemo(() => gatherContext(events, eventCount), [events, eventCount]);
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
}
