// Which of several wallpaper pages showing the same scene is the primary one:
// only it plays the soundscape and saves frames, so a cloned desktop does not
// sum several sound beds or write one frame per monitor. A page with a seed
// salt (every monitor but the first in the unique mode) is never primary.
// Unsalted pages (the clone mode shows the same page on every monitor) hold an
// exclusive lock of their shared origin for as long as they live: the first
// one to ask is primary, and when it goes away the next one takes over.

export const PRIMARY_LOCK = 'calyvane-primary-page';

interface LockManagerLike {
  request(name: string, cb: () => Promise<unknown>): Promise<unknown>;
}

export interface PrimaryPage {
  isPrimary(): boolean;
  /** Calls `fn` once the page is primary (at once when it already is). */
  onGain(fn: () => void): void;
}

function role(initial: boolean) {
  let primary = initial;
  const waiting: (() => void)[] = [];
  const run = (fn: () => void) => {
    try {
      fn();
    } catch {
      /* a listener never takes the role away */
    }
  };
  return {
    page: {
      isPrimary: () => primary,
      onGain: (fn: () => void) => (primary ? run(fn) : void waiting.push(fn)),
    } as PrimaryPage,
    gain: () => {
      if (primary) return;
      primary = true;
      waiting.splice(0).forEach(run);
    },
  };
}

function pageLocks(): LockManagerLike | null {
  try {
    const n = (globalThis as unknown as { navigator?: { locks?: LockManagerLike } }).navigator;
    return n?.locks && typeof n.locks.request === 'function' ? n.locks : null;
  } catch {
    return null;
  }
}

/**
 * Claims the primary role for this page. Without the lock manager every
 * unsalted page counts as primary (the behaviour of a single page).
 */
export function claimPrimary(salt: string, locks: LockManagerLike | null = pageLocks()): PrimaryPage {
  if (salt) return role(false).page;
  if (!locks) return role(true).page;
  const r = role(false);
  try {
    void locks
      .request(PRIMARY_LOCK, () => {
        r.gain();
        // Held until the page goes away.
        return new Promise<never>(() => {});
      })
      .catch(() => r.gain());
  } catch {
    r.gain();
  }
  return r.page;
}
