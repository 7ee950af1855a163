// Trailing-edge debounce: only the last call of a burst runs, once calls pause.

export function makeDebounced<A extends unknown[]>(fn: (...args: A) => void, delayMs = 180): (...args: A) => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return (...args: A) => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = undefined;
      fn(...args);
    }, delayMs);
  };
}
