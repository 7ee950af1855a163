// One gesture model for cards and channel rows: a short press, click or tap
// activates; holding (pointer or Enter) asks for more actions.

export interface LongPressOptions<T> {
  container: HTMLElement;
  targetSelector: string;
  resolveTarget: (el: Element) => T | null | undefined;
  onActivate: (item: T) => void;
  onLongPress: (item: T) => void;
  holdMs?: number;
  moveThresholdPx?: number;
}

export interface LongPressHandle {
  destroy(): void;
}

export function attachLongPress<T>(options: LongPressOptions<T>): LongPressHandle {
  const { container, targetSelector, resolveTarget, onActivate, onLongPress } = options;
  const holdMs = options.holdMs ?? 650;
  const threshold = options.moveThresholdPx ?? 8;

  const itemAt = (target: EventTarget | null): T | null => {
    const el = target instanceof Element ? target.closest(targetSelector) : null;
    if (!el || !container.contains(el)) return null;
    const item = resolveTarget(el);
    return item == null ? null : item;
  };

  // Keyboard state.
  let keyItem: T | null = null;
  let keyHeld = false;
  let keyTimer: ReturnType<typeof setTimeout> | null = null;
  // Pointer state.
  let pointerItem: T | null = null;
  let pointerHeld = false;
  let pointerTimer: ReturnType<typeof setTimeout> | null = null;
  let startX = 0;
  let startY = 0;

  const clear = (t: ReturnType<typeof setTimeout> | null) => {
    if (t) clearTimeout(t);
    return null;
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Enter") return;
    const item = itemAt(e.target);
    if (item == null) return;
    e.preventDefault();
    if (e.repeat) return;
    keyItem = item;
    keyHeld = false;
    keyTimer = clear(keyTimer);
    keyTimer = setTimeout(() => {
      keyTimer = null;
      keyHeld = true;
      onLongPress(item);
    }, holdMs);
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (e.key !== "Enter") return;
    keyTimer = clear(keyTimer);
    if (keyItem != null) {
      e.preventDefault();
      if (!keyHeld) onActivate(keyItem);
    }
    keyItem = null;
    keyHeld = false;
  };

  const onPointerDown = (e: PointerEvent) => {
    const item = itemAt(e.target);
    if (item == null) return;
    pointerItem = item;
    startX = e.clientX;
    startY = e.clientY;
    pointerHeld = false;
    pointerTimer = clear(pointerTimer);
    pointerTimer = setTimeout(() => {
      pointerTimer = null;
      pointerHeld = true;
      onLongPress(item);
    }, holdMs);
  };
  const onPointerMove = (e: PointerEvent) => {
    if (!pointerTimer) return;
    if (Math.abs(e.clientX - startX) > threshold || Math.abs(e.clientY - startY) > threshold) {
      pointerTimer = clear(pointerTimer);
      pointerItem = null;
    }
  };
  const onPointerEnd = () => {
    pointerTimer = clear(pointerTimer);
    pointerItem = null;
  };
  const onClick = (e: MouseEvent) => {
    if (pointerHeld) {
      pointerHeld = false;
      e.preventDefault();
      return;
    }
    const item = itemAt(e.target);
    if (item == null) return;
    e.preventDefault();
    onActivate(item);
  };

  container.addEventListener("keydown", onKeyDown);
  container.addEventListener("keyup", onKeyUp);
  container.addEventListener("pointerdown", onPointerDown);
  container.addEventListener("pointermove", onPointerMove);
  container.addEventListener("pointerup", onPointerEnd);
  container.addEventListener("pointercancel", onPointerEnd);
  container.addEventListener("click", onClick);

  return {
    destroy() {
      keyTimer = clear(keyTimer);
      pointerTimer = clear(pointerTimer);
      keyItem = pointerItem = null;
      container.removeEventListener("keydown", onKeyDown);
      container.removeEventListener("keyup", onKeyUp);
      container.removeEventListener("pointerdown", onPointerDown);
      container.removeEventListener("pointermove", onPointerMove);
      container.removeEventListener("pointerup", onPointerEnd);
      container.removeEventListener("pointercancel", onPointerEnd);
      container.removeEventListener("click", onClick);
    },
  };
}
