const QUOTED = /["'`][^"'`]{0,80}["'`]/g;

/**
 * What makes two reports the same for de-duplication: surface, name and message, where quoted pieces and
 * numbers in the message do not count (a file name or a count differs, the error is the same).
 */
export function reportKey(report: { readonly surface?: unknown; readonly name?: unknown; readonly message?: unknown }): string {
  const text = (value: unknown) => (typeof value === 'string' ? value : String(value ?? ''));
  const message = text(report.message).replace(QUOTED, '…').replace(/\d+/g, '0').slice(0, 120);
  return [text(report.surface), text(report.name), message].join(':');
}
