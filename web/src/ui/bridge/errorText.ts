// The text of whatever a failed call or a caught error carried.

/** Turns whatever a failed call rejected with into the native error text. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err === null || err === undefined) return '';
  if (typeof err === 'object') {
    // An error-like object (a plug-in's {message}) shows its message, never
    // "[object Object]".
    const message = (err as { message?: unknown }).message;
    if (typeof message === 'string') return message;
    try {
      const json = JSON.stringify(err);
      if (typeof json === 'string') return json;
    } catch {
      // not serialisable: fall through
    }
  }
  try {
    return String(err);
  } catch {
    return Object.prototype.toString.call(err);
  }
}
