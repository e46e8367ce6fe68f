// The tile baker under a hashed worker name, as a build names it, so its
// tile cache is on in page tests (a development server's name turns it off).
import '/src/js/space/lite/tile-worker.ts';
