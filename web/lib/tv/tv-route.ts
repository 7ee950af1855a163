// What a TV view knows of routing: its mount contract, the hand-off of a value
// to the next view (a detail view passes the card it opened from) and the
// wait for the next painted frame. The route table (router.ts) loads the views;
// the views import only this.

const AFTER_FRAME_CAP_MS = 250;

export interface TvMountContext {
  view: string;
  url: URL;
}

export interface TvView {
  mount(root: HTMLElement, ctx: TvMountContext): () => void;
  prepaint?(root: HTMLElement, url: URL): boolean;
  releasePrepaint?(): void;
}

let handoff: unknown = null;
let hasHandoff = false;

export function setTvHandoff(value: unknown): void {
  handoff = value;
  hasHandoff = true;
}

export function takeTvHandoff<T = unknown>(): T | null {
  const v = hasHandoff ? handoff : null;
  handoff = null;
  hasHandoff = false;
  return v as T | null;
}

/** Resolves once: after one animation frame and a zero-delay timer, or after 250 ms. */
export function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      resolve();
    };
    const cap = setTimeout(finish, AFTER_FRAME_CAP_MS);
    try {
      requestAnimationFrame(() => setTimeout(() => {
        clearTimeout(cap);
        finish();
      }, 0));
    } catch {
      // no frames: the cap resolves
    }
  });
}
