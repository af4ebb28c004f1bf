/** A place in a project file: 1-based lines and columns of a start and an end. */
export interface SourceLocation {
  readonly file: string;
  readonly fromLine: number;
  readonly fromColumn: number;
  readonly toLine: number;
  readonly toColumn: number;
}

const FORM = /^(.+):(\d+):(\d+)-(\d+):(\d+)$/;

/**
 * Reads "{file}:{line}:{col}-{line}:{col}". Anything else, an absolute file or one with a ".." segment
 * is no location.
 */
export function parseSourceLocation(text: string): SourceLocation | null {
  const match = FORM.exec(text);
  if (match === null) return null;
  const [, file = '', fromLine, fromColumn, toLine, toColumn] = match;
  if (file.startsWith('/') || file.split('/').includes('..')) return null;
  return {
    file,
    fromLine: Number(fromLine),
    fromColumn: Number(fromColumn),
    toLine: Number(toLine),
    toColumn: Number(toColumn),
  };
}

/**
 * The text offsets a location covers. A start line beyond the end of the text gives none; lines are
 * otherwise held to the last line and columns to their line's length.
 */
export function locationRange(text: string, location: SourceLocation): { from: number; to: number } | null {
  const lines = text.split('\n');
  if (location.fromLine > lines.length) return null;
  const starts: number[] = [];
  let offset = 0;
  for (const line of lines) {
    starts.push(offset);
    offset += line.length + 1;
  }
  const at = (line: number, column: number) => {
    const index = Math.min(Math.max(line, 1), lines.length) - 1;
    const length = lines[index]?.length ?? 0;
    return (starts[index] ?? 0) + Math.min(Math.max(column, 1) - 1, length);
  };
  const from = at(location.fromLine, location.fromColumn);
  const to = at(location.toLine, location.toColumn);
  return { from: Math.min(from, to), to: Math.max(from, to) };
}
