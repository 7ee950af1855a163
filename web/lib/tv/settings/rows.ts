// The settings rows in their order: look and language, the guide's offset and
// the overscan, the receiver (desktop only), then plans, updates and upkeep.
import { getOffsetSetting, setOffsetSetting } from "../../data/epg-data";
import { isDesktopHost } from "../../data/creds";
import { navigate } from "../../kit/tv-navigate";
import {
  ACCENT_PRESETS,
  ACCENT_RANDOM_ID,
  ACCENT_RANDOM_SWATCH,
  TV_OVERSCAN_VALUES,
  getAccent,
  getContentLanguage,
  getReceiverBootEnabled,
  getReceiverDeviceName,
  getTvOverscan,
  getUpdateChannel,
  setAccent,
  setContentLanguage,
  setLanguageGroupingEnabled,
  setReceiverBootEnabled,
  setTvOverscan,
  setUpdateChannel,
} from "../../platform/app-settings";
import { CONTENT_LANGUAGE_TAGS, contentLanguageLabel } from "../../platform/content-language";
import { getLocale, listLocales, setLocale, translate } from "../../platform/i18n";
import {
  ICON_ALERT,
  ICON_ASPECT_RATIO,
  ICON_CLOCK_EDIT,
  ICON_DOWNLOAD,
  ICON_EXTERNAL_LINK,
  ICON_LANGUAGE,
  ICON_LAYOUT_LIST,
  ICON_PALETTE,
  ICON_REFRESH,
  ICON_SHUFFLE,
  ICON_TEXT_SIZE,
  ICON_TRASH,
  ICON_TV,
  ICON_USER,
  ICON_WORLD,
} from "../../platform/icons";
import { checkUpdates, clearCache, exportDiagnostics, resetAll } from "./actions";
import { chooseOption } from "./choice-dialog";
import { openDeviceName, openPlaylists } from "./dialogs";
import type { SettingsState } from "./state";
import {
  applyFontScale,
  applyTheme,
  currentFontScale,
  currentTheme,
  epgOffsetOptions,
  formatUtcOffset,
  INTERFACE_SIZES,
  languageGroupingShownOn,
  localeLabel,
  type ChoiceOption,
  type SettingsRow,
} from "./values";

async function choose(s: SettingsState, titleKey: string, selectedId: string | null, options: ChoiceOption[], apply: (id: string) => unknown): Promise<void> {
  const id = await chooseOption({ title: translate(titleKey), selectedId, options });
  if (id === null || s.destroyed) return;
  await apply(id);
  if (!s.destroyed) s.afterChange();
}

const accentLabel = (id: string) => translate(`settings.accent.${id}`);
function shownAccent(s: SettingsState): string {
  const own = s.activeEntry?.accent;
  return own && (ACCENT_PRESETS as readonly string[]).includes(own) ? own : getAccent();
}

function generalRows(s: SettingsState): SettingsRow[] {
  const theme = currentTheme();
  const scale = currentFontScale();
  const sizeKey = INTERFACE_SIZES.find(([v]) => Math.abs(v - scale) < 0.001)?.[1] ?? "tv.settings.interfaceSize.default";
  const contentTag = getContentLanguage();
  const offset = s.activeId ? getOffsetSetting(s.activeId) : "auto";
  const overscan = getTvOverscan();
  const locale = getLocale();
  return [
    {
      id: "playlists",
      icon: ICON_LAYOUT_LIST,
      label: translate("tv.settings.playlists"),
      value: s.activeEntry?.title || translate("list.noPlaylistSelected"),
      kind: "action",
      onActivate: () => void openPlaylists(s),
    },
    {
      id: "theme",
      icon: ICON_PALETTE,
      label: translate("settings.theme.label"),
      value: translate(`settings.theme.${theme}`),
      kind: "choice",
      onActivate: () =>
        void choose(
          s,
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
      value: accentLabel(shownAccent(s)),
      kind: "choice",
      onActivate: () =>
        void choose(
          s,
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
          s,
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
          s,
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
        s.afterChange();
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
          s,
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
      value: !s.activeId ? translate("list.noPlaylistSelected") : offset === "auto" ? translate("epg.timezoneAutoDetect") : formatUtcOffset(offset),
      kind: "choice",
      disabled: !s.activeId,
      onActivate: () => {
        if (!s.activeId) return;
        const pid = s.activeId;
        void choose(s, "settings.epgTimezone.title", String(offset), epgOffsetOptions(), (id) =>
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
          s,
          "settings.tvOverscan.title",
          String(overscan),
          TV_OVERSCAN_VALUES.map((v) => ({ id: String(v), label: v === 0 ? translate("settings.tvOverscan.off") : `${v}%` })),
          (id) => setTvOverscan(Number(id)),
        ),
    },
  ];
}

function receiverRows(s: SettingsState): SettingsRow[] {
  const name = getReceiverDeviceName();
  return [
    {
      id: "receiver-boot",
      icon: ICON_TV,
      label: translate("settings.receiver.boot.title"),
      kind: "toggle",
      checked: getReceiverBootEnabled(),
      onActivate: () => {
        setReceiverBootEnabled(!getReceiverBootEnabled());
        s.afterChange();
      },
    },
    {
      id: "device-name",
      icon: ICON_USER,
      label: translate("settings.receiver.deviceName"),
      value: name || translate("settings.receiver.deviceNamePlaceholder"),
      kind: "action",
      onActivate: () => openDeviceName(s),
    },
    {
      id: "open-receiver",
      icon: ICON_EXTERNAL_LINK,
      label: translate("settings.receiver.openScreen"),
      kind: "action",
      onActivate: () => location.assign("/receiver"),
    },
  ];
}

function aboutRows(s: SettingsState): SettingsRow[] {
  const { version } = s;
  const channel = getUpdateChannel();
  return [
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
      onActivate: () => void checkUpdates(s),
    },
    {
      id: "update-channel",
      icon: null,
      label: translate("settings.update.channel"),
      value: translate(channel === "beta" ? "settings.update.channelBeta" : "settings.update.channelStable"),
      kind: "choice",
      onActivate: () =>
        void choose(
          s,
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
      onActivate: () => void exportDiagnostics(s),
    },
    { id: "clear-cache", icon: ICON_TRASH, label: translate("settings.storage.clear"), kind: "action", onActivate: () => void clearCache() },
    {
      id: "reset-everything",
      icon: ICON_ALERT,
      label: translate("settings.danger.resetAll"),
      kind: "action",
      onActivate: () => void resetAll(),
    },
  ];
}

export function buildRows(s: SettingsState): SettingsRow[] {
  const rows = generalRows(s);
  if (isDesktopHost) rows.push(...receiverRows(s));
  rows.push(...aboutRows(s));
  return rows;
}
