// Waiting for the screen: work that can come later gives the next frame its turn first.

/** In a later task: timers, input and a due frame are served first. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** After the next frame is painted (a hidden page paints none: then after a moment). */
export function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const late = setTimeout(resolve, 100);
    if (typeof requestAnimationFrame !== "function") return;
    requestAnimationFrame(() => {
      clearTimeout(late);
      setTimeout(resolve, 0);
    });
  });
}

/**
 * After the page has loaded and a frame since then is on screen. Start-up work
 * that holds the main thread (the media framework's first set-up) waits for
 * this, so the first page is shown before it. A hidden page paints no frames:
 * then after a second.
 */
export function afterFirstPaint(): Promise<void> {
  return new Promise((resolve) => {
    const frames = () => {
      if (typeof requestAnimationFrame !== "function") {
        setTimeout(resolve, 0);
        return;
      }
      const late = setTimeout(resolve, 1000);
      // The second frame starts only once the first has been composited.
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          clearTimeout(late);
          setTimeout(resolve, 0);
        }),
      );
    };
    if (typeof document === "undefined" || document.readyState === "complete") frames();
    else window.addEventListener("load", frames, { once: true });
  });
}
