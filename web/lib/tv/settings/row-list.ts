// The list of settings rows: one button per row, clicks dispatched by row id,
// the focus kept on the same row across a rebuild.
import { tvButton, tvEl, tvIcon, tvTextLines } from "../../kit/tv-dom";
import type { SettingsRow } from "./values";

export function createSettingsRowList(opts: { focusSectionId: string }): {
  element: HTMLElement;
  setRows: (rows: SettingsRow[]) => void;
  destroy: () => void;
} {
  const element = tvEl("div", "tv-settings-rows", { id: "tv-settings-rows", "data-focus-section": opts.focusSectionId });
  let rows = new Map<string, SettingsRow>();

  const onClick = (e: MouseEvent) => {
    const b = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-row-id]") : null;
    if (!b || !element.contains(b)) return;
    const row = rows.get(b.getAttribute("data-row-id") ?? "");
    if (!row || row.disabled) return;
    row.onActivate();
  };
  element.addEventListener("click", onClick);

  const build = (r: SettingsRow): HTMLButtonElement => {
    const toggle = r.kind === "toggle";
    const b = tvButton("tv-settings-row tv-focus-inset", {
      "data-row-id": r.id,
      "data-focus-key": `set:${r.id}`,
      "data-kind": r.kind,
      disabled: !!r.disabled,
      role: toggle && "switch",
      "aria-checked": toggle && String(!!r.checked),
    });
    const text = tvTextLines({ text: "tv-settings-row-text", label: "tv-settings-row-label", desc: "tv-settings-row-desc" }, r.label, r.description);
    b.append(tvIcon("tv-settings-row-icon", r.icon), text);
    if (toggle) b.append(tvIcon("tv-settings-switch", null, { "data-on": String(!!r.checked) }));
    else if (r.value) b.append(tvEl("span", "tv-settings-row-value", { "data-role": "value", dir: "auto" }, r.value));
    return b;
  };

  return {
    element,
    setRows(next) {
      const a = document.activeElement;
      const focusedKey = a && element.contains(a) ? a.closest("[data-focus-key]")?.getAttribute("data-focus-key") ?? null : null;
      rows = new Map(next.map((r) => [r.id, r]));
      element.replaceChildren(...next.map(build));
      if (focusedKey) {
        const again = [...element.querySelectorAll<HTMLElement>("[data-focus-key]")].find((el) => el.getAttribute("data-focus-key") === focusedKey);
        again?.focus();
      }
    },
    destroy() {
      element.removeEventListener("click", onClick);
      element.replaceChildren();
      rows.clear();
    },
  };
}
