// The page's string message channel with its wallpaper host. Three shapes:
// the host web view's own channel (window.chrome.webview), a WebKitGTK script
// message handler named "calyvane" (the host answers by calling
// window.__calyvaneReceive with the text), or none in a plain browser.

export interface Transport {
  readonly kind: 'webview' | 'webkit' | 'none';
  post(text: string): void;
  listen(fn: (text: string) => void): void;
}

interface WebViewLike {
  postMessage(m: unknown): void;
  addEventListener(type: 'message', fn: (e: { data: unknown }) => void): void;
}
interface WebKitLike {
  messageHandlers?: Record<string, { postMessage(m: unknown): void } | undefined>;
}

type HostWindow = Window & {
  chrome?: { webview?: WebViewLike };
  webkit?: WebKitLike;
  __calyvaneReceive?: (text: unknown) => void;
};

const asText = (d: unknown): string | null => (typeof d === 'string' ? d : null);

export function detectTransport(w: Window = window): Transport {
  const hw = w as HostWindow;
  const wv = hw.chrome?.webview;
  if (wv && typeof wv.postMessage === 'function') {
    return {
      kind: 'webview',
      post: (t) => wv.postMessage(t),
      listen: (fn) =>
        wv.addEventListener('message', (e) => {
          const t = asText(e?.data);
          if (t !== null) fn(t);
        }),
    };
  }
  const wk = hw.webkit?.messageHandlers?.calyvane;
  if (wk && typeof wk.postMessage === 'function') {
    const listeners: ((t: string) => void)[] = [];
    hw.__calyvaneReceive = (d) => {
      const t = asText(d);
      if (t !== null) for (const fn of listeners) fn(t);
    };
    return { kind: 'webkit', post: (t) => wk.postMessage(t), listen: (fn) => void listeners.push(fn) };
  }
  return { kind: 'none', post: () => {}, listen: () => {} };
}

let current: Transport | null = null;

/** The page's one transport, detected on first use. */
export function transport(): Transport {
  if (!current) current = detectTransport();
  return current;
}

/** True inside the host's web view. */
export const inHost = () => transport().kind !== 'none';

/** Posts a text to the host; a failing post is swallowed. */
export function post(text: string): void {
  try {
    transport().post(text);
  } catch {
    /* the host went away: nothing to tell */
  }
}

export const postLog = (line: string) => post('__calyvane:log:' + line);
