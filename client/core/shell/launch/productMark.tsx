import { motion } from 'motion/react';

export const MARK_WIDTH = 132;
export const FIRST_PIECE_DELAY_S = 0.1;
export const PIECE_STAGGER_S = 0.13;

// Four facets of a cut gem, each arriving from its own side.
const PIECES = [
  { points: '66,6 126,66 66,66', fill: '#c4b5fd', from: { x: 14, y: -14 } },
  { points: '126,66 66,126 66,66', fill: '#8b5cf6', from: { x: 14, y: 14 } },
  { points: '66,126 6,66 66,66', fill: '#6d28d9', from: { x: -14, y: 14 } },
  { points: '6,66 66,6 66,66', fill: '#a78bfa', from: { x: -14, y: -14 } },
] as const;

/**
 * The product mark, assembling itself from its four pieces one after another on springs. Tells
 * `onAssembled` once the last piece has settled.
 */
export function ProductMark({ onAssembled }: { onAssembled?: () => void }) {
  return (
    <svg width={MARK_WIDTH} height={MARK_WIDTH} viewBox="0 0 132 132" role="img" aria-label="Tessary">
      {PIECES.map((piece, index) => (
        <motion.polygon
          key={piece.points}
          points={piece.points}
          fill={piece.fill}
          stroke="#0c0a1a"
          strokeWidth={2}
          strokeLinejoin="round"
          initial={{ opacity: 0, scale: 0.6, ...piece.from }}
          animate={{ opacity: 1, scale: 1, x: 0, y: 0 }}
          style={{ transformOrigin: '66px 66px', transformBox: 'view-box' }}
          transition={{
            type: 'spring',
            stiffness: 260,
            damping: 18,
            delay: FIRST_PIECE_DELAY_S + index * PIECE_STAGGER_S,
            opacity: { duration: 0.2, delay: FIRST_PIECE_DELAY_S + index * PIECE_STAGGER_S },
          }}
          onAnimationComplete={index === PIECES.length - 1 ? onAssembled : undefined}
        />
      ))}
    </svg>
  );
}
