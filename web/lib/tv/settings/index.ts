// settings/: the TV settings view, one module per concern around one state per
// mount (state.ts). This index mounts the view: heading and row list, the
// rebuild on change and on the document's events, the first focus, the teardown.
import { ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, getActiveEntry } from "../../data/creds";
import { createKeepInView, mountFocusSection, remToPx } from "../../kit/focus";
import { tvEl } from "../../kit/tv-dom";
import { TV_OVERSCAN_EVENT } from "../../platform/app-settings";
import { LOCALE_CHANGED_EVENT, translate } from "../../platform/i18n";
import { getAppVersion } from "../../platform/update-check";
import { createSettingsRowList } from "./row-list";
import { buildRows } from "./rows";
import type { SettingsState } from "./state";

async function rebuild(s: SettingsState): Promise<boolean> {
  const gen = ++s.buildGen;
  const entry = await getActiveEntry().catch(() => null);
  if (s.destroyed || gen !== s.buildGen) return false;
  s.activeEntry = entry;
  s.activeId = entry?._id ?? "";
  s.heading.textContent = translate("nav.settings");
  s.list.setRows(buildRows(s));
  return true;
}

export function mountSettings(root: HTMLElement): () => void {
  root.replaceChildren();
  const heading = tvEl("h1", "tv-settings-title", {}, translate("nav.settings"));
  const container = tvEl("div", "tv-settings", { id: "tv-settings" });
  const list = createSettingsRowList({ focusSectionId: "tv-settings" });
  const s: SettingsState = {
    destroyed: false,
    activeId: "",
    activeEntry: null,
    version: "",
    teardowns: [],
    playlistsDialog: null,
    nameDialog: null,
    heading,
    list,
    buildGen: 0,
    afterChange: () => void rebuild(s),
  };
  container.append(list.element);
  root.append(heading, container);
  s.teardowns.push(mountFocusSection("tv-settings", container, { enterTo: "last-focused" }));
  s.teardowns.push(createKeepInView(container, "y", () => remToPx(7.5)));

  const onEvent = () => void rebuild(s);
  const events = [LOCALE_CHANGED_EVENT, ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, TV_OVERSCAN_EVENT];
  for (const name of events) document.addEventListener(name, onEvent);

  void rebuild(s).then((built) => {
    if (!built || s.destroyed) return;
    const a = document.activeElement;
    if (!a || !list.element.contains(a)) list.element.querySelector<HTMLElement>("[data-row-id]:not(:disabled)")?.focus();
    void getAppVersion()
      .catch(() => null)
      .then((v) => {
        if (s.destroyed || !v) return;
        s.version = v;
        void rebuild(s);
      });
  });

  return () => {
    s.destroyed = true;
    for (const name of events) document.removeEventListener(name, onEvent);
    for (const t of s.teardowns) t();
    list.destroy();
    for (const d of [s.playlistsDialog, s.nameDialog]) {
      if (!d) continue;
      try {
        d.close();
      } catch {
        // ignored
      }
      d.remove();
    }
    root.replaceChildren();
  };
}
