// A progress event names its job by the video id the native side chose,
// which the page cannot know in advance. Each running save keeps a gate: it
// binds to the first id nobody else has claimed and then follows only that.
const claimed = new Set<string>();

export type ProgressGate = {
  accepts: (videoId: string | null | undefined) => boolean;
  release: () => void;
  readonly boundTo: string | null;
};

export function createProgressGate(): ProgressGate {
  let bound: string | null = null;
  return {
    accepts(videoId) {
      // An event without an id belongs to whoever listens.
      if (videoId === undefined || videoId === null || videoId === '') return true;
      if (bound !== null) return videoId === bound;
      if (claimed.has(videoId)) return false;
      bound = videoId;
      claimed.add(videoId);
      return true;
    },
    release() {
      if (bound !== null) claimed.delete(bound);
      bound = null;
    },
    get boundTo() {
      return bound;
    },
  };
}
