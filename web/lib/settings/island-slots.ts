// Cards filled by other features' islands: each slot shows once its body has
// content and hides again when the island empties it.

function hasContent(body: Element): boolean {
  if ((body.textContent ?? "").trim() !== "") return true;
  return !!body.querySelector("input, select, button, textarea, img, svg, canvas, video");
}

export function revealIslandSlots(root: ParentNode = document): void {
  for (const slot of root.querySelectorAll<HTMLElement>("[data-island-slot]")) {
    const body = slot.querySelector("[data-island-body]");
    if (!body) continue;
    const update = () => slot.classList.toggle("hidden", !hasContent(body));
    update();
    if (typeof MutationObserver !== "undefined") {
      new MutationObserver(update).observe(body, { subtree: true, childList: true, characterData: true });
    }
  }
}
