// The guide's now line: drawn at once, then again at each minute boundary so
// it keeps pace with the clock without drifting against the header's labels.

import { nowLineLeft } from "./geometry";

const MINUTE_MS = 60_000;

function draw(body: HTMLElement, gridStart: () => number): void {
  body.querySelector("[data-now-line]")?.remove();
  const left = nowLineLeft(Date.now(), gridStart());
  if (left === null) return;
  const line = document.createElement("div");
  line.className = "epg-now-line";
  line.dataset.nowLine = "";
  line.style.left = `${left}px`;
  body.appendChild(line);
}

/** Draws the now line in `body` and keeps it current; the answer stops it. */
export function startNowLine(body: HTMLElement, gridStart: () => number): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const tick = () => {
    draw(body, gridStart);
    timer = setTimeout(tick, MINUTE_MS - (Date.now() % MINUTE_MS));
  };
  tick();
  return () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
}
