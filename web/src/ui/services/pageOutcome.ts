// What a page of search results means for the view.
export type PageOutcome = 'ok' | 'empty' | 'failed';

export type PageLike = { items?: unknown[] | null; error?: string | null } | null | undefined;

/** A failed second page never turns the view into an error: appending is always ok. */
export function pageOutcome(page: PageLike, append: boolean): PageOutcome {
  if (!page) return append ? 'ok' : 'empty';
  if (Array.isArray(page.items) && page.items.length > 0) return 'ok';
  if (append) return 'ok';
  if (page.error) return 'failed';
  return 'empty';
}
