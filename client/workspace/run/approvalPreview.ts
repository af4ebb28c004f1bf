export type PreviewTone = 'title' | 'warning' | 'hunk' | 'added' | 'removed' | 'context' | 'plain';

export interface PreviewLine {
  readonly text: string;
  readonly tone: PreviewTone;
}

const HUNK = '@@ -';
const isDiffContent = (line: string) => /^[ +-]/.test(line) && !line.startsWith(HUNK) && line.slice(1).trim() !== '';

/**
 * The lines of an approval's preview with their styling. A preview holding a unified-diff hunk gets its
 * content lines dedented after their first character by the smallest indentation among them.
 */
export function approvalPreviewLines(preview: string): PreviewLine[] {
  const lines = preview.split('\n');
  const diff = lines.some((line) => line.startsWith(HUNK));
  let indent = 0;
  if (diff) {
    const indents = lines
      .slice(1)
      .filter(isDiffContent)
      .map((line) => (/^[ \t]*/.exec(line.slice(1)) as RegExpExecArray)[0].length);
    indent = indents.length === 0 ? 0 : Math.min(...indents);
  }
  return lines.map((line, at): PreviewLine => {
    if (at === 0) return { text: line, tone: 'title' };
    if (line.startsWith('⚠')) return { text: line, tone: 'warning' };
    if (!diff) return { text: line, tone: 'plain' };
    if (line.startsWith(HUNK)) return { text: line, tone: 'hunk' };
    const text = isDiffContent(line) ? line[0] + line.slice(1).slice(Math.min(indent, (/^[ \t]*/.exec(line.slice(1)) as RegExpExecArray)[0].length)) : line;
    if (line.startsWith('+')) return { text, tone: 'added' };
    if (line.startsWith('-')) return { text, tone: 'removed' };
    return { text, tone: 'context' };
  });
}
