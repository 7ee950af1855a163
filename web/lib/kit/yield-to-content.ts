// A fixed badge that gives way to the page: while page content lies under it
// (a poster, a row, a control, a small panel), it is marked to hide; over empty
// background (the page, a large container, a gap) it shows. Checked at most
// once a frame after scrolls, resizes, loads and changes to the page.

export interface YieldToContentOptions {
  /** The attribute set while content lies under the node. */
  attribute?: string;
  /** Elements at least this share of the viewport count as background. */
  backgroundShare?: number;
}

export interface YieldToContentHandle {
  /** Checks now; true when content lies under the node. */
  check(): boolean;
  destroy(): void;
}

const CONTENT_ELEMENTS = new Set([
  "img", "video", "canvas", "svg", "picture", "iframe", "input", "button", "select", "textarea", "a", "label", "progress",
]);

function isContent(el: Element, backgroundShare: number): boolean {
  if (el === document.documentElement || el === document.body) return false;
  if (CONTENT_ELEMENTS.has(el.localName)) return true;
  const r = el.getBoundingClientRect();
  return r.width * r.height < window.innerWidth * window.innerHeight * backgroundShare;
}

export function yieldToContent(node: HTMLElement, options: YieldToContentOptions = {}): YieldToContentHandle {
  const attribute = options.attribute ?? "data-yield";
  const share = options.backgroundShare ?? 0.25;
  let frame = 0;

  const covered = (): boolean => {
    const r = node.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0 || typeof document.elementsFromPoint !== "function") return false;
    const inset = 2;
    const xs = [r.left + inset, (r.left + r.right) / 2, r.right - inset];
    const ys = [r.top + inset, r.bottom - inset];
    for (const x of xs) {
      for (const y of ys) {
        const under = document.elementsFromPoint(x, y).find((e) => !node.contains(e));
        if (under && isContent(under, share)) return true;
      }
    }
    return false;
  };

  const check = (): boolean => {
    frame = 0;
    // Measured as shown: a yielded badge still has its box.
    const yes = covered();
    if (yes !== node.hasAttribute(attribute)) node.toggleAttribute(attribute, yes);
    return yes;
  };

  const schedule = () => {
    if (!frame) frame = requestAnimationFrame(check);
  };

  const observer = new MutationObserver((records) => {
    if (records.some((m) => !node.contains(m.target))) schedule();
  });
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["class", "hidden", "open"] });
  document.addEventListener("scroll", schedule, { capture: true, passive: true });
  document.addEventListener("load", schedule, { capture: true, passive: true });
  window.addEventListener("resize", schedule, { passive: true });
  schedule();

  return {
    check,
    destroy() {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      observer.disconnect();
      document.removeEventListener("scroll", schedule, { capture: true });
      document.removeEventListener("load", schedule, { capture: true });
      window.removeEventListener("resize", schedule);
      node.removeAttribute(attribute);
    },
  };
}
