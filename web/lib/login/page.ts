// The sign-in page: tabs, paste detection, backup domains, guide sources, the
// local file pick, connection tests, the diagnostic and saving the playlist.
// Form rules live in ./form; this module wires them to the markup of
// pages/login.astro.

import { sanitizeLiveContainer, type LiveContainer, type PlaylistEntry, type PlaylistMirror } from "../data/creds";
import {
  addEntry,
  getEntries,
  LOCAL_M3U_SCHEME,
  parseXtreamUrl,
  readLocalM3UContent,
  resolveM3UScheme,
  resolveServerScheme,
  updateEntry,
  type SchemeResolution,
} from "../data/creds";
import { dialogOpenFile, fsReadFile, fsStat, hasHost } from "../platform/host";
import { applyTranslations, getLocale, initI18n, LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { looksLikeHlsPlaylist, parseM3U } from "../provider/m3u-parser";
import { decodePlaylistBytes } from "../platform/playlist-text";
import { loadOptionalModule } from "../platform/optional-modules";
import { getSpatialNavigation } from "../kit/spatial-navigation";
import { isSnifferSupported } from "../data/stream-sniffer";
import { testEpgSource as localEpgTest } from "./epg-source-test";
import {
  backupCandidates,
  bestAnswerIndex,
  checkLocalText,
  epgSettingsChanged,
  fileNameOfPath,
  formatCount,
  liveEpgStatusLines,
  LOCAL_MAX_BYTES,
  localEntry,
  m3uEntry,
  shouldSwitchToTs,
  testAnswerMessage,
  titleFromFileName,
  toneOfStatus,
  validateEpg,
  xtreamEntry,
  type CommonFields,
  type MirrorRowValue,
  type Tone,
} from "./form";

type TabType = "xtream" | "m3u" | "local-m3u";

/** The public demo playlist; a setting of the build. */
export const DEMO_PLAYLIST_URL: string =
  (import.meta.env?.PUBLIC_XT_DEMO_PLAYLIST_URL as string | undefined) || "https://iptv-org.github.io/iptv/index.m3u";

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

interface PageState {
  type: TabType;
  editing: PlaylistEntry | null;
  file: { name: string; text: string } | null;
  containerTouched: boolean;
  epgTest: AbortController | null;
}

const state: PageState = { type: "xtream", editing: null, file: null, containerTouched: false, epgTest: null };

// ---- status lines ----

function setStatus(el: HTMLElement, text: string, tone: Tone): void {
  const wasHidden = el.hidden;
  el.textContent = text;
  el.dataset.tone = tone;
  el.removeAttribute("data-celebrate");
  el.hidden = false;
  if (wasHidden) {
    el.dataset.enter = "true";
    el.addEventListener("animationend", () => el.removeAttribute("data-enter"), { once: true });
  }
}

function clearStatus(el: HTMLElement): void {
  el.hidden = true;
  el.textContent = "";
  el.removeAttribute("data-tone");
  el.removeAttribute("data-celebrate");
}

const status = (text: string, tone: Tone) => setStatus($("status"), text, tone);

function setLine(el: Element | null, text: string, tone?: string): void {
  if (!el) return;
  el.textContent = text;
  if (tone) (el as HTMLElement).dataset.tone = tone;
  else (el as HTMLElement).removeAttribute("data-tone");
}

async function busy<T>(button: HTMLButtonElement, work: () => Promise<T>): Promise<T> {
  button.disabled = true;
  try {
    return await work();
  } finally {
    button.disabled = false;
  }
}

// ---- tabs ----

const TAB_IDS: Record<TabType, string> = { xtream: "tab-xtream", m3u: "tab-m3u", "local-m3u": "tab-local" };

function hideDiagnostic(): void {
  const result = $("diagnostic-result");
  result.hidden = true;
  result.replaceChildren();
}

function switchTab(type: TabType): void {
  const changed = type !== state.type;
  state.type = type;
  for (const section of document.querySelectorAll<HTMLElement>(".login-section")) {
    const shown = section.dataset.section === type;
    section.hidden = !shown;
    if (shown && changed) {
      section.dataset.fade = "true";
      section.addEventListener("animationend", () => section.removeAttribute("data-fade"), { once: true });
    }
  }
  for (const [t, id] of Object.entries(TAB_IDS)) $(id).setAttribute("aria-selected", String(t === type));
  $("epgDisableProviderRow").hidden = type !== "xtream";
  $("testBtn").hidden = type === "local-m3u";
  clearStatus($("status"));
  hideDiagnostic();
  $("diagnostic-affordance").hidden = true;
}

// ---- rows ----

function registerFocus(): void {
  try {
    getSpatialNavigation()?.makeFocusable();
  } catch {
    // focus navigation is optional on the desktop
  }
}

function addMirrorRow(value: Partial<MirrorRowValue> = {}, focus = true): HTMLElement {
  const tpl = $("mirror-row-template") as HTMLTemplateElement;
  const row = (tpl.content.firstElementChild as HTMLElement).cloneNode(true) as HTMLElement;
  applyTranslations(row);
  const server = row.querySelector<HTMLInputElement>(".mirror-server")!;
  const user = row.querySelector<HTMLInputElement>(".mirror-user")!;
  const pass = row.querySelector<HTMLInputElement>(".mirror-pass")!;
  server.value = value.serverUrl ?? "";
  user.value = value.username ?? "";
  pass.value = value.password ?? "";
  server.addEventListener("input", () => {
    const hit = parseXtreamUrl(server.value);
    if (!hit) return;
    server.value = hit.serverUrl;
    if (!user.value) user.value = hit.username;
    if (!pass.value) pass.value = hit.password;
  });
  row.querySelector("[data-remove]")!.addEventListener("click", () => row.remove());
  $("mirrorsList").append(row);
  registerFocus();
  if (focus) server.focus();
  return row;
}

function mirrorRows(): { row: HTMLElement; value: MirrorRowValue }[] {
  return [...$("mirrorsList").querySelectorAll<HTMLElement>(".mirror-row")].map((row) => ({
    row,
    value: {
      serverUrl: row.querySelector<HTMLInputElement>(".mirror-server")!.value,
      username: row.querySelector<HTMLInputElement>(".mirror-user")!.value,
      password: row.querySelector<HTMLInputElement>(".mirror-pass")!.value,
    },
  }));
}

function addEpgRow(value = "", focus = true): HTMLElement {
  const tpl = $("epg-row-template") as HTMLTemplateElement;
  const row = (tpl.content.firstElementChild as HTMLElement).cloneNode(true) as HTMLElement;
  applyTranslations(row);
  const input = row.querySelector<HTMLInputElement>(".epg-additional")!;
  input.value = value;
  input.addEventListener("blur", () => validateEpgFields());
  row.querySelector("[data-remove]")!.addEventListener("click", () => {
    row.remove();
    validateEpgFields();
  });
  $("epgAdditionalList").append(row);
  registerFocus();
  if (focus) input.focus();
  return row;
}

function epgRows(): HTMLElement[] {
  return [...$("epgAdditionalList").querySelectorAll<HTMLElement>(".epg-row")];
}

const epgRowInput = (row: HTMLElement) => row.querySelector<HTMLInputElement>(".epg-additional")!;
const epgRowStatus = (row: HTMLElement) => row.querySelector<HTMLElement>(".epg-row-status");

// ---- guide sources ----

function validateEpgFields(): boolean {
  const primary = $<HTMLInputElement>("epgPrimary").value;
  const rows = epgRows();
  setLine($("epgPrimaryStatus"), "");
  const check = validateEpg(primary, rows.map((r) => epgRowInput(r).value));
  if (check.primaryInvalid) {
    setLine($("epgPrimaryStatus"), translate("login.epg.invalidUrl"), "error");
    return false;
  }
  rows.forEach((row, i) => {
    const c = check.rows[i]!;
    setLine(epgRowStatus(row), c.key ? translate(c.key) : "", c.tone ?? undefined);
  });
  return check.ok;
}

function epgFields(): CommonFields["epg"] {
  return {
    epgUrl: $<HTMLInputElement>("epgPrimary").value.trim(),
    additionalEpgUrls: epgRows()
      .map((r) => epgRowInput(r).value.trim())
      .filter(Boolean),
    disableProviderEpg: state.type === "xtream" && $<HTMLInputElement>("epgDisableProvider").checked,
  };
}

async function runEpgTest(): Promise<void> {
  const panel = $("epgTestStatus");
  const button = $<HTMLButtonElement>("epgTestBtn");
  if (!validateEpgFields()) {
    setStatus(panel, translate("login.epg.invalidUrl"), "error");
    return;
  }
  const sources: { url: string; line: HTMLElement | null }[] = [];
  const primary = $<HTMLInputElement>("epgPrimary").value.trim();
  if (primary) sources.push({ url: primary, line: $("epgPrimaryStatus") });
  for (const row of epgRows()) {
    const url = epgRowInput(row).value.trim();
    if (url) sources.push({ url, line: epgRowStatus(row) });
  }
  if (!sources.length) {
    setStatus(panel, translate("login.epg.testNoSources"), "warning");
    return;
  }
  state.epgTest?.abort();
  const test = new AbortController();
  state.epgTest = test;
  const locale = getLocale();
  button.disabled = true;
  button.textContent = translate("login.epg.testButtonBusy");
  setStatus(panel, translate("login.epg.testing", { count: formatCount(sources.length, locale) }), "neutral");
  for (const s of sources) setLine(s.line, translate("login.epg.sourceFetching"));
  const epg = await loadOptionalModule<{ testEpgSource?: typeof localEpgTest }>("epg-data");
  const testEpgSource = epg?.testEpgSource ?? localEpgTest;
  let ok = 0;
  await Promise.all(
    sources.map(async (s) => {
      let text: string;
      let tone: string;
      try {
        const r = (await testEpgSource(s.url, { signal: test.signal })) as { ok: boolean; count?: number; error?: string };
        if (!r.ok) throw new Error(r.error || "Unknown error");
        text = translate("login.epg.sourceStatusOk", { count: formatCount(r.count ?? 0, locale) });
        tone = "good";
        ok++;
      } catch (e) {
        text = translate("login.epg.sourceStatusError", { error: (e instanceof Error && e.message) || "Unknown error" });
        tone = "error";
      }
      if (!test.signal.aborted) setLine(s.line, text, tone);
    }),
  );
  if (test.signal.aborted) return;
  state.epgTest = null;
  button.disabled = false;
  button.textContent = translate("login.epg.testButton");
  const total = sources.length;
  const tone: Tone = ok === total ? "good" : ok === 0 ? "error" : "warning";
  setStatus(panel, translate("login.epg.testDone", { ok: formatCount(ok, locale), total: formatCount(total, locale) }), tone);
  if (ok === total) panel.dataset.celebrate = "true";
}

/**
 * While a playlist is edited, the guide layer's reports on its sources fill the
 * status lines of the guide fields that still hold those addresses.
 */
async function followGuideStatus(playlistId: string): Promise<void> {
  const epg = await loadOptionalModule<{ EPG_SOURCE_STATUS_EVENT?: string }>("epg-data");
  const event = epg?.EPG_SOURCE_STATUS_EVENT;
  if (!event) return;
  document.addEventListener(event, (e) => {
    const detail = (e as CustomEvent<{ playlistId?: unknown; sources?: unknown } | null>).detail;
    if (!detail || detail.playlistId !== playlistId || state.editing?._id !== playlistId) return;
    const rows = epgRows();
    const lines = liveEpgStatusLines(
      detail.sources,
      $<HTMLInputElement>("epgPrimary").value,
      rows.map((r) => epgRowInput(r).value),
      getLocale(),
    );
    setLine($("epgPrimaryStatus"), lines.primary.text, lines.primary.tone ?? undefined);
    rows.forEach((row, i) => setLine(epgRowStatus(row), lines.rows[i]!.text, lines.rows[i]!.tone ?? undefined));
  });
}

// ---- Xtream and playlist address tests ----

interface XtreamRun {
  primary: SchemeResolution;
  backups: { resolution: SchemeResolution; candidate: PlaylistMirror }[];
}

async function resolveSafely(input: { serverUrl: string; username: string; password: string }): Promise<SchemeResolution> {
  try {
    return await resolveServerScheme(input);
  } catch {
    return { serverUrl: input.serverUrl, scheme: "http", swapped: false, originalScheme: null, test: { status: "unavailable", reason: "unknown" } };
  }
}

/** Resolves the primary and every backup at once and writes the resolved addresses back. */
async function resolveXtream(serverUrl: string, username: string, password: string): Promise<XtreamRun> {
  const rows = mirrorRows();
  const candidates = backupCandidates(rows.map((r) => r.value), username, password);
  const [primary, ...backs] = await Promise.all([
    resolveSafely({ serverUrl, username, password }),
    ...candidates.map((c) => resolveSafely(c)),
  ]);
  const serverField = $<HTMLInputElement>("serverUrl");
  if (primary!.serverUrl && serverField.value !== primary!.serverUrl) serverField.value = primary!.serverUrl;
  // Backups map onto the rows with a server, in screen order.
  const withServer = rows.filter((r) => r.value.serverUrl.trim());
  let k = 0;
  const backups: XtreamRun["backups"] = [];
  for (const r of withServer) {
    const v = r.value;
    const user = v.username.trim() || username.trim();
    const pass = v.password.trim() || password.trim();
    if (!user || !pass) continue;
    const res = backs[k]!;
    const cand = candidates[k]!;
    k++;
    const input = r.row.querySelector<HTMLInputElement>(".mirror-server")!;
    if (res.serverUrl && input.value !== res.serverUrl) input.value = res.serverUrl;
    backups.push({ resolution: res, candidate: { ...cand, serverUrl: res.serverUrl || cand.serverUrl } });
  }
  return { primary: primary!, backups };
}

function applyContainerSwitch(res: SchemeResolution): boolean {
  const select = $<HTMLSelectElement>("liveContainer");
  if (!shouldSwitchToTs(state.containerTouched, res.test.allowedOutputFormats, select.value)) return false;
  select.value = "ts";
  ($("xtream-advanced") as HTMLDetailsElement).open = true;
  return true;
}

async function testXtream(): Promise<void> {
  const serverUrl = $<HTMLInputElement>("serverUrl").value.trim();
  const username = $<HTMLInputElement>("username").value.trim();
  const password = $<HTMLInputElement>("password").value.trim();
  if (!serverUrl || !username || !password) {
    status(translate("login.status.fillFields"), "error");
    return;
  }
  status(translate("login.status.testing"), "neutral");
  const run = await resolveXtream(serverUrl, username, password);
  const switched = applyContainerSwitch(run.primary);
  const locale = getLocale();
  const all = [run.primary, ...run.backups.map((b) => b.resolution)];
  let text: string;
  let tone: Tone;
  if (all.length === 1) {
    text = testAnswerMessage("xtream", run.primary, locale);
    tone = toneOfStatus(run.primary.test.status);
  } else {
    tone = toneOfStatus(all[bestAnswerIndex(all.map((r) => r.test))]!.test.status);
    text = all
      .map((r, i) => {
        const label = i === 0 ? translate("login.mirrors.primaryLabel") : translate("login.mirrors.candidateLabel", { n: i });
        return `${label}: ${testAnswerMessage("xtream", r, locale)}`;
      })
      .join("\n");
  }
  if (switched) text += "\n" + translate("login.status.liveContainerAuto");
  status(text, tone);
}

async function resolvePlaylistUrl(url: string): Promise<SchemeResolution> {
  let res: SchemeResolution;
  try {
    res = await resolveM3UScheme(url);
  } catch {
    res = { url, scheme: "http", swapped: false, originalScheme: null, test: { status: "unavailable", reason: "unknown" } };
  }
  const field = $<HTMLInputElement>("m3uUrl");
  if (res.url && field.value !== res.url) field.value = res.url;
  return res;
}

async function testPlaylist(): Promise<void> {
  const url = $<HTMLInputElement>("m3uUrl").value.trim();
  if (!url) {
    status(translate("login.status.enterM3uUrl"), "error");
    return;
  }
  status(translate("login.status.fetching"), "neutral");
  const res = await resolvePlaylistUrl(url);
  status(testAnswerMessage("m3u", res, getLocale()), toneOfStatus(res.test.status));
}

async function runTest(): Promise<void> {
  if (state.type === "xtream") await testXtream();
  else if (state.type === "m3u") await testPlaylist();
  else return;
  $("diagnostic-affordance").hidden = false;
}

// ---- diagnostic ----

async function runDiagnostic(): Promise<void> {
  const panel = $("diagnostic-result");
  panel.hidden = false;
  panel.textContent = translate("diagnostic.running");
  try {
    const d = await import("../data/diagnostic");
    const onProgress = (steps: import("../data/diagnostic").DiagnosticStep[]) =>
      d.renderDiagnosticInto(panel, { steps, verdict: "running", verdictMessage: translate("diagnostic.running") });
    const result =
      state.type === "xtream"
        ? await d.runXtreamDiagnostic(
            {
              serverUrl: $<HTMLInputElement>("serverUrl").value.trim(),
              username: $<HTMLInputElement>("username").value.trim(),
              password: $<HTMLInputElement>("password").value.trim(),
            },
            { onProgress },
          )
        : await d.runM3UDiagnostic($<HTMLInputElement>("m3uUrl").value.trim(), { onProgress });
    d.renderDiagnosticInto(panel, result);
  } catch (e) {
    panel.textContent = e instanceof Error ? e.message : String(e);
  }
}

// ---- local file ----

function showPickedName(): void {
  const line = $("localFileName");
  if (state.file) {
    line.removeAttribute("data-i18n");
    line.textContent = state.file.name;
    line.dataset.picked = "true";
  } else {
    line.setAttribute("data-i18n", "login.field.localFile.none");
    line.textContent = translate("login.field.localFile.none");
    line.removeAttribute("data-picked");
  }
}

function tooLarge(size: number): void {
  status(translate("login.status.localTooLarge", { size: formatCount(size, getLocale()) }), "error");
}

/** Takes a picked text as the playlist, or refuses it with the reason. */
function acceptLocalText(name: string, text: string): void {
  const verdict = checkLocalText(text, looksLikeHlsPlaylist);
  if (!verdict.ok) {
    state.file = null;
    showPickedName();
    if (verdict.key === "login.status.localTooLarge") tooLarge(verdict.size ?? text.length);
    else status(translate(verdict.key), "error");
    return;
  }
  state.file = { name, text };
  showPickedName();
  const title = $<HTMLInputElement>("title");
  if (!title.value.trim()) title.value = titleFromFileName(name);
  const count = parseM3U(text).entries.length;
  const head = translate("login.status.playlistOk");
  status(
    count > 0 ? head + translate("login.status.playlistEntries", { count: formatCount(count, getLocale()) }) : head + ".",
    "good",
  );
}

/** The host's dialog: a picked file, "refused" when it was too large, or null for none. */
async function pickWithHostDialog(): Promise<{ name: string; text: string } | "refused" | null> {
  const path = await dialogOpenFile({ filters: [{ name: "M3U playlist", extensions: ["m3u", "m3u8"] }] });
  if (!path) return null;
  try {
    const info = await fsStat(path);
    if (typeof info?.size === "number" && info.size > LOCAL_MAX_BYTES) {
      tooLarge(info.size);
      return "refused";
    }
  } catch {
    // a failing size query is ignored; the text length is checked after reading
  }
  const text = decodePlaylistBytes(await fsReadFile(path));
  return { name: fileNameOfPath(path), text };
}

async function pickLocalFile(): Promise<void> {
  clearStatus($("status"));
  if (hasHost()) {
    let picked: Awaited<ReturnType<typeof pickWithHostDialog>> = null;
    let failed = false;
    try {
      picked = await pickWithHostDialog();
    } catch (e) {
      failed = true;
      logger.warn("[xt:login] file dialog failed:", e instanceof Error ? e.message : String(e));
    }
    if (picked === "refused") return;
    if (picked) return acceptLocalText(picked.name, picked.text);
    if (!failed) return;
  }
  const input = $<HTMLInputElement>("localFileInput");
  input.value = "";
  input.click();
}

async function onFileInputChange(): Promise<void> {
  const input = $<HTMLInputElement>("localFileInput");
  const file = input.files?.[0];
  if (!file) return;
  try {
    if (file.size > LOCAL_MAX_BYTES) return tooLarge(file.size);
    acceptLocalText(file.name, decodePlaylistBytes(await file.arrayBuffer()));
  } catch (e) {
    logger.warn("[xt:login] file read failed:", e instanceof Error ? e.message : String(e));
  } finally {
    input.value = "";
  }
}

// ---- save ----

function commonFields(): CommonFields {
  const accent = document.querySelector<HTMLInputElement>('input[name="playlistAccent"]:checked')?.value ?? "";
  return {
    title: $<HTMLInputElement>("title").value.trim(),
    emoji: $<HTMLInputElement>("playlistEmoji").value.trim(),
    accent,
    epg: epgFields(),
  };
}

async function buildEntry(): Promise<Partial<PlaylistEntry> | null> {
  const common = commonFields();
  if (state.type === "xtream") {
    const serverUrl = $<HTMLInputElement>("serverUrl").value.trim();
    const username = $<HTMLInputElement>("username").value.trim();
    const password = $<HTMLInputElement>("password").value.trim();
    if (!serverUrl || !username || !password) {
      status(translate("login.status.allRequired"), "error");
      return null;
    }
    status(translate("login.status.testing"), "neutral");
    const run = await resolveXtream(serverUrl, username, password);
    applyContainerSwitch(run.primary);
    const container = sanitizeLiveContainer($<HTMLSelectElement>("liveContainer").value) as LiveContainer;
    return xtreamEntry(common, run.primary.serverUrl || serverUrl, username, password, run.backups.map((b) => b.candidate), container);
  }
  if (state.type === "m3u") {
    const url = $<HTMLInputElement>("m3uUrl").value.trim();
    if (!url) {
      status(translate("login.status.enterM3uUrl"), "error");
      return null;
    }
    status(translate("login.status.fetching"), "neutral");
    const res = await resolvePlaylistUrl(url);
    return m3uEntry(common, res.url || url);
  }
  if (!state.file || !state.file.text) {
    status(translate("login.status.localPickFirst"), "error");
    return null;
  }
  return localEntry(common, state.file, parseM3U(state.file.text).epgUrls[0] ?? "");
}

async function afterLocalSave(id: string, text: string): Promise<void> {
  const urls = parseM3U(text).epgUrls;
  try {
    const catalog = (await import("../data/catalog")) as Record<string, unknown>;
    // Header guide addresses can carry credentials: the catalogue stores them as markers.
    const store = catalog.storeM3UEpgUrls as ((id: string, urls: readonly string[]) => Promise<void>) | undefined;
    if (urls.length && typeof store === "function") await store(id, urls);
    const warm = catalog.warmupActive as ((id: string, o: { force: boolean }) => Promise<unknown>) | undefined;
    if (typeof warm === "function") await warm(id, { force: true });
  } catch (e) {
    logger.warn("[xt:login] post-save warmup failed:", e instanceof Error ? e.message : String(e));
  }
}

async function save(event: SubmitEvent): Promise<void> {
  event.preventDefault();
  const button = $<HTMLButtonElement>("saveBtn");
  if (button.disabled) return;
  await busy(button, async () => {
    if (!validateEpgFields()) {
      ($("epg-sources") as HTMLDetailsElement).open = true;
      status(translate("login.epg.invalidUrl"), "error");
      return;
    }
    const editing = state.editing;
    const entry = await buildEntry();
    if (!entry) return;
    try {
      let id: string;
      let guideChanged = true;
      if (editing) {
        guideChanged = epgSettingsChanged(editing, epgFields());
        await updateEntry(editing._id, entry);
        id = editing._id;
      } else {
        id = (await addEntry(entry))._id;
      }
      if (entry.type === "local-m3u" && state.file) await afterLocalSave(id, state.file.text);
      if (guideChanged) await forgetGuide(id);
      location.href = editing ? "/" : "/livetv";
    } catch (e) {
      logger.error("[xt:login] save failed:", e instanceof Error ? e.message : String(e));
      status(translate("login.error.localSaveFailed"), "error");
    }
  });
}

/** Drops the playlist's loaded guide so its new sources are read. */
async function forgetGuide(id: string): Promise<void> {
  const epg = await loadOptionalModule<{ invalidateEpgPlaylist?: (id: string) => unknown }>("epg-data");
  try {
    await epg?.invalidateEpgPlaylist?.(id);
  } catch (e) {
    logger.warn("[xt:login] guide invalidation failed:", e instanceof Error ? e.message : String(e));
  }
}

// ---- start-up ----

function fillCommon(entry: PlaylistEntry): void {
  $<HTMLInputElement>("title").value = entry.title ?? "";
  $<HTMLInputElement>("playlistEmoji").value = entry.emoji ?? "";
  const accent = typeof entry.accent === "string" ? entry.accent : "";
  const radio =
    document.querySelector<HTMLInputElement>(`input[name="playlistAccent"][value="${CSS.escape(accent)}"]`) ??
    document.querySelector<HTMLInputElement>('input[name="playlistAccent"][value=""]');
  if (radio) radio.checked = true;
  $<HTMLInputElement>("epgPrimary").value = entry.epgUrl ?? "";
  for (const url of Array.isArray(entry.additionalEpgUrls) ? entry.additionalEpgUrls : []) addEpgRow(url, false);
  $<HTMLInputElement>("epgDisableProvider").checked = entry.disableProviderEpg === true;
  if (entry.epgUrl || entry.additionalEpgUrls?.length || entry.disableProviderEpg) ($("epg-sources") as HTMLDetailsElement).open = true;
}

function setHeading(titleKey: string, subtitle: { key: string; vars?: Record<string, unknown> }): void {
  const title = $("page-title");
  title.setAttribute("data-i18n", titleKey);
  title.textContent = translate(titleKey);
  const sub = $("page-subtitle");
  sub.removeAttribute("data-i18n");
  sub.dataset.key = subtitle.key;
  sub.textContent = translate(subtitle.key, subtitle.vars);
  document.title = `${translate(titleKey)} · Tolva IPTV`;
}

async function startEdit(entry: PlaylistEntry): Promise<void> {
  state.editing = entry;
  const type: TabType = entry.type === "xtream" || entry.type === "m3u" ? entry.type : "local-m3u";
  setHeading("login.title.edit", { key: "login.subtitle.edit", vars: { title: entry.title } });
  const save = $("saveBtn");
  save.setAttribute("data-i18n", "login.action.saveEdit");
  save.textContent = translate("login.action.saveEdit");
  for (const [t, id] of Object.entries(TAB_IDS)) ($(id) as HTMLButtonElement).disabled = t !== type;
  switchTab(type);
  fillCommon(entry);
  void followGuideStatus(entry._id);
  if (type === "xtream") {
    $<HTMLInputElement>("serverUrl").value = entry.serverUrl ?? "";
    $<HTMLInputElement>("username").value = entry.username ?? "";
    $<HTMLInputElement>("password").value = entry.password ?? "";
    const mirrors = Array.isArray(entry.mirrors) ? entry.mirrors : [];
    for (const m of mirrors) addMirrorRow(m, false);
    if (mirrors.length) ($("mirrors-section") as HTMLDetailsElement).open = true;
    const ts = entry.liveContainer === "ts";
    $<HTMLSelectElement>("liveContainer").value = ts ? "ts" : "m3u8";
    if (ts) ($("xtream-advanced") as HTMLDetailsElement).open = true;
  } else if (type === "m3u") {
    $<HTMLInputElement>("m3uUrl").value = entry.url ?? "";
  } else {
    let text = "";
    try {
      text = await readLocalM3UContent(LOCAL_M3U_SCHEME + entry._id);
    } catch {
      text = "";
    }
    const name = entry.sourceName || entry.title || "";
    state.file = name ? { name, text } : null;
    showPickedName();
  }
}

function startDemo(): void {
  setHeading("login.title.demo", { key: "login.subtitle.demo" });
  switchTab("m3u");
  $<HTMLInputElement>("title").value = translate("login.demo.title");
  $<HTMLInputElement>("m3uUrl").value = DEMO_PLAYLIST_URL;
  status(translate("login.status.demoPrefilled"), "info");
}

function wire(): void {
  for (const [t, id] of Object.entries(TAB_IDS)) {
    $(id).addEventListener("click", () => {
      if (state.editing) return;
      switchTab(t as TabType);
    });
  }
  const serverField = $<HTMLInputElement>("serverUrl");
  serverField.addEventListener("input", () => {
    const hit = parseXtreamUrl(serverField.value);
    if (hit) {
      serverField.value = hit.serverUrl;
      const user = $<HTMLInputElement>("username");
      const pass = $<HTMLInputElement>("password");
      if (!user.value) user.value = hit.username;
      if (!pass.value) pass.value = hit.password;
      status(translate("login.status.credentialsExtracted"), "info");
    }
  });
  for (const id of ["serverUrl", "username", "password", "m3uUrl"]) $(id).addEventListener("input", hideDiagnostic);
  $<HTMLSelectElement>("liveContainer").addEventListener("change", () => (state.containerTouched = true));
  $("mirrorsAddBtn").addEventListener("click", () => addMirrorRow());
  $("epgAddBtn").addEventListener("click", () => addEpgRow());
  $("epgPrimary").addEventListener("blur", () => validateEpgFields());
  const epgTest = $<HTMLButtonElement>("epgTestBtn");
  epgTest.addEventListener("click", () => void runEpgTest());
  const test = $<HTMLButtonElement>("testBtn");
  test.addEventListener("click", () => void busy(test, runTest));
  const pick = $<HTMLButtonElement>("localPickBtn");
  pick.addEventListener("click", () => void busy(pick, pickLocalFile));
  $("localFileInput").addEventListener("change", () => void onFileInputChange());
  const diag = $<HTMLButtonElement>("diagnostic-run-btn");
  diag.addEventListener("click", () => void busy(diag, runDiagnostic));
  $("playlist-form").addEventListener("submit", (e) => void save(e as SubmitEvent));
  // Streams found on a web page: only where the host has the page sniffer.
  const fromWebsite = $<HTMLButtonElement>("addFromWebsiteBtn");
  if (isSnifferSupported) {
    fromWebsite.hidden = false;
    fromWebsite.addEventListener("click", () => {
      void import("../shell/add-from-website-dialog")
        .then((m) => m.openAddFromWebsiteDialog())
        .catch((e: unknown) => logger.warn("[xt:login] the add-from-website dialog failed:", e));
    });
  }
  document.addEventListener(LOCALE_CHANGED_EVENT, () => {
    const sub = $("page-subtitle");
    if (sub.dataset.key) sub.textContent = translate(sub.dataset.key, state.editing ? { title: state.editing.title } : undefined);
    if (!state.file) showPickedName();
    validateEpgFields();
  });
}

export async function startLoginPage(): Promise<void> {
  try {
    await initI18n();
  } catch {
    // English stays
  }
  applyTranslations();
  wire();
  const query = new URLSearchParams(location.search);
  const editId = query.get("edit");
  let entry: PlaylistEntry | undefined;
  if (editId) {
    try {
      entry = (await getEntries()).find((e) => e && e._id === editId);
    } catch (e) {
      logger.warn("[xt:login] could not read the playlists:", e instanceof Error ? e.message : String(e));
    }
  }
  if (entry) await startEdit(entry);
  else if (query.get("demo") === "1") startDemo();
  else switchTab("xtream");
  document.documentElement.dataset.loginReady = "true";
}
