// The row that stands for one playlist (switcher, settings list, TV dialogs):
// select button with type badge, the health toggle and panel (account,
// catalogue, guide and provider figures), refresh, the connection diagnostic,
// edit, M3U export and remove.

import {
  getActiveConnectionsSync,
  getCachedUserInfoSync,
  getExpirationMsSync,
  getMaxConnectionsSync,
  ensureUserInfo,
} from "../data/account-info";
import { getCached, getNewestCacheTime } from "../data/cache";
import { confirmDialog } from "../kit/confirm-dialog";
import { getActiveEntry, loadCreds, removeEntry, selectEntry, type PlaylistEntry, type XtreamCreds } from "../data/creds";
import { escapeHtml, formatAgo, formatAgoMs } from "../platform/format";
import { getLocale, translate } from "../platform/i18n";
import { ICON_DOWNLOAD, ICON_INFO, ICON_PENCIL, ICON_TRASH, ICON_USER } from "../platform/icons";
import { logger, redact } from "../platform/log";
import { getNetLogSnapshot } from "../provider/net-log";
import { loadOptionalModule } from "../platform/optional-modules";
import { getProviderFetchStats } from "../provider/provider-fetch";
import { buildLiveStreamUrl } from "../provider/stream-urls";
import { toastError, toastSuccess } from "../kit/toast";

export type HealthTone = "good" | "warn" | "bad" | "unmeasured" | "neutral";
export type AccountStatus = "active" | "expired" | "inactive" | "unknown";

export interface CatalogFigure {
  fetchedAt: number | null;
  ageMs: number | null;
  itemCount: number | null;
}

export interface PlaylistHealth {
  playlistId: string;
  fetchedAt: number;
  account: {
    status: AccountStatus;
    activeConnections: number | null;
    maxConnections: number | null;
    expDateMs: number | null;
    daysUntilExpiry: number | null;
  };
  catalog: { live: CatalogFigure; vod: CatalogFigure; series: CatalogFigure };
  epg: { fetchedAt: number | null; ageMs: number | null; channelsWithProgrammes: number };
  provider: { lastSuccessAt: number | null; lastFailureAt: number | null; lastError: string; successes: number; failures: number };
}

export interface PlaylistRowOptions {
  entry: PlaylistEntry;
  isActive: boolean;
  density?: "compact" | "full";
  onAfterSelect?: () => Promise<void> | void;
  onAfterRemove?: () => Promise<void> | void;
}

const DAY_MS = 86_400_000;
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

// ---- the guide, when the guide data layer is in this build ----

type ProgrammesSync = (playlistId: string) => { fetchedAt?: unknown; programmes?: unknown } | null | undefined;
let programmesSync: ProgrammesSync | null = null;
let guideLoad: Promise<void> | null = null;

function loadGuideModule(): Promise<void> {
  guideLoad ??= loadOptionalModule<{ getProgrammesSync?: ProgrammesSync }>("epg-data").then((m) => {
    if (typeof m?.getProgrammesSync === "function") programmesSync = m.getProgrammesSync;
  });
  return guideLoad;
}

// ---- texts ----

/** "-" for none or a future time, "just now" under a minute, then m, h and d ago. */
export function formatRelativeAge(timestamp: number | null | undefined): string {
  if (typeof timestamp !== "number" || !Number.isFinite(timestamp) || timestamp <= 0) return "-";
  const age = Date.now() - timestamp;
  if (age < 0) return "-";
  return formatAgoMs(age);
}

export function emptyPlaylistListText(): string {
  return translate("list.noPlaylistsCta");
}

/** The same text under the name the settings page and the TV dialogs use. */
export const playlistsEmptyText = emptyPlaylistListText;

export function typeBadge(type: string): { text: string; accent: boolean } {
  if (type === "xtream") return { text: "XT", accent: true };
  if (type === "local-m3u") return { text: "FILE", accent: false };
  if (type === "custom") return { text: "CUST", accent: false };
  return { text: "M3U", accent: false };
}

// ---- the snapshot ----

function catalogFigure(playlistId: string, kind: string, fallbackKind: string | null, now: number): CatalogFigure {
  let view = getCached(playlistId, kind);
  if (fallbackKind && !(view && typeof view.fetchedAt === "number" && view.fetchedAt)) view = getCached(playlistId, fallbackKind) ?? view;
  if (!view) return { fetchedAt: null, ageMs: null, itemCount: null };
  const fetchedAt = typeof view.fetchedAt === "number" && view.fetchedAt ? view.fetchedAt : null;
  const ageMs = typeof view.age === "number" ? view.age : fetchedAt !== null ? now - fetchedAt : null;
  return { fetchedAt, ageMs, itemCount: Array.isArray(view.data) ? view.data.length : null };
}

function accountOf(playlistId: string, now: number): PlaylistHealth["account"] {
  const doc = getCachedUserInfoSync(playlistId);
  const info = doc && isObject(doc.user_info) ? doc.user_info : null;
  const expDateMs = getExpirationMsSync(playlistId);
  let status: AccountStatus = "unknown";
  if (info) {
    const text = typeof info.status === "string" ? info.status.toLowerCase() : String(info.status ?? "").toLowerCase();
    if (expDateMs !== null && expDateMs < now) status = "expired";
    else if (text === "active") status = "active";
    else if (text) status = "inactive";
  }
  const max = getMaxConnectionsSync(playlistId);
  return {
    status,
    activeConnections: info && info.active_cons !== undefined ? getActiveConnectionsSync(playlistId) : null,
    maxConnections: max === 0 ? null : max,
    expDateMs,
    daysUntilExpiry: expDateMs === null ? null : Math.floor((expDateMs - now) / DAY_MS),
  };
}

function providerFigures(): PlaylistHealth["provider"] {
  const stats = getProviderFetchStats();
  if (stats.successes || stats.failures) {
    return {
      lastSuccessAt: stats.lastSuccessAt || null,
      lastFailureAt: stats.lastFailureAt || null,
      lastError: stats.lastError,
      successes: stats.successes,
      failures: stats.failures,
    };
  }
  let successes = 0;
  let failures = 0;
  let lastSuccessAt = 0;
  let lastFailureAt = 0;
  let lastError = "";
  for (const e of getNetLogSnapshot().entries) {
    if (e.outcome === "aborted") continue;
    const end = e.startedAt + e.durationMs;
    if (e.outcome === "error") {
      failures++;
      if (end >= lastFailureAt) {
        lastFailureAt = end;
        if (e.error) lastError = e.error;
      }
    } else {
      successes++;
      if (end > lastSuccessAt) lastSuccessAt = end;
    }
  }
  return { lastSuccessAt: lastSuccessAt || null, lastFailureAt: lastFailureAt || null, lastError, successes, failures };
}

/** One synchronous pass over what the page already holds; nothing is fetched. */
export function collectPlaylistHealth(playlistId: string): PlaylistHealth {
  const now = Date.now();
  let epg: PlaylistHealth["epg"] = { fetchedAt: null, ageMs: null, channelsWithProgrammes: 0 };
  try {
    const guide = programmesSync?.(playlistId);
    if (guide) {
      const fetchedAt = typeof guide.fetchedAt === "number" && Number.isFinite(guide.fetchedAt) ? guide.fetchedAt : null;
      const p = guide.programmes;
      const channels = p instanceof Map ? p.size : isObject(p) ? Object.keys(p).length : 0;
      epg = { fetchedAt, ageMs: fetchedAt === null ? null : now - fetchedAt, channelsWithProgrammes: channels };
    }
  } catch {
    // no guide figures
  }
  return {
    playlistId,
    fetchedAt: now,
    account: accountOf(playlistId, now),
    catalog: {
      live: catalogFigure(playlistId, "live", "m3u", now),
      vod: catalogFigure(playlistId, "vod", null, now),
      series: catalogFigure(playlistId, "series", null, now),
    },
    epg,
    provider: providerFigures(),
  };
}

// ---- the panel's rows ----

export interface HealthRow {
  labelKey: string;
  value: string;
  tone: HealthTone;
  title?: string;
  wrap?: boolean;
}

function countText(n: unknown): string {
  if (typeof n !== "number" || !Number.isFinite(n)) return "-";
  try {
    return n.toLocaleString(getLocale());
  } catch {
    return String(n);
  }
}

function dateText(ms: number): string {
  try {
    const text = new Date(ms).toLocaleDateString(getLocale());
    return text && text !== "Invalid Date" ? text : "-";
  } catch {
    return "-";
  }
}

function catalogRow(labelKey: string, f: CatalogFigure): HealthRow {
  return f.fetchedAt !== null
    ? { labelKey, value: `${countText(f.itemCount)} · ${formatRelativeAge(f.fetchedAt)}`, tone: "good" }
    : { labelKey, value: "-", tone: "neutral" };
}

/** The label, value and tone of every line of the health panel. */
export function healthRows(h: PlaylistHealth): HealthRow[] {
  const helper = translate("settings.health.helper");
  const a = h.account;
  const rows: HealthRow[] = [];
  const accountValue: Record<AccountStatus, [string, HealthTone]> = {
    active: ["settings.health.accountActive", "good"],
    expired: ["settings.health.accountExpired", "bad"],
    inactive: ["settings.health.accountInactive", "warn"],
    unknown: ["settings.health.accountUnknown", "neutral"],
  };
  const [accountKey, accountTone] = accountValue[a.status];
  rows.push({ labelKey: "settings.health.account", value: translate(accountKey), tone: accountTone });

  const max = a.maxConnections;
  const active = a.activeConnections;
  rows.push({
    labelKey: "settings.health.connections",
    value: max !== null && active !== null ? `${countText(active)} / ${countText(max)}` : "-",
    tone: max && active !== null && active >= max ? "warn" : max && active !== null ? "good" : "neutral",
  });

  if (a.expDateMs === null || a.daysUntilExpiry === null) {
    rows.push({ labelKey: "settings.health.expiry", value: "-", tone: "neutral" });
  } else {
    const date = dateText(a.expDateMs);
    const days = a.daysUntilExpiry;
    if (days < 0) rows.push({ labelKey: "settings.health.expiry", value: translate("settings.health.expiredOn", { date }), tone: "bad" });
    else {
      rows.push({
        labelKey: "settings.health.expiry",
        value: translate("settings.health.expiresInDays", { days, date }),
        tone: days <= 7 ? "warn" : "good",
      });
    }
  }

  rows.push(catalogRow("settings.health.live", h.catalog.live));
  rows.push(catalogRow("settings.health.vod", h.catalog.vod));
  rows.push(catalogRow("settings.health.series", h.catalog.series));

  rows.push(
    h.epg.fetchedAt !== null
      ? { labelKey: "settings.health.epg", value: `${countText(h.epg.channelsWithProgrammes)} · ${formatRelativeAge(h.epg.fetchedAt)}`, tone: "good" }
      : { labelKey: "settings.health.epg", value: "-", tone: "unmeasured", title: helper },
  );

  const p = h.provider;
  const measured = p.successes > 0 || p.failures > 0;
  rows.push({
    labelKey: "settings.health.provider",
    value: measured
      ? `${countText(p.successes)} ok · ${countText(p.failures)} fail · ${translate("settings.health.lastOk")} ${formatRelativeAge(p.lastSuccessAt)}`
      : "-",
    tone:
      p.failures > 0 && (p.lastFailureAt ?? 0) > (p.lastSuccessAt ?? 0) ? "warn" : p.successes > 0 ? "good" : "unmeasured",
    ...(measured ? {} : { title: helper }),
  });
  if (p.failures > 0 && p.lastError) {
    rows.push({ labelKey: "settings.health.lastError", value: redact(p.lastError), tone: "bad", wrap: true });
  }
  return rows;
}

// ---- actions ----

/** The first cached live channel's address, else one built for an Xtream playlist; null when none. */
export function sampleStreamUrlFor(entry: PlaylistEntry): string | null {
  try {
    const view = getCached<unknown[]>(entry._id, "live") ?? getCached<unknown[]>(entry._id, "m3u");
    const first = Array.isArray(view?.data) ? view!.data[0] : null;
    if (!isObject(first)) return null;
    if (typeof first.url === "string" && first.url) return first.url;
    if (entry.type === "xtream" && first.id !== undefined && first.id !== null) {
      return buildLiveStreamUrl(
        { host: entry.serverUrl ?? "", port: "", user: entry.username ?? "", pass: entry.password ?? "" },
        first.id as string | number,
        entry.liveContainer,
      );
    }
  } catch {
    // no sample
  }
  return null;
}

/** Writes the playlist's live channels to an M3U file the user picks. */
export async function exportPlaylistM3U(entry: PlaylistEntry): Promise<void> {
  try {
    const [{ buildM3UEntriesForEntry, saveM3UText, sanitizeFilename }, { serializeM3U }] = await Promise.all([
      import("../data/export-m3u"),
      import("../provider/m3u-serializer"),
    ]);
    const { entries, skippedCount } = await buildM3UEntriesForEntry(entry);
    if (!entries.length) {
      toastError(translate("editor.toastExportEmpty"));
      return;
    }
    const text = serializeM3U(entries, { epgUrl: entry.epgUrl ? entry.epgUrl : null });
    const saved = await saveM3UText(`${sanitizeFilename(entry.title || "playlist")}.m3u`, text);
    if (saved.cancelled) return;
    toastSuccess(translate("editor.toastExportDone"), saved.savedTo ? { description: saved.savedTo } : undefined);
    if (skippedCount > 0) toastError(translate("editor.toastExportSkipped", { count: skippedCount }));
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    logger.error("[xt:playlist-rows] export failed:", message);
    toastError(translate("editor.toastExportFail"), { description: redact(message) });
  }
}

/** Refreshes what can be refreshed of the active playlist (its account info); errors are swallowed. */
export async function refreshPlaylistHealth(playlistId: string, creds: XtreamCreds): Promise<void> {
  if (!(creds.host && creds.user && creds.pass)) return;
  try {
    await ensureUserInfo(creds, playlistId, { force: true });
  } catch (e) {
    logger.warn("[xt:playlist-health] account info refresh failed:", e instanceof Error ? e.message : String(e));
  }
}

// ---- DOM ----

const STYLE_ID = "_xt_playlist_row_styles";
const STYLES = `
.pl-row-wrap{display:flex;flex-direction:column;gap:0.25rem}
.pl-row{position:relative;display:flex;align-items:center;gap:0.25rem;border-radius:0.75rem}
.pl-row:hover{background:var(--color-surface-2)}
.pl-row__bar{position:absolute;inset-block:0.5rem;inset-inline-start:0;width:3px;border-radius:3px;background:var(--color-accent)}
.pl-row__select{flex:1;min-width:0;display:flex;align-items:center;gap:0.625rem;padding:0.5rem 0.625rem;border:0;border-radius:0.75rem;background:none;color:var(--color-fg);font:inherit;text-align:start;cursor:pointer}
.pl-row__select:focus-visible,.pl-row__icon:focus-visible{outline:2px solid var(--color-accent);outline-offset:-2px}
.pl-row__badge{flex:none;display:inline-grid;place-items:center;min-width:2.25rem;height:1.5rem;padding:0 0.375rem;border-radius:0.5rem;background:var(--color-surface-3);color:var(--color-fg-2);font-size:0.625rem;font-weight:700;letter-spacing:0.06em}
.pl-row__badge[data-accent="true"]{background:var(--color-accent-soft);color:var(--color-accent)}
.pl-row__emoji{flex:none;font-size:1.125rem;line-height:1}
.pl-row__text{display:flex;flex-direction:column;gap:0.125rem;min-width:0;flex:1;contain:inline-size}
.pl-row__title{font-size:0.875rem;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.pl-row[data-active="true"] .pl-row__title{font-weight:600}
.pl-row__sub{font-family:var(--font-mono);font-size:0.6875rem;color:var(--color-fg-3);overflow:hidden;text-overflow:ellipsis;white-space:nowrap;unicode-bidi:plaintext}
.pl-row__age{font-size:0.6875rem;color:var(--color-fg-3)}
.pl-row__age em{font-style:italic}
.pl-row__check{flex:none;color:var(--color-accent);font-weight:700}
.pl-row__icon{flex:none;display:inline-grid;place-items:center;width:2rem;height:2rem;border:0;border-radius:0.625rem;background:none;color:var(--color-fg-3);cursor:pointer;text-decoration:none;font-size:1rem}
.pl-row__icon:hover{color:var(--color-fg);background:var(--color-surface-3)}
.pl-row__icon[aria-expanded="true"],.pl-row__icon[aria-pressed="true"]{color:var(--color-accent)}
.pl-row__icon[data-danger]:hover{color:var(--color-bad)}
.pl-row__icon:disabled{opacity:0.5;cursor:progress}
.pl-health{margin:0 0.25rem 0.5rem;padding:0.75rem;border:1px solid var(--color-line-soft);border-radius:0.75rem;background:var(--color-bg);font-size:0.75rem}
.pl-health__list{display:grid;grid-template-columns:auto minmax(0,1fr);gap:0.25rem 0.75rem;margin:0}
.pl-health__list dt{color:var(--color-fg-3)}
.pl-health__list dd{margin:0;text-align:end;font-variant-numeric:tabular-nums}
.pl-health__list dd[data-tone="good"]{color:var(--color-ok)}
.pl-health__list dd[data-tone="warn"]{color:var(--color-warn)}
.pl-health__list dd[data-tone="bad"]{color:var(--color-bad)}
.pl-health__list dd[data-tone="unmeasured"]{color:var(--color-fg-3);font-style:italic;opacity:0.8}
.pl-health__list dd[data-wrap]{overflow-wrap:anywhere;text-align:start}
.pl-health__actions{display:flex;flex-wrap:wrap;align-items:center;gap:0.375rem;margin-top:0.625rem}
.pl-health__btn{min-height:2rem;padding:0 0.75rem;border:1px solid var(--color-line);border-radius:0.625rem;background:none;color:var(--color-fg);font:inherit;font-size:0.75rem;cursor:pointer}
.pl-health__btn:hover,.pl-health__btn:focus-visible{border-color:var(--color-accent);outline:none}
.pl-health__btn:disabled{opacity:0.5;cursor:progress}
.pl-health__end{margin-inline-start:auto;display:flex;gap:0.125rem}
.pl-health [data-diagnostic-result]{margin-top:0.625rem}
`;

function ensureStyles(): void {
  if (document.getElementById(STYLE_ID)) return;
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = STYLES;
  document.head.append(style);
}

// Playlists whose address the user revealed on this page: a row drawn again keeps it shown.
const revealedAddresses = new Set<string>();

function secondLine(entry: PlaylistEntry): string {
  if (entry.type === "xtream") return [entry.serverUrl, entry.username].filter(Boolean).join(" · ");
  if (entry.type === "local-m3u") return entry.sourceName ?? "";
  return typeof entry.url === "string" ? entry.url : "";
}

function iconButton(cls: string, icon: string, title: string, aria: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = `pl-row__icon ${cls}`;
  b.title = title;
  b.setAttribute("aria-label", aria);
  b.innerHTML = icon;
  return b;
}

function editHref(entry: PlaylistEntry): string {
  return entry.type === "custom"
    ? `/playlist-editor?id=${encodeURIComponent(entry._id)}`
    : `/login?edit=${encodeURIComponent(entry._id)}`;
}

interface RowActions {
  edit: HTMLAnchorElement;
  exportBtn: HTMLButtonElement;
  remove: HTMLButtonElement;
}

function rowActions(opts: PlaylistRowOptions, full: boolean): RowActions {
  const { entry } = opts;
  const title = entry.title;
  const edit = document.createElement("a");
  edit.className = "pl-row__icon pl-row__edit";
  edit.href = editHref(entry);
  edit.title = full ? "Edit" : translate("playlist.editAria", { title });
  edit.setAttribute("aria-label", translate("playlist.editAria", { title }));
  edit.innerHTML = ICON_PENCIL;
  const exportBtn = iconButton("pl-row__export", ICON_DOWNLOAD, translate("editor.exportM3uAction"), translate("editor.exportM3uAria", { title }));
  exportBtn.addEventListener("click", async (e) => {
    e.stopPropagation();
    if (exportBtn.disabled) return;
    exportBtn.disabled = true;
    try {
      await exportPlaylistM3U(entry);
    } finally {
      exportBtn.disabled = false;
    }
  });
  const remove = iconButton("pl-row__remove", ICON_TRASH, full ? "Remove" : translate("playlist.removeAria", { title }), translate("playlist.removeAria", { title }));
  remove.dataset.danger = "";
  remove.addEventListener("click", async (e) => {
    e.stopPropagation();
    const ok = await confirmDialog({
      title: translate("playlist.removeAria", { title }),
      message: translate("playlist.removeConfirm", { title }),
      confirmLabel: translate("common.delete"),
      destructive: true,
    });
    if (!ok) return;
    await removeEntry(entry._id);
    await opts.onAfterRemove?.();
  });
  return { edit, exportBtn, remove };
}

async function runPanelDiagnostic(entry: PlaylistEntry, button: HTMLButtonElement, region: HTMLElement, rerender: () => void): Promise<void> {
  button.disabled = true;
  region.hidden = false;
  region.textContent = translate("diagnostic.running");
  try {
    const d = await import("../data/diagnostic");
    const sample = sampleStreamUrlFor(entry);
    const options = {
      onProgress: (steps: import("../data/diagnostic").DiagnosticStep[]) =>
        d.renderDiagnosticInto(region, { steps, verdict: "running", verdictMessage: translate("diagnostic.running") }),
      entry: {
        epgUrl: entry.epgUrl,
        additionalEpgUrls: entry.additionalEpgUrls,
        disableProviderEpg: entry.disableProviderEpg,
        liveContainer: entry.liveContainer,
        type: entry.type,
      },
      ...(sample ? { sampleStreamUrl: sample } : {}),
    };
    const result =
      entry.type === "xtream"
        ? await d.runXtreamDiagnostic({ serverUrl: entry.serverUrl ?? "", username: entry.username ?? "", password: entry.password ?? "" }, options)
        : await d.runM3UDiagnostic(entry.url ?? "", options);
    d.renderDiagnosticInto(region, result);
  } catch (e) {
    region.textContent = redact(e instanceof Error ? e.message : e);
  } finally {
    button.disabled = false;
    rerender();
  }
}

/** Fills the health panel from a fresh snapshot; the diagnostic region is kept across renders. */
export function renderHealthPanel(panel: HTMLElement, opts: PlaylistRowOptions): void {
  const { entry } = opts;
  const compact = (opts.density ?? "compact") === "compact";
  const list = document.createElement("dl");
  list.className = "pl-health__list";
  for (const row of healthRows(collectPlaylistHealth(entry._id))) {
    const dt = document.createElement("dt");
    dt.textContent = translate(row.labelKey);
    const dd = document.createElement("dd");
    dd.textContent = row.value;
    dd.dataset.tone = row.tone;
    if (row.title) dd.title = row.title;
    if (row.wrap) dd.dataset.wrap = "";
    list.append(dt, dd);
  }
  const actions = document.createElement("div");
  actions.className = "pl-health__actions";
  const rerender = () => renderHealthPanel(panel, opts);
  const refresh = document.createElement("button");
  refresh.type = "button";
  refresh.className = "pl-health__btn pl-health__refresh";
  refresh.textContent = translate("settings.health.refresh");
  refresh.addEventListener("click", async (e) => {
    e.stopPropagation();
    refresh.disabled = true;
    try {
      const active = await getActiveEntry();
      if (active && active._id === entry._id) await refreshPlaylistHealth(entry._id, await loadCreds());
    } catch {
      // swallowed: the panel shows what there is
    } finally {
      refresh.disabled = false;
      rerender();
    }
  });
  actions.append(refresh);
  const diagnosable = entry.type === "xtream" || entry.type === "m3u";
  let region = panel.querySelector<HTMLElement>("[data-diagnostic-result]");
  if (diagnosable) {
    if (!region) {
      region = document.createElement("div");
      region.dataset.diagnosticResult = "";
      region.setAttribute("role", "status");
      region.setAttribute("aria-live", "polite");
      region.setAttribute("aria-atomic", "false");
      region.hidden = true;
    }
    const diag = document.createElement("button");
    diag.type = "button";
    diag.className = "pl-health__btn pl-health__diagnostic";
    diag.textContent = translate("diagnostic.runFull");
    const r = region;
    diag.addEventListener("click", (e) => {
      e.stopPropagation();
      void runPanelDiagnostic(entry, diag, r, rerender);
    });
    actions.append(diag);
  }
  if (compact) {
    const { edit, exportBtn, remove } = rowActions(opts, false);
    const end = document.createElement("span");
    end.className = "pl-health__end";
    end.append(edit, exportBtn, remove);
    actions.append(end);
  }
  panel.replaceChildren(...[list, actions, ...(diagnosable && region ? [region] : [])]);
}

let panelSerial = 0;

export function createPlaylistRow(opts: PlaylistRowOptions): HTMLElement {
  ensureStyles();
  void loadGuideModule();
  const { entry, isActive } = opts;
  const full = opts.density === "full";
  const wrap = document.createElement("div");
  wrap.className = "pl-row-wrap";
  const row = document.createElement("div");
  row.className = "pl-row";
  row.dataset.active = String(isActive);
  row.dataset.density = full ? "full" : "compact";
  if (isActive) {
    const bar = document.createElement("span");
    bar.className = "pl-row__bar";
    bar.setAttribute("aria-hidden", "true");
    row.append(bar);
  }

  const select = document.createElement("button");
  select.type = "button";
  select.className = "pl-row__select";
  select.dataset.id = entry._id;
  const badge = typeBadge(entry.type);
  const emoji = typeof entry.emoji === "string" && entry.emoji.trim() ? `<span class="pl-row__emoji">${escapeHtml(entry.emoji.trim())}</span>` : "";
  // An address with a user name, password or token in it shows them masked, as the log does, until revealed.
  const address = full ? secondLine(entry) : "";
  const masked = redact(address);
  const sub = address ? `<span class="pl-row__sub">${escapeHtml(revealedAddresses.has(entry._id) ? address : masked)}</span>` : "";
  const newest = getNewestCacheTime(entry._id);
  const age = newest
    ? escapeHtml(translate("playlist.updatedAgo", { age: formatAgo(newest) ?? "" }))
    : `<em>${escapeHtml(translate("playlist.notLoadedYet"))}</em>`;
  select.innerHTML =
    `<span class="pl-row__badge" data-accent="${badge.accent}">${badge.text}</span>${emoji}` +
    `<span class="pl-row__text"><span class="pl-row__title">${escapeHtml(entry.title)}</span>${sub}<span class="pl-row__age">${age}</span></span>` +
    (isActive ? `<span class="pl-row__check" aria-hidden="true">✓</span>` : "");
  select.addEventListener("click", async () => {
    await selectEntry(entry._id);
    await opts.onAfterSelect?.();
  });
  row.append(select);

  const panel = document.createElement("div");
  panel.className = "pl-health";
  panel.id = `playlist-health-${entry._id}`;
  panel.setAttribute("role", "region");
  panel.setAttribute("aria-label", translate("playlist.healthAria", { title: entry.title }));
  panel.hidden = true;
  panel.dataset.serial = String(++panelSerial);

  const toggle = iconButton("pl-row__health", ICON_INFO, translate("playlist.healthToggle"), translate("playlist.healthAria", { title: entry.title }));
  toggle.setAttribute("aria-expanded", "false");
  toggle.setAttribute("aria-controls", panel.id);
  toggle.addEventListener("click", (e) => {
    e.stopPropagation();
    if (!panel.hidden) {
      panel.hidden = true;
      toggle.setAttribute("aria-expanded", "false");
      return;
    }
    panel.hidden = false;
    toggle.setAttribute("aria-expanded", "true");
    renderHealthPanel(panel, opts);
  });
  row.append(toggle);
  if (masked !== address) {
    // The sign-in details' icon; pressed while they show.
    const reveal = iconButton("pl-row__reveal", ICON_USER, "", "");
    const paint = (shown: boolean) => {
      const line = select.querySelector<HTMLElement>(".pl-row__sub");
      if (line) line.textContent = shown ? address : masked;
      const label = translate(shown ? "playlist.hideAddress" : "playlist.showAddress");
      reveal.setAttribute("aria-pressed", String(shown));
      reveal.title = label;
      reveal.setAttribute("aria-label", label);
    };
    paint(revealedAddresses.has(entry._id));
    reveal.addEventListener("click", (e) => {
      e.stopPropagation();
      const shown = !revealedAddresses.has(entry._id);
      if (shown) revealedAddresses.add(entry._id);
      else revealedAddresses.delete(entry._id);
      paint(shown);
    });
    row.append(reveal);
  }
  if (full) {
    const { edit, exportBtn, remove } = rowActions(opts, true);
    row.append(edit, exportBtn, remove);
  }
  wrap.append(row, panel);
  return wrap;
}
