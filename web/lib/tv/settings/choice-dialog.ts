// The shared choice dialog: one list of options, the chosen one marked, that
// answers with the id picked or null when it closes without a choice.
import { attachDialogSpatialNav } from "../../kit/dialog-spatial-nav";
import { tvButton, tvDialog, tvEl, tvIcon, tvTextLines } from "../../kit/tv-dom";
import { translate } from "../../platform/i18n";
import { ICON_CHECK } from "../../platform/icons";
import type { ChoiceOption } from "./values";

const CHOICE_DIALOG_ID = "tv-settings-choice-dialog";
let choiceDialog: HTMLDialogElement | null = null;
let pendingChoice: ((id: string | null) => void) | null = null;

function answerChoice(id: string | null): void {
  const p = pendingChoice;
  pendingChoice = null;
  p?.(id);
}

function ensureChoiceDialog(): HTMLDialogElement {
  if (choiceDialog?.isConnected) return choiceDialog;
  const { dialog: d } = tvDialog(CHOICE_DIALOG_ID, "tv-dialog tv-settings-dialog", { "aria-label": translate("common.close") });
  const list = tvEl("div", "tv-dialog-list tv-settings-choice-list", { role: "listbox" });
  d.append(list);
  d.addEventListener("close", () => answerChoice(null));
  list.addEventListener("click", (e) => {
    const b = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-choice-id]") : null;
    if (!b) return;
    const id = b.getAttribute("data-choice-id");
    answerChoice(id);
    d.close();
  });
  document.body.append(d);
  attachDialogSpatialNav(d, { defaultElement: `#${CHOICE_DIALOG_ID} [data-selected="true"]` });
  choiceDialog = d;
  return d;
}

/** Opens the shared choice dialog; the chosen id, or null when it closed without a choice. */
export function chooseOption(opts: { title: string; selectedId: string | null; options: ChoiceOption[] }): Promise<string | null> {
  answerChoice(null);
  const d = ensureChoiceDialog();
  d.querySelector(".tv-dialog-title")!.textContent = opts.title;
  d.querySelector('[data-role="close"]')!.setAttribute("aria-label", translate("common.close"));
  const list = d.querySelector<HTMLElement>(".tv-settings-choice-list")!;
  const buttons = opts.options.map((o) => {
    const selected = opts.selectedId !== null && o.id === opts.selectedId;
    const b = tvButton("tv-settings-choice tv-focus-inset", {
      role: "option",
      "data-choice-id": o.id,
      "data-focus-key": `choice:${o.id}`,
      "aria-selected": String(selected),
      "data-selected": selected && "true",
    });
    if (o.swatch) {
      const dot = tvIcon("tv-settings-swatch");
      dot.style.background = o.swatch;
      b.append(dot);
    }
    if (o.icon) b.append(tvIcon("tv-settings-choice-icon", o.icon));
    const text = tvTextLines({ text: "tv-settings-choice-text", label: "tv-settings-choice-label", desc: "tv-settings-choice-desc" }, o.label, o.description);
    b.append(text, tvIcon("tv-settings-choice-check", selected ? ICON_CHECK : null));
    return b;
  });
  list.replaceChildren(...buttons);
  const answer = new Promise<string | null>((resolve) => {
    pendingChoice = resolve;
  });
  if (!d.open) d.showModal();
  const start = list.querySelector<HTMLElement>('[data-selected="true"]') ?? d.querySelector<HTMLElement>('[data-role="close"]');
  start?.focus();
  start?.scrollIntoView?.({ block: "nearest" });
  return answer;
}
