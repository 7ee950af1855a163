// Dragging a horizontal rail sideways with the mouse. Touch and pen keep the
// platform's own scrolling.

export interface DragScrollHandle {
  destroy(): void;
}

const START_PX = 6;

export function enableDragScroll(el: HTMLElement): DragScrollHandle {
  let pointerId: number | null = null;
  let startX = 0;
  let startScroll = 0;
  let dragging = false;

  const swallowNextClick = () => {
    const swallow = (e: Event) => {
      e.preventDefault();
      e.stopPropagation();
      el.removeEventListener("click", swallow, true);
    };
    el.addEventListener("click", swallow, true);
    setTimeout(() => el.removeEventListener("click", swallow, true), 0);
  };

  const end = () => {
    if (pointerId === null) return;
    if (dragging) {
      el.removeAttribute("data-drag-scrolling");
      el.style.removeProperty("scroll-snap-type");
      try {
        if (el.hasPointerCapture?.(pointerId)) el.releasePointerCapture(pointerId);
      } catch {
        // capture already gone
      }
      swallowNextClick();
    }
    dragging = false;
    pointerId = null;
  };

  const onDown = (e: PointerEvent) => {
    if (e.pointerType !== "mouse" || e.button !== 0) return;
    pointerId = e.pointerId;
    startX = e.clientX;
    startScroll = el.scrollLeft;
    dragging = false;
  };
  const onMove = (e: PointerEvent) => {
    if (pointerId === null || e.pointerId !== pointerId) return;
    if ((e.buttons & 1) === 0) return end();
    const dx = e.clientX - startX;
    if (!dragging) {
      if (Math.abs(dx) < START_PX) return;
      dragging = true;
      try {
        el.setPointerCapture(pointerId);
      } catch {
        // capture is a nicety
      }
      el.setAttribute("data-drag-scrolling", "true");
      el.style.setProperty("scroll-snap-type", "none");
    }
    e.preventDefault();
    el.scrollLeft = startScroll - dx;
  };
  const onUp = (e: PointerEvent) => {
    if (pointerId !== null && e.pointerId === pointerId) end();
  };
  const onDragStart = (e: Event) => {
    if (pointerId !== null || dragging) e.preventDefault();
  };

  el.addEventListener("pointerdown", onDown);
  el.addEventListener("pointermove", onMove);
  el.addEventListener("pointerup", onUp);
  el.addEventListener("pointercancel", onUp);
  el.addEventListener("dragstart", onDragStart);
  return {
    destroy() {
      el.removeEventListener("pointerdown", onDown);
      el.removeEventListener("pointermove", onMove);
      el.removeEventListener("pointerup", onUp);
      el.removeEventListener("pointercancel", onUp);
      el.removeEventListener("dragstart", onDragStart);
    },
  };
}
