// The TV settings view (/tv/settings): one vertical list of large rows walked with
// Up and Down. Rows with a value open a choice dialog, toggles flip at once, actions
// run. Every change goes through the same setters as the desktop settings page.

import {
  ACCENT_PRESETS,
  ACCENT_RANDOM_ID,
  ACCENT_RANDOM_SWATCH,
  TV_OVERSCAN_EVENT,
  TV_OVERSCAN_VALUES,
  getAccent,
  getContentLanguage,
  getLanguageGroupingEnabled,
  getReceiverBootEnabled,
  getReceiverDeviceName,
  getTvOverscan,
  getUpdateChannel,
  setAccent,
  setContentLanguage,
  setLanguageGroupingEnabled,
  setReceiverBootEnabled,
  setReceiverDeviceName,
  setTvOverscan,
  setUpdateChannel,
} from "../platform/app-settings";
import { clearAll } from "../data/cache";
import { confirmDialog } from "../kit/confirm-dialog";
import { CONTENT_LANGUAGE_TAGS, contentLanguageLabel } from "../platform/content-language";
import { ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, getActiveEntry, getEntries, isDesktopHost, type PlaylistEntry } from "../data/creds";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { getOffsetSetting, setOffsetSetting } from "../data/epg-data";
import { openExternal } from "../platform/external-link";
import { createKeepInView, mountFocusSection, remToPx } from "../kit/focus";
import { dialogSaveFile, invoke } from "../platform/host";
import {
  ICON_ALERT,
  ICON_ASPECT_RATIO,
  ICON_CHECK,
  ICON_CLOCK_EDIT,
  ICON_DOWNLOAD,
  ICON_EXTERNAL_LINK,
  ICON_LANGUAGE,
  ICON_LAYOUT_LIST,
  ICON_PALETTE,
  ICON_PLAYLIST_ADD,
  ICON_REFRESH,
  ICON_SHUFFLE,
  ICON_TEXT_SIZE,
  ICON_TRASH,
  ICON_TV,
  ICON_USER,
  ICON_WORLD,
} from "../platform/icons";
import { clearImageCache } from "../kit/img-cache";
import { LOCALE_CHANGED_EVENT, applyTranslations, getLocale, listLocales, setLocale, translate } from "../platform/i18n";
import { isLanguageGroupingStoredOn } from "../platform/language-groups";
import { logger } from "../platform/log";
import { isLiteEffects } from "../platform/motion";
import type { TvView } from "./tv-route";
import { tvButton, tvDialog, tvEl, tvIcon, tvTextLines } from "../kit/tv-dom";
import { toastError, toastSuccess } from "../kit/toast";
import { navigate } from "../kit/tv-navigate";
import { checkForUpdate, getAppVersion, resolveDownloadPageUrl } from "../platform/update-check";
import "../../styles/tv-settings.css";

export type SettingsRowKind = "action" | "choice" | "toggle";

export interface SettingsRow {
  id: string;
  icon?: string | null;
  label: string;
  description?: string | null;
  value?: string | null;
  kind: SettingsRowKind;
  checked?: boolean;
  disabled?: boolean;
  onActivate: () => void;
}

export interface ChoiceOption {
  id: string;
  label: string;
  swatch?: string;
  icon?: string;
  description?: string;
}

/** Font scale → label key. */
export const INTERFACE_SIZES: ReadonlyArray<readonly [number, string]> = Object.freeze([
  [0.875, "tv.settings.interfaceSize.smaller"],
  [1, "tv.settings.interfaceSize.default"],
  [1.125, "tv.settings.interfaceSize.medium"],
  [1.25, "tv.settings.interfaceSize.large"],
  [1.5, "tv.settings.interfaceSize.largest"],
]);

const pad2 = (n: number) => String(n).padStart(2, "0");

/** Minutes → "UTC±HH:MM" ("-" only for negative values). */
export function formatUtcOffset(minutes: number): string {
  const m = Math.trunc(Number(minutes) || 0);
  const abs = Math.abs(m);
  return `UTC${m < 0 ? "-" : "+"}${pad2(Math.floor(abs / 60))}:${pad2(abs % 60)}`;
}

/** The EPG offsets offered: auto, then −12:00 … +14:00 in half hours. */
export function epgOffsetOptions(): ChoiceOption[] {
  const out: ChoiceOption[] = [{ id: "auto", label: translate("epg.timezoneAutoDetect") }];
  for (let m = -720; m <= 840; m += 30) out.push({ id: String(m), label: formatUtcOffset(m) });
  return out;
}

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    throw new Error("storage");
  }
}

/** The stored theme: "dark" when unset, "system" when storage cannot be read. */
export function currentTheme(): "system" | "light" | "dark" {
  try {
    const v = readStorage("xt_theme");
    if (v === null) return "dark";
    return v === "light" || v === "dark" ? v : "system";
  } catch {
    return "system";
  }
}

/** The stored interface scale when within 0.75–2, else 1. */
export function currentFontScale(): number {
  try {
    const raw = readStorage("xt_font_scale");
    if (raw === null) return 1;
    const n = Number(raw);
    return Number.isFinite(n) && n >= 0.75 && n <= 2 ? n : 1;
  } catch {
    return 1;
  }
}

function applyTheme(id: string): void {
  const r = document.documentElement;
  if (id === "light" || id === "dark") r.style.setProperty("color-scheme", id);
  else r.style.removeProperty("color-scheme");
  try {
    localStorage.setItem("xt_theme", id === "light" || id === "dark" ? id : "system");
  } catch {
    // the page keeps the choice for this visit
  }
}

function applyFontScale(scale: number): void {
  document.documentElement.style.setProperty("--xt-font-scale", String(scale));
  try {
    if (scale === 1) localStorage.removeItem("xt_font_scale");
    else localStorage.setItem("xt_font_scale", String(scale));
  } catch {
    // the page keeps the choice for this visit
  }
}

/** The language grouping toggle: in the lite tier on only when stored "1". */
export function languageGroupingShownOn(): boolean {
  return isLiteEffects() ? isLanguageGroupingStoredOn() : getLanguageGroupingEnabled();
}

// ---- the shared choice dialog ----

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

// ---- the row list ----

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

// ---- the view ----

function localeLabel(code: string): string {
  const l = listLocales().find((x) => x.code === code);
  return l ? `${l.nativeName} (${l.code})` : code;
}

function toBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

function formatLocalDate(iso: string | undefined): string | null {
  if (!iso) return null;
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return null;
  try {
    return new Date(t).toLocaleDateString(getLocale());
  } catch {
    return new Date(t).toLocaleDateString();
  }
}

function dialogShell(id: string, titleKey: string): { dialog: HTMLDialogElement; body: HTMLElement; close: HTMLButtonElement } {
  const { dialog, title, close } = tvDialog(id, "tv-dialog tv-settings-dialog", { "data-i18n-attr": "aria-label:common.close" });
  title.setAttribute("data-i18n", titleKey);
  const body = tvEl("div");
  dialog.append(body);
  return { dialog, body, close };
}

const view: TvView = {
  mount(root) {
    let destroyed = false;
    let activeId = "";
    let activeEntry: PlaylistEntry | null = null;
    let version = "";
    const teardowns: Array<() => void> = [];
    let playlistsDialog: HTMLDialogElement | null = null;
    let nameDialog: HTMLDialogElement | null = null;

    root.replaceChildren();
    const heading = tvEl("h1", "tv-settings-title", {}, translate("nav.settings"));
    const container = tvEl("div", "tv-settings", { id: "tv-settings" });
    const list = createSettingsRowList({ focusSectionId: "tv-settings" });
    container.append(list.element);
    root.append(heading, container);
    teardowns.push(mountFocusSection("tv-settings", container, { enterTo: "last-focused" }));
    teardowns.push(createKeepInView(container, "y", () => remToPx(7.5)));

    const afterChange = () => void rebuild();

    const choose = async (titleKey: string, selectedId: string | null, options: ChoiceOption[], apply: (id: string) => unknown) => {
      const id = await chooseOption({ title: translate(titleKey), selectedId, options });
      if (id === null || destroyed) return;
      await apply(id);
      if (!destroyed) afterChange();
    };

    const accentLabel = (id: string) => translate(`settings.accent.${id}`);
    const shownAccent = (): string => {
      const own = activeEntry?.accent;
      return own && (ACCENT_PRESETS as readonly string[]).includes(own) ? own : getAccent();
    };

    // ---- dialogs owned by the view ----

    const openPlaylists = async () => {
      if (!playlistsDialog) {
        const { dialog, body } = dialogShell("tv-settings-playlists-dialog", "tv.playlist.switchTitle");
        dialog.classList.add("tv-settings-playlists");
        const listEl = tvEl("div", "tv-dialog-list tv-settings-playlist-list");
        const foot = tvEl("div", "tv-dialog-foot");
        const add = tvEl("a", "tv-dialog-link tv-focus-inset", { href: "/tv/login" });
        add.innerHTML = `<span class="tv-dialog-link-icon" aria-hidden="true">${ICON_PLAYLIST_ADD}</span><span data-i18n="playlist.addCta"></span>`;
        add.addEventListener("click", () => dialog.close());
        foot.append(add);
        body.append(listEl, foot);
        dialog.addEventListener("close", () => {
          if (!destroyed) afterChange();
        });
        document.body.append(dialog);
        attachDialogSpatialNav(dialog);
        playlistsDialog = dialog;
      }
      const d = playlistsDialog;
      applyTranslations(d);
      const fill = async () => {
        const listEl = d.querySelector<HTMLElement>(".tv-settings-playlist-list")!;
        const [entries, active] = await Promise.all([getEntries().catch(() => []), getActiveEntry().catch(() => null)]);
        if (destroyed) return;
        if (entries.length === 0) {
          listEl.replaceChildren(tvEl("p", "tv-settings-empty", {}, translate("list.noPlaylistsCta")));
          return;
        }
        const { createPlaylistRow } = await import("../shell/playlist-rows");
        if (destroyed) return;
        listEl.replaceChildren(
          ...entries.map((entry) =>
            createPlaylistRow({
              entry,
              isActive: !!active && active._id === entry._id,
              density: "compact",
              onAfterSelect: async () => {
                d.close();
                try {
                  await navigate(location.pathname + location.search, { history: "replace" });
                } catch {
                  location.reload();
                }
              },
              onAfterRemove: () => fill(),
            }),
          ),
        );
      };
      await fill();
      if (destroyed) return;
      if (!d.open) d.showModal();
    };

    const openDeviceName = () => {
      if (!nameDialog) {
        const { dialog, body } = dialogShell("tv-settings-device-name-dialog", "settings.receiver.deviceName");
        const input = tvEl("input", "tv-settings-input tv-focus-inset", {
          type: "text",
          "data-focus-key": "device-name:input",
          "data-i18n-attr": "placeholder:settings.receiver.deviceNamePlaceholder",
          autocomplete: "off",
        });
        input.spellcheck = false;
        const actions = tvEl("div", "tv-settings-dialog-actions");
        const cancel = tvButton("tv-button tv-focus-inset", { "data-role": "cancel", "data-i18n": "common.cancel" });
        const save = tvButton("tv-button tv-focus-inset", { "data-primary": "1", "data-role": "save", "data-i18n": "common.save" });
        actions.append(cancel, save);
        body.append(input, actions);
        cancel.addEventListener("click", () => dialog.close());
        save.addEventListener("click", () => {
          setReceiverDeviceName(input.value.trim());
          dialog.close();
          if (!destroyed) afterChange();
        });
        document.body.append(dialog);
        attachDialogSpatialNav(dialog, { defaultElement: "#tv-settings-device-name-dialog input" });
        nameDialog = dialog;
      }
      const d = nameDialog;
      applyTranslations(d);
      d.querySelector("input")!.value = getReceiverDeviceName();
      if (!d.open) d.showModal();
      d.querySelector("input")!.focus();
    };

    // ---- actions ----

    const checkUpdates = async () => {
      const r = await checkForUpdate().catch(() => null);
      if (destroyed) return;
      if (!r) {
        toastError(translate("tv.settings.updateCheckFailed"));
        return;
      }
      if (!r.updateAvailable) {
        toastSuccess(translate("settings.about.upToDate"));
        return;
      }
      const date = formatLocalDate(r.publishedAt);
      const ok = await confirmDialog({
        title: translate("settings.about.updateAvailable", { version: r.latest }),
        message: date ? translate("settings.update.releasedOn", { date }) : translate("settings.update.updateAvailableMsg"),
        confirmLabel: translate("tv.settings.openDownloadPage"),
        cancelLabel: translate("common.close"),
      });
      if (!ok || destroyed) return;
      const target = r.latestUrl || resolveDownloadPageUrl();
      if (target) void openExternal(target);
    };

    const exportDiagnostics = async () => {
      try {
        const { collectDiagnosticBundle } = await import("../shell/diagnostic-bundle");
        const bundle = await collectDiagnosticBundle();
        if (destroyed) return;
        const path = await dialogSaveFile({ defaultPath: bundle.filename, filters: [{ name: "ZIP", extensions: ["zip"] }] });
        if (!path) return;
        await invoke("plugin:fs|write_file", { path, data: toBase64(bundle.bytes) });
        toastSuccess(translate("settings.toast.diagnosticsExported"), { description: path });
      } catch (e) {
        logger.error("[tv:settings] export diagnostics failed:", e);
        toastError(translate("settings.toast.diagnosticsExportFail"));
      }
    };

    const clearCache = async () => {
      const ok = await confirmDialog({
        title: translate("settings.storage.clear"),
        message: translate("settings.storage.helperLong"),
        confirmLabel: translate("settings.storage.clear"),
      });
      if (!ok) return;
      try {
        await clearAll();
        await clearImageCache();
        toastSuccess(translate("settings.toast.cacheCleared"));
      } catch (e) {
        logger.error("[tv:settings] clear cache failed:", e);
        toastError(translate("settings.toast.cacheClearFail"));
      }
    };

    const resetAll = async () => {
      const ok = await confirmDialog({
        title: translate("settings.danger.resetAll"),
        message: translate("settings.danger.resetConfirm"),
        confirmLabel: translate("settings.danger.resetAll"),
        destructive: true,
      });
      if (!ok) return;
      // TV mode chosen with ?tv=1 lives in page storage, which the reset empties: the reload asks for it
      // again, so the program stays in TV mode as a TV (detected by its system) would.
      let forced = false;
      try {
        forced = localStorage.getItem("xt_force_tv") === "1";
      } catch {
        // not forced
      }
      const { resetEverything } = await import("../data/reset-all");
      await resetEverything("[tv:settings]");
      location.assign(forced ? "/tv?tv=1" : "/tv");
    };

    // ---- rows ----

    const buildRows = (): SettingsRow[] => {
      const theme = currentTheme();
      const scale = currentFontScale();
      const sizeKey = INTERFACE_SIZES.find(([v]) => Math.abs(v - scale) < 0.001)?.[1] ?? "tv.settings.interfaceSize.default";
      const contentTag = getContentLanguage();
      const offset = activeId ? getOffsetSetting(activeId) : "auto";
      const overscan = getTvOverscan();
      const locale = getLocale();
      const rows: SettingsRow[] = [
        {
          id: "playlists",
          icon: ICON_LAYOUT_LIST,
          label: translate("tv.settings.playlists"),
          value: activeEntry?.title || translate("list.noPlaylistSelected"),
          kind: "action",
          onActivate: () => void openPlaylists(),
        },
        {
          id: "theme",
          icon: ICON_PALETTE,
          label: translate("settings.theme.label"),
          value: translate(`settings.theme.${theme}`),
          kind: "choice",
          onActivate: () =>
            void choose(
              "settings.theme.label",
              theme,
              ["system", "light", "dark"].map((id) => ({ id, label: translate(`settings.theme.${id}`) })),
              applyTheme,
            ),
        },
        {
          id: "accent",
          icon: ICON_PALETTE,
          label: translate("tv.settings.accent"),
          value: accentLabel(shownAccent()),
          kind: "choice",
          onActivate: () =>
            void choose(
              "tv.settings.accent",
              getAccent(),
              [
                ...ACCENT_PRESETS.map((id) => ({ id, label: accentLabel(id), swatch: `var(--accent-swatch-${id})` })),
                { id: ACCENT_RANDOM_ID, label: translate("settings.accent.random"), swatch: ACCENT_RANDOM_SWATCH, icon: ICON_SHUFFLE },
              ],
              setAccent,
            ),
        },
        {
          id: "interface-size",
          icon: ICON_TEXT_SIZE,
          label: translate("tv.settings.interfaceSize"),
          value: translate(sizeKey),
          kind: "choice",
          onActivate: () =>
            void choose(
              "tv.settings.interfaceSize",
              String(scale),
              INTERFACE_SIZES.map(([v, key]) => ({ id: String(v), label: translate(key) })),
              (id) => applyFontScale(Number(id)),
            ),
        },
        {
          id: "language",
          icon: ICON_WORLD,
          label: translate("settings.language.label"),
          value: localeLabel(locale),
          kind: "choice",
          onActivate: () =>
            void choose(
              "settings.language.label",
              locale,
              [
                { id: "__system", label: translate("settings.language.system") },
                ...listLocales().map((l) => ({ id: l.code, label: `${l.nativeName} (${l.code})` })),
              ],
              (id) => setLocale(id === "__system" ? null : id),
            ),
        },
        {
          id: "lang-grouping",
          icon: ICON_LANGUAGE,
          label: translate("settings.langGrouping.title"),
          kind: "toggle",
          checked: languageGroupingShownOn(),
          onActivate: () => {
            setLanguageGroupingEnabled(!languageGroupingShownOn());
            afterChange();
          },
        },
        {
          id: "content-language",
          icon: ICON_LANGUAGE,
          label: translate("settings.contentLang.title"),
          value: contentTag ? `${contentLanguageLabel(contentTag, locale)} (${contentTag})` : translate("settings.contentLang.auto"),
          kind: "choice",
          onActivate: () => {
            let collator: Intl.Collator;
            try {
              collator = new Intl.Collator(locale);
            } catch {
              collator = new Intl.Collator();
            }
            const tags = Object.keys(CONTENT_LANGUAGE_TAGS)
              .map((tag) => ({ tag, label: contentLanguageLabel(tag, locale) }))
              .sort((a, b) => collator.compare(a.label, b.label));
            void choose(
              "settings.contentLang.title",
              contentTag,
              [{ id: "", label: translate("settings.contentLang.auto") }, ...tags.map((t) => ({ id: t.tag, label: `${t.label} (${t.tag})` }))],
              setContentLanguage,
            );
          },
        },
        {
          id: "epg-offset",
          icon: ICON_CLOCK_EDIT,
          label: translate("settings.epgTimezone.title"),
          value: !activeId ? translate("list.noPlaylistSelected") : offset === "auto" ? translate("epg.timezoneAutoDetect") : formatUtcOffset(offset),
          kind: "choice",
          disabled: !activeId,
          onActivate: () => {
            if (!activeId) return;
            const pid = activeId;
            void choose("settings.epgTimezone.title", String(offset), epgOffsetOptions(), (id) =>
              setOffsetSetting(pid, id === "auto" ? "auto" : Number(id)),
            );
          },
        },
        {
          id: "overscan",
          icon: ICON_ASPECT_RATIO,
          label: translate("settings.tvOverscan.title"),
          value: overscan > 0 ? `${overscan}%` : translate("settings.tvOverscan.off"),
          kind: "choice",
          onActivate: () =>
            void choose(
              "settings.tvOverscan.title",
              String(overscan),
              TV_OVERSCAN_VALUES.map((v) => ({ id: String(v), label: v === 0 ? translate("settings.tvOverscan.off") : `${v}%` })),
              (id) => setTvOverscan(Number(id)),
            ),
        },
      ];
      if (isDesktopHost) {
        const name = getReceiverDeviceName();
        rows.push(
          {
            id: "receiver-boot",
            icon: ICON_TV,
            label: translate("settings.receiver.boot.title"),
            kind: "toggle",
            checked: getReceiverBootEnabled(),
            onActivate: () => {
              setReceiverBootEnabled(!getReceiverBootEnabled());
              afterChange();
            },
          },
          {
            id: "device-name",
            icon: ICON_USER,
            label: translate("settings.receiver.deviceName"),
            value: name || translate("settings.receiver.deviceNamePlaceholder"),
            kind: "action",
            onActivate: openDeviceName,
          },
          {
            id: "open-receiver",
            icon: ICON_EXTERNAL_LINK,
            label: translate("settings.receiver.openScreen"),
            kind: "action",
            onActivate: () => location.assign("/receiver"),
          },
        );
      }
      const channel = getUpdateChannel();
      rows.push(
        {
          id: "tolva-plans",
          icon: ICON_EXTERNAL_LINK,
          label: translate("offers.title"),
          description: translate("offers.aboutBody"),
          kind: "action",
          onActivate: () => void navigate("/tv/plans"),
        },
        {
          id: "updates",
          icon: ICON_REFRESH,
          label: translate("settings.about.checkUpdate"),
          value: version ? `v${version}` : null,
          kind: "action",
          onActivate: () => void checkUpdates(),
        },
        {
          id: "update-channel",
          icon: null,
          label: translate("settings.update.channel"),
          value: translate(channel === "beta" ? "settings.update.channelBeta" : "settings.update.channelStable"),
          kind: "choice",
          onActivate: () =>
            void choose(
              "settings.update.channel",
              channel,
              [
                { id: "stable", label: translate("settings.update.channelStable") },
                { id: "beta", label: translate("settings.update.channelBeta") },
              ],
              setUpdateChannel,
            ),
        },
        {
          id: "export-diagnostics",
          icon: ICON_DOWNLOAD,
          label: translate("settings.help.exportDiagnostics"),
          kind: "action",
          onActivate: () => void exportDiagnostics(),
        },
        { id: "clear-cache", icon: ICON_TRASH, label: translate("settings.storage.clear"), kind: "action", onActivate: () => void clearCache() },
        {
          id: "reset-everything",
          icon: ICON_ALERT,
          label: translate("settings.danger.resetAll"),
          kind: "action",
          onActivate: () => void resetAll(),
        },
      );
      return rows;
    };

    let buildGen = 0;
    const rebuild = async (): Promise<boolean> => {
      const gen = ++buildGen;
      const entry = await getActiveEntry().catch(() => null);
      if (destroyed || gen !== buildGen) return false;
      activeEntry = entry;
      activeId = entry?._id ?? "";
      heading.textContent = translate("nav.settings");
      list.setRows(buildRows());
      return true;
    };

    const onEvent = () => void rebuild();
    const events = [LOCALE_CHANGED_EVENT, ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, TV_OVERSCAN_EVENT];
    for (const name of events) document.addEventListener(name, onEvent);

    void rebuild().then((built) => {
      if (!built || destroyed) return;
      const a = document.activeElement;
      if (!a || !list.element.contains(a)) list.element.querySelector<HTMLElement>("[data-row-id]:not(:disabled)")?.focus();
      void getAppVersion()
        .catch(() => null)
        .then((v) => {
          if (destroyed || !v) return;
          version = v;
          void rebuild();
        });
    });

    return () => {
      destroyed = true;
      for (const name of events) document.removeEventListener(name, onEvent);
      for (const t of teardowns) t();
      list.destroy();
      for (const d of [playlistsDialog, nameDialog]) {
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
  },
};

export default view;
