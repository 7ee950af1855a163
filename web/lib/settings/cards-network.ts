// Network cards: User-Agent preset or custom string, request time-out,
// developer mode and its network log, the TheTVDB and TMDB switches and the
// TMDB key with its test.
import {
  DEV_MODE_EVENT,
  UA_PRESETS,
  getDevModeEnabled,
  getNetworkTimeoutSeconds,
  getTmdbApiKey,
  getTmdbEnabled,
  getTvdbEnabled,
  getUserAgent,
  setDevModeEnabled,
  setNetworkTimeoutSeconds,
  setTmdbApiKey,
  setTmdbEnabled,
  setTvdbEnabled,
  setUserAgent,
} from "../platform/app-settings";
import { writeClipboardText } from "../platform/clipboard";
import { hasHost } from "../platform/host";
import { LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { NET_LOG_CHANGED_EVENT, clearNetLog, getNetLogImages, getNetLogSnapshot, setNetLogImages, type NetLogEntry } from "../provider/net-log";
import { formatRelativeAge } from "../shell/playlist-rows";
import { testTmdbKey } from "../provider/tmdb";
import { toastSuccess, toastWarn } from "../kit/toast";
import { byId, flashCheckIcon, flashMessage, markSeg, onSegClick, setButtonBusy, show } from "./helpers";

/** Which preset and custom text a stored User-Agent opens with. */
export function uaFormState(stored: string): { preset: string; custom: string } {
  if (stored && !UA_PRESETS.some((p) => p.value === stored)) return { preset: "custom", custom: stored };
  return { preset: UA_PRESETS.find((p) => p.value === stored)?.id ?? "default", custom: "" };
}

/** The User-Agent Save stores: the custom text, else empty for "custom", else the preset's string. */
export function uaToSave(preset: string, custom: string): string {
  const c = custom.trim();
  if (c) return c;
  if (preset === "custom") return "";
  return UA_PRESETS.find((p) => p.id === preset)?.value ?? "";
}

export type Tone = "bad" | "warn" | "good" | "neutral";
export function netLogTone(e: Pick<NetLogEntry, "outcome" | "status">): Tone {
  const s = e.status;
  if (e.outcome === "error" || (typeof s === "number" && s >= 500)) return "bad";
  if (e.outcome === "aborted" || (typeof s === "number" && s >= 400)) return "warn";
  if (e.outcome === "ok" && typeof s === "number" && s >= 200 && s <= 299) return "good";
  return "neutral";
}

/** The rows shown for a kind filter: newest first, at most 100. */
export function netLogRows(entries: readonly NetLogEntry[], kind: string): NetLogEntry[] {
  return entries.filter((e) => kind === "all" || e.kind === kind).reverse().slice(0, 100);
}

function startUserAgent(): void {
  const select = byId<HTMLSelectElement>("ua-preset");
  const custom = byId<HTMLInputElement>("ua-custom");
  const save = byId<HTMLButtonElement>("ua-save");
  if (!select || !custom || !save) return;
  const opt = select.querySelector<HTMLOptionElement>('option[value="custom"]');
  if (opt) opt.textContent = "Custom";
  const state = uaFormState(getUserAgent());
  select.value = state.preset;
  custom.value = state.custom;
  save.addEventListener("click", () => {
    setUserAgent(uaToSave(select.value, custom.value));
    flashMessage(byId("ua-msg"), hasHost() ? "Saved. Reload pages to apply." : "Saved. Active in the desktop build only.");
    flashCheckIcon(save);
  });
}

let netLogFrame = false;

function renderNetLog(): void {
  const card = byId<HTMLDetailsElement>("card-net-log");
  const list = byId("net-log-rows");
  const count = byId("net-log-count");
  if (!card || !list || !count || card.classList.contains("hidden")) return;
  const snap = getNetLogSnapshot();
  let line = translate("settings.netLog.count", { count: snap.entries.length, capacity: snap.capacity });
  if (snap.dropped > 0) line += ` ${translate("settings.netLog.droppedCount", { count: snap.dropped })}`;
  count.textContent = line;
  if (!card.open) return;
  const kind = byId<HTMLSelectElement>("net-log-kind-filter")?.value ?? "all";
  const rows = netLogRows(snap.entries, kind);
  if (!rows.length) {
    const li = document.createElement("li");
    li.textContent = translate("settings.netLog.empty");
    list.replaceChildren(li);
    return;
  }
  list.replaceChildren(
    ...rows.map((e) => {
      const li = document.createElement("li");
      const head = document.createElement("div");
      head.className = "flex flex-wrap items-center gap-2";
      const part = (text: string, cls = "") => {
        const s = document.createElement("span");
        s.textContent = text;
        if (cls) s.className = cls;
        return s;
      };
      const status = part(e.status !== null ? String(e.status) : e.outcome.toUpperCase(), "font-semibold");
      status.setAttribute("data-tone", netLogTone(e));
      head.append(
        part(formatRelativeAge(e.startedAt), "text-fg-3"),
        part(e.method, "font-medium"),
        status,
        part(`${Math.round(e.durationMs)}ms`, "text-fg-3"),
        part(e.kind, "settings-chip"),
        part(e.transport, "settings-chip"),
      );
      const url = document.createElement("div");
      url.className = "netlog-url";
      url.textContent = e.url;
      li.append(head, url);
      if (e.error) {
        const err = part(e.error);
        err.setAttribute("data-tone", "bad");
        li.append(err);
      }
      return li;
    }),
  );
}

function scheduleNetLog(): void {
  if (netLogFrame) return;
  netLogFrame = true;
  requestAnimationFrame(() => {
    netLogFrame = false;
    renderNetLog();
  });
}

function refreshDevMode(): void {
  const on = getDevModeEnabled();
  markSeg("settings-dev-mode", "data-dev", (v) => v === (on ? "on" : "off"), "aria-checked");
  show(byId("card-net-log"), on);
  renderNetLog();
}

function startNetLog(): void {
  const card = byId<HTMLDetailsElement>("card-net-log");
  if (!card) return;
  card.addEventListener("toggle", renderNetLog);
  byId("net-log-kind-filter")?.addEventListener("change", renderNetLog);
  const images = byId<HTMLInputElement>("net-log-include-images");
  if (images) {
    images.checked = getNetLogImages();
    images.addEventListener("change", () => {
      setNetLogImages(images.checked);
      renderNetLog();
    });
  }
  byId("net-log-clear")?.addEventListener("click", () => {
    clearNetLog();
    renderNetLog();
    flashMessage(byId("net-log-msg"), translate("settings.netLog.cleared"));
  });
  const copy = byId<HTMLButtonElement>("net-log-copy");
  copy?.addEventListener("click", async () => {
    try {
      await writeClipboardText(JSON.stringify(getNetLogSnapshot(), null, 2));
      toastSuccess(translate("settings.netLog.copied"));
      flashCheckIcon(copy);
    } catch (e) {
      logger.warn("[settings] network log copy failed:", e);
      toastWarn(translate("toast.copyError"), { duration: 2800 });
    }
  });
  document.addEventListener(NET_LOG_CHANGED_EVENT, scheduleNetLog);
  document.addEventListener(LOCALE_CHANGED_EVENT, renderNetLog);
}

function startTmdbKey(): void {
  const field = byId<HTMLInputElement>("settings-tmdb-key");
  const test = byId<HTMLButtonElement>("settings-tmdb-test");
  const reveal = byId<HTMLButtonElement>("settings-tmdb-reveal");
  if (!field || !test) return;
  field.value = getTmdbApiKey();
  const evalTest = () => {
    test.disabled = field.value.trim() === "";
  };
  evalTest();
  let timer: ReturnType<typeof setTimeout> | undefined;
  field.addEventListener("input", () => {
    evalTest();
    clearTimeout(timer);
    timer = setTimeout(() => setTmdbApiKey(field.value), 350);
  });
  field.addEventListener("blur", () => {
    clearTimeout(timer);
    if (field.value !== getTmdbApiKey()) setTmdbApiKey(field.value);
  });
  const markReveal = () => {
    const shown = field.type === "text";
    reveal?.setAttribute("aria-label", translate(shown ? "settings.tmdb.conceal" : "settings.tmdb.reveal"));
    reveal?.querySelector('[data-tmdb-reveal-icon="show"]')?.classList.toggle("hidden", shown);
    reveal?.querySelector('[data-tmdb-reveal-icon="hide"]')?.classList.toggle("hidden", !shown);
  };
  markReveal();
  reveal?.addEventListener("click", () => {
    field.type = field.type === "password" ? "text" : "password";
    markReveal();
  });
  test.addEventListener("click", async () => {
    const key = (field.value.trim() || getTmdbApiKey()).trim();
    setButtonBusy(test, true);
    const msg = byId("settings-tmdb-msg");
    try {
      const r = await testTmdbKey(key);
      if (r.ok) {
        flashMessage(msg, translate("settings.tmdb.testOk"));
        flashCheckIcon(test);
      } else if (r.status === 401 || r.status === 403 || r.status === 404) {
        flashMessage(msg, translate("settings.tmdb.testFail"));
      } else flashMessage(msg, translate("settings.tmdb.testNetwork"));
    } catch {
      flashMessage(msg, translate("settings.tmdb.testNetwork"));
    } finally {
      setButtonBusy(test, false);
      evalTest();
    }
  });
}

export function startNetworkCards(): void {
  startUserAgent();
  const markTimeout = () => {
    const s = getNetworkTimeoutSeconds();
    markSeg("settings-network-timeout", "data-timeout", (v) => Number(v) === s, "aria-checked");
  };
  markTimeout();
  onSegClick("settings-network-timeout", "net-timeout-btn", "data-timeout", (v) => {
    setNetworkTimeoutSeconds(Number(v));
    markTimeout();
  });
  startNetLog();
  refreshDevMode();
  onSegClick("settings-dev-mode", "dev-mode-btn", "data-dev", (v) => {
    setDevModeEnabled(v === "on");
    refreshDevMode();
  });
  document.addEventListener(DEV_MODE_EVENT, refreshDevMode);

  const markMeta = () => {
    markSeg("settings-tvdb-enabled", "data-tvdb", (v) => v === (getTvdbEnabled() ? "on" : "off"));
    markSeg("settings-tmdb-enabled", "data-tmdb", (v) => v === (getTmdbEnabled() ? "on" : "off"));
  };
  markMeta();
  onSegClick("settings-tvdb-enabled", "tvdb-enabled-btn", "data-tvdb", (v) => {
    setTvdbEnabled(v === "on");
    markMeta();
  });
  onSegClick("settings-tmdb-enabled", "tmdb-enabled-btn", "data-tmdb", (v) => {
    setTmdbEnabled(v === "on");
    markMeta();
  });
  startTmdbKey();
}
