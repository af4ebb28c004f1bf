import { memo, useState } from 'react';
import styles from './runPanel.module.css';
import type { ContextPiece, GatheredContext } from './runSums';

export { addContext, gatherContext, noContext, type ContextPiece, type GatheredContext } from './runSums';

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
