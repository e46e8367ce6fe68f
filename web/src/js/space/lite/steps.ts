// Work cut into steps: a generator whose every `next()` does one short step
// of the work, the last one returning its result. The frame loop runs such
// work a step at a time within its budget (`Baker.task`), so no frame holds
// the whole of it; `drain` runs it to its end at once.

export type Steps<T = unknown> = Generator<unknown, T, undefined>;

/** Runs stepped work to its end at once; its result. */
export function drain<T>(steps: Steps<T>): T {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}
