// About cards: the update card (in-app check and install through the host's
// updater or the command path, the feed check as fall-back, progress, restart
// and the download page) and the release notes.
import {
  getAutoUpdateEnabled,
  getSandboxKindSync,
  getUpdateChannel,
  setAutoUpdateEnabled,
  setUpdateChannel,
} from "../platform/app-settings";
import { fetchReleases, filterReleasesForChannel, renderMarkdown } from "../provider/changelog";
import { openExternal } from "../platform/external-link";
import { check as hostUpdaterCheck, hasHost, invoke, listen, type HostUpdate, type UpdaterProgressEvent } from "../platform/host";
import { getLocale, translate } from "../platform/i18n";
import { logger } from "../platform/log";
import {
  DOWNLOAD_PAGE_URL,
  STORE_UPDATES_URL,
  checkForUpdate,
  getAppVersion,
  isStoreBuild,
  isTransientUpdateError,
  resolveUpdateFeedUrl,
  withUpdateRetry,
} from "../platform/update-check";
import { formatBytes } from "../platform/format";
import { byId, errorText, show } from "./helpers";


export interface ProgressView {
  hidden: boolean;
  indeterminate: boolean;
  width: string;
  text: string;
  valueNow: number | null;
}

/** What the progress block shows for a percentage (null hides it, negative is indeterminate). */
export function progressView(percent: number | null, text?: string): ProgressView {
  if (percent === null || !Number.isFinite(percent)) return { hidden: true, indeterminate: false, width: "0%", text: "", valueNow: null };
  if (percent < 0) return { hidden: false, indeterminate: true, width: "40%", text: text ?? "", valueNow: null };
  const p = Math.max(0, Math.min(100, percent));
  return { hidden: false, indeterminate: false, width: `${p}%`, text: text ?? `${Math.round(p)}%`, valueNow: Math.round(p) };
}

interface CommandUpdate {
  version?: string;
  notes?: string | null;
  pubDate?: string | null;
}

type Found = { path: "plugin"; update: HostUpdate } | { path: "command"; update: CommandUpdate };

const localDate = (iso: string | null | undefined): string => {
  if (!iso) return "";
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleDateString(getLocale());
};

export function startAboutCards(): void {
  const section = byId("update-section");
  if (!section) return;
  const msg = byId("update-msg");
  const latest = byId("update-latest");
  const notes = byId("update-notes");
  const checkBtn = byId<HTMLButtonElement>("update-check");
  const installBtn = byId<HTMLButtonElement>("update-install");
  const installLabel = byId("update-install-label");
  const relaunchBtn = byId<HTMLButtonElement>("update-relaunch");
  const getBtn = byId<HTMLButtonElement>("update-get");
  const getLabel = byId("update-get-label");
  const github = byId<HTMLAnchorElement>("update-github");
  const degraded = byId("update-degraded");
  const wrap = byId("update-progress-wrap");
  const track = byId("update-progress-track");
  const bar = byId("update-progress-bar");
  const barText = byId("update-progress-text");

  const ua = navigator.userAgent;
  const windowsDesktop = hasHost() && ua.includes("Windows");
  const linuxDesktop = hasHost() && ua.includes("Linux") && !ua.includes("Android");
  const sandbox = linuxDesktop ? getSandboxKindSync() : null;
  let store = false;
  let inAppUsable = false;
  let found: Found | null = null;
  let getTarget = DOWNLOAD_PAGE_URL;
  const storeAnswer = isStoreBuild().then((s) => {
    store = s;
    inAppUsable = (windowsDesktop && !s) || (linuxDesktop && !sandbox);
    return s;
  });

  const setState = (s: string) => section.setAttribute("data-state", s);
  const setMsg = (t: string) => {
    if (msg) msg.textContent = t;
  };
  const setInstallLabel = (key: string) => {
    if (!installLabel) return;
    installLabel.setAttribute("data-i18n", key);
    installLabel.textContent = translate(key);
  };
  const setGithub = (href: string) => {
    if (!github) return;
    if (href) github.href = href;
    show(github, !!href);
  };
  const setNotes = (text: string | null | undefined) => {
    if (!notes) return;
    notes.textContent = text ?? "";
    show(notes, !!text);
  };

  let pending: ProgressView | null = null;
  let frame = 0;
  const paint = (v: ProgressView) => {
    show(wrap, !v.hidden);
    if (bar) {
      bar.classList.toggle("indeterminate", v.indeterminate);
      bar.style.width = v.width;
    }
    if (barText) barText.textContent = v.text;
    if (track) {
      if (v.valueNow === null) track.removeAttribute("aria-valuenow");
      else track.setAttribute("aria-valuenow", String(v.valueNow));
    }
  };
  const progress = (percent: number | null, text?: string, now = false) => {
    const v = progressView(percent, text);
    if (now) {
      cancelAnimationFrame(frame);
      pending = null;
      paint(v);
      return;
    }
    pending = v;
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      if (pending) paint(pending);
      pending = null;
    });
  };

  const channelSelect = byId<HTMLSelectElement>("update-channel-select");
  const autoSelect = byId<HTMLSelectElement>("auto-update-select");
  if (channelSelect) channelSelect.value = getUpdateChannel();
  if (autoSelect) autoSelect.value = getAutoUpdateEnabled() ? "on" : "off";
  void getAppVersion().then((v) => {
    const cur = byId("update-current");
    if (cur) cur.textContent = v || document.querySelector<HTMLMetaElement>('meta[name="x-app-version"]')?.content || "-";
  });

  function showFound(version: string | undefined, body: string | null | undefined, date: string | null | undefined): void {
    if (latest) latest.textContent = version ? `v${version}` : translate("settings.update.available");
    setNotes(body);
    const d = localDate(date);
    setMsg(d ? translate("settings.update.releasedOn", { date: d }) : translate("settings.update.updateAvailableMsg"));
    setGithub(DOWNLOAD_PAGE_URL ? DOWNLOAD_PAGE_URL + (version ? `/tag/v${version}` : "/latest") : "");
    show(installBtn, true);
    show(byId("update-pill"), true);
    setState("available");
  }

  function showUpToDate(): void {
    found = null;
    if (latest) latest.textContent = translate("settings.about.upToDate");
    setMsg(translate("settings.update.upToDateMsg"));
    setGithub(DOWNLOAD_PAGE_URL ? `${DOWNLOAD_PAGE_URL}/latest` : "");
    setState("up-to-date");
  }

  async function updaterCheck(): Promise<void> {
    if (getUpdateChannel() === "beta") {
      const url = await resolveUpdateFeedUrl();
      const u = await invoke<CommandUpdate | null>("updater_check_from", { url });
      if (!u) return showUpToDate();
      found = { path: "command", update: u };
      showFound(u.version, u.notes, u.pubDate);
    } else {
      const u = await hostUpdaterCheck();
      if (!u) return showUpToDate();
      found = { path: "plugin", update: u };
      showFound(u.version, u.body, u.date);
    }
  }

  async function runCheck(): Promise<void> {
    await Promise.race([storeAnswer, new Promise((r) => setTimeout(r, 2000))]);
    setMsg(translate("settings.update.checking"));
    setState("checking");
    if (checkBtn) checkBtn.disabled = true;
    for (const el of [installBtn, relaunchBtn, getBtn, degraded, byId("update-pill")]) show(el, false);
    setInstallLabel("settings.about.installUpdate");
    progress(null, undefined, true);
    setNotes("");
    if (inAppUsable) {
      try {
        await withUpdateRetry(updaterCheck);
        if (checkBtn) checkBtn.disabled = false;
        return;
      } catch (e) {
        logger.warn("[settings] in-app update check failed:", e);
        if (isTransientUpdateError(e)) show(degraded, true);
      }
    }
    try {
      const r = await checkForUpdate();
      if (!r) throw new Error("couldn't reach GitHub");
      setGithub(r.latestUrl);
      if (!r.updateAvailable) {
        if (latest) latest.textContent = translate("settings.about.upToDate");
        setMsg(translate("settings.update.upToDateMsg"));
        show(getBtn, false);
        show(degraded, false);
        setState("up-to-date");
      } else {
        getTarget = store ? STORE_UPDATES_URL : r.latestUrl;
        if (latest) latest.textContent = `v${r.latest}`;
        const d = localDate(r.publishedAt);
        setMsg(d ? translate("settings.update.releasedOn", { date: d }) : translate("settings.update.updateAvailableMsg"));
        setNotes(r.notes);
        show(getBtn, !sandbox && !!getTarget);
        show(byId("update-pill"), true);
        setState("available");
      }
    } catch (e) {
      logger.warn("[settings] update feed check failed:", e);
      setMsg(translate("settings.update.checkFailed", { error: errorText(e, "unknown error") }));
      setState("error");
    }
    if (checkBtn) checkBtn.disabled = false;
  }

  async function install(): Promise<void> {
    if (!found || !installBtn) return;
    installBtn.disabled = true;
    if (checkBtn) checkBtn.disabled = true;
    progress(0, translate("settings.update.preparing"), true);
    let total = 0;
    let received = 0;
    const onEvent = (e: UpdaterProgressEvent) => {
      if (e.event === "Started") {
        total = e.data.contentLength ?? 0;
        received = 0;
        if (total > 0) progress(0, `0 / ${formatBytes(total)}`, true);
        else progress(-1, translate("settings.update.starting"), true);
      } else if (e.event === "Progress") {
        received += e.data.chunkLength;
        if (total > 0) progress((received / total) * 100, `${formatBytes(received)} / ${formatBytes(total)}`);
        else progress(-1, formatBytes(received));
      } else if (e.event === "Finished") {
        progress(100, translate("settings.update.installed"), true);
      }
    };
    let unlisten: (() => void) | null = null;
    try {
      if (found.path === "command") {
        unlisten = await listen<UpdaterProgressEvent>("xt:updater-progress", (ev) => onEvent(ev.payload));
        await invoke("updater_install");
      } else {
        await found.update.downloadAndInstall(onEvent);
      }
      // Verification and installation follow the download: success only once the install call returned.
      setMsg(translate("settings.update.installedRestart"));
      setInstallLabel("settings.about.installUpdate");
      show(relaunchBtn, true);
      show(installBtn, false);
    } catch (e) {
      logger.error("[settings] update install failed:", e);
      const text = errorText(e, "unknown error").replace(/^OTHER:/, "");
      setMsg(translate("settings.update.downloadFailed", { error: text }));
      progress(null, undefined, true);
      setInstallLabel("settings.update.reDownload");
      installBtn.disabled = false;
    } finally {
      unlisten?.();
      if (checkBtn) checkBtn.disabled = false;
    }
  }

  checkBtn?.addEventListener("click", () => void runCheck());
  installBtn?.addEventListener("click", () => void install());
  relaunchBtn?.addEventListener("click", async () => {
    try {
      await invoke("plugin:process|restart");
    } catch (e) {
      logger.error("[settings] restart failed:", e);
      setMsg(`Restart failed - ${errorText(e, "unknown error")}`);
    }
  });
  getBtn?.addEventListener("click", () => void openExternal(getTarget));
  channelSelect?.addEventListener("change", () => {
    setUpdateChannel(channelSelect.value);
    void runCheck();
  });
  autoSelect?.addEventListener("change", () => setAutoUpdateEnabled(autoSelect.value === "on"));

  void storeAnswer.then(() => {
    if (store || sandbox) show(byId("update-channel-row"), false);
    if (!inAppUsable) {
      show(byId("auto-update-row"), false);
      show(byId("update-manual-only"), true);
      if (store && getLabel) {
        getLabel.setAttribute("data-i18n", "settings.update.getFromStore");
        getLabel.textContent = translate("settings.update.getFromStore");
      }
    }
    void runCheck();
  });
}

/** Fills the release-notes card with the three newest releases allowed for this version. */
export async function startReleaseNotes(): Promise<void> {
  const status = byId("changelog-status");
  const body = byId("changelog-body");
  if (!status || !body) return;
  const setStatus = (t: string) => {
    status.removeAttribute("data-i18n");
    status.textContent = t;
  };
  try {
    const [releases, version] = await Promise.all([fetchReleases(), getAppVersion()]);
    const shown = filterReleasesForChannel(releases, version ?? "").slice(0, 3);
    if (!shown.length) return setStatus(translate("settings.about.whatsNewEmpty"));
    setStatus("");
    body.replaceChildren(
      ...shown.map((r) => {
        const d = document.createElement("details");
        d.className = "changelog-entry";
        const s = document.createElement("summary");
        const name = document.createElement("span");
        name.textContent = r.name || r.tagName;
        const time = document.createElement("time");
        time.dateTime = r.publishedAt;
        const date = new Date(r.publishedAt);
        time.textContent = Number.isNaN(date.getTime())
          ? ""
          : date.toLocaleDateString(getLocale(), { year: "numeric", month: "short", day: "numeric" });
        s.append(name, time);
        const md = document.createElement("div");
        md.className = "changelog-md";
        d.append(s, md);
        void renderMarkdown(r.body).then((html) => {
          md.innerHTML = html;
        });
        return d;
      }),
    );
  } catch (e) {
    logger.warn("[settings] release notes failed:", e);
    setStatus(translate("settings.about.whatsNewError"));
  }
}
