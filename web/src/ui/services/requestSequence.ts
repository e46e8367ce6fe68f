// Orders overlapping requests: only the answer of the newest request counts.
// `start` begins a new request and makes every older one stale; `join`
// continues the current one (paging) without making it stale.
export type StaleCheck = () => boolean;

export class RequestSequence {
  private generation = 0;

  start(): StaleCheck {
    const mine = ++this.generation;
    return () => mine !== this.generation;
  }

  join(): StaleCheck {
    const mine = this.generation;
    return () => mine !== this.generation;
  }
}
