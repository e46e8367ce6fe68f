// The page's default Trusted Types policy. Imported first by the settings
// page so it exists before anything touches an HTML or script-URL sink.

type PolicyFactory = {
  createPolicy(name: string, rules: Record<string, (input: string) => string>): unknown;
};

// Whether a script URL belongs to the page's own origin. The application's
// own scheme is not one the URL standard knows, so its origin serialises as
// "null" for every address on it, ours and anyone else's alike: compare the
// scheme and host instead of trusting that string.
export function isSameOrigin(url: URL, page: URL): boolean {
  if (url.origin !== 'null' && page.origin !== 'null') return url.origin === page.origin;
  if (url.protocol === 'blob:' || url.protocol === 'data:' || url.protocol === 'about:') return false;
  return url.protocol === page.protocol && url.host === page.host && url.host !== '';
}

export function checkScriptUrl(input: string, pageHref: string): string {
  const page = new URL(pageHref);
  let target: URL;
  try {
    target = new URL(input, page);
  } catch {
    throw new TypeError('Blocked script URL: ' + input);
  }
  if (!isSameOrigin(target, page)) throw new TypeError('Blocked script URL: ' + input);
  return input;
}

export function registerDefaultPolicy(scope: { trustedTypes?: PolicyFactory } = globalThis as never): void {
  const factory = scope.trustedTypes;
  if (!factory || typeof factory.createPolicy !== 'function') return;
  try {
    factory.createPolicy('default', {
      createHTML: (input: string) => input,
      createScript: () => '',
      createScriptURL: (input: string) => checkScriptUrl(input, location.href),
    });
  } catch (err) {
    console.warn('[trusted-types] policy registration skipped:', err);
  }
}

registerDefaultPolicy();
