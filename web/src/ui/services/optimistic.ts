// A control that changes on screen first: the new value shows at once and
// the previous one comes back when the write does not land.
export async function writeOptimistic<T>(
  get: () => T,
  set: (value: T) => void,
  next: T,
  save: (value: T) => Promise<boolean>,
): Promise<boolean> {
  const previous = get();
  set(next);
  let ok: boolean;
  try {
    ok = await save(next);
  } catch {
    ok = false;
  }
  if (!ok) set(previous);
  return ok;
}
