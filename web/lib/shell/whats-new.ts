// "What's new": after an update, the first desktop page shows once the notes
// of the releases the user has not seen yet.

import { fetchReleases, filterReleasesForChannel, renderMarkdown, type ReleaseEntry } from "../provider/changelog";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { injectStyleOnce } from "../kit/dialog-styles";
import { getLocale, initI18n, translate } from "../platform/i18n";
import { ICON_CLOSE, ICON_SPARKLES } from "../platform/icons";
import { logger } from "../platform/log";
import { getAppVersion, stripVersionPrefix, updateFeedUrl } from "../platform/update-check";
import { compareVersions } from "../platform/versions";

export const LAST_SEEN_KEY = "xt_last_seen_version";
export const WHATS_NEW_ID = "xt-whats-new-dialog";
const SPLASH_WAIT_MS = 6000;
const AFTER_SPLASH_MS = 400;
const MARKER = "\uE000";

/** Runs `fn` once: when the splash is done, or after 6 s at the latest. */
export function whenSplashDone(fn: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    observer?.disconnect();
    clearTimeout(timer);
    fn();
  };
  const root = document.documentElement;
  if (root.hasAttribute("data-splash-done")) return once();
  const observer =
    typeof MutationObserver === "function"
      ? new MutationObserver(() => {
          if (root.hasAttribute("data-splash-done")) once();
        })
      : null;
  observer?.observe(root, { attributes: true, attributeFilter: ["data-splash-done"] });
  const timer = setTimeout(once, SPLASH_WAIT_MS);
}

function lastSeen(): string {
  try {
    return localStorage.getItem(LAST_SEEN_KEY) || "1.0.0";
  } catch {
    return "1.0.0";
  }
}

/** The releases to show for `running` after `seen`, newest notes as the feed orders them. */
export function unseenReleases(releases: ReleaseEntry[], running: string, seen: string): ReleaseEntry[] {
  return filterReleasesForChannel(releases, running).filter((r) => {
    const v = stripVersionPrefix(r.tagName || "");
    return v && compareVersions(v, seen) > 0 && compareVersions(v, running) <= 0;
  });
}

function releaseDate(iso: string): string | null {
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return null;
  try {
    return new Intl.DateTimeFormat(getLocale(), { year: "numeric", month: "short", day: "numeric" }).format(new Date(t));
  } catch {
    return null;
  }
}

const STYLES = `
#${WHATS_NEW_ID}{width:min(40rem,calc(100vw - 2rem));max-height:85vh;padding:0;border:1px solid var(--color-line);border-radius:1rem;background:var(--color-surface);color:var(--color-fg);font-family:var(--font-sans)}
#${WHATS_NEW_ID}[open]{display:flex;flex-direction:column}
#${WHATS_NEW_ID}::backdrop{background:rgb(0 0 0 / 0.7)}
#${WHATS_NEW_ID} .wn-head{display:flex;align-items:flex-start;gap:.75rem;padding:1.25rem 1.25rem .75rem}
#${WHATS_NEW_ID} .wn-mark{display:grid;place-items:center;flex:none;width:2.5rem;height:2.5rem;border-radius:.75rem;background:var(--color-accent-soft);color:var(--color-accent)}
#${WHATS_NEW_ID} .wn-mark svg{width:1.375rem;height:1.375rem}
#${WHATS_NEW_ID}[open] .wn-mark{animation:wn-wiggle .6s ease-in-out 1}
@keyframes wn-wiggle{0%,100%{transform:rotate(0)}25%{transform:rotate(-10deg)}75%{transform:rotate(10deg)}}
@media (prefers-reduced-motion:reduce){#${WHATS_NEW_ID}[open] .wn-mark,#${WHATS_NEW_ID} .wn-release{animation:none!important}}
#${WHATS_NEW_ID} .wn-titles{flex:1;min-width:0}
#${WHATS_NEW_ID} h2{margin:0;font-size:1.125rem;font-weight:600}
#${WHATS_NEW_ID} .wn-version{color:var(--color-accent)}
#${WHATS_NEW_ID} .wn-sub{margin:.25rem 0 0;font-size:.875rem;color:var(--color-fg-3)}
#${WHATS_NEW_ID} .wn-close{display:grid;place-items:center;flex:none;width:2rem;height:2rem;border:0;border-radius:.5rem;background:none;color:var(--color-fg-2);cursor:pointer}
#${WHATS_NEW_ID} .wn-close svg{width:1.125rem;height:1.125rem}
#${WHATS_NEW_ID} .wn-close:hover,#${WHATS_NEW_ID} .wn-close:focus-visible{background:var(--color-surface-2);color:var(--color-fg)}
#${WHATS_NEW_ID} .wn-body{overflow:auto;padding:0 1.25rem;outline:none}
#${WHATS_NEW_ID} .wn-release{padding:.75rem 0;border-top:1px solid var(--color-line-soft);animation:wn-rise .4s cubic-bezier(0.16,1,0.3,1) both}
@keyframes wn-rise{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}
#${WHATS_NEW_ID} .wn-release h3{display:flex;gap:.5rem;align-items:baseline;margin:0 0 .5rem;font-size:.9375rem;font-weight:600}
#${WHATS_NEW_ID} .wn-release time{font-size:.75rem;font-weight:400;color:var(--color-fg-3)}
#${WHATS_NEW_ID} .changelog-md{font-size:.875rem;line-height:1.55;color:var(--color-fg-2)}
#${WHATS_NEW_ID} .changelog-md a{color:var(--color-accent)}
#${WHATS_NEW_ID} .changelog-md :is(h1,h2,h3,h4){margin:.5rem 0 .25rem;font-size:.9375rem;font-weight:600;color:var(--color-fg)}
#${WHATS_NEW_ID} .changelog-md p{margin:.25rem 0}
#${WHATS_NEW_ID} .changelog-md :is(ul,ol){margin:.25rem 0;padding-inline-start:1.25rem}
#${WHATS_NEW_ID} .changelog-md ul{list-style:disc}
#${WHATS_NEW_ID} .changelog-md ol{list-style:decimal}
#${WHATS_NEW_ID} .wn-foot{display:flex;justify-content:flex-end;padding:.75rem 1.25rem 1.25rem}
#${WHATS_NEW_ID} .wn-ok{background-color:var(--color-accent);border-color:var(--color-accent);color:var(--color-on-accent)}
#${WHATS_NEW_ID} .wn-ok:hover,#${WHATS_NEW_ID} .wn-ok:focus-visible{background-color:color-mix(in oklch,var(--color-accent) 88%,var(--color-fg))}
`;

function titleNode(version: string): HTMLElement {
  const h = document.createElement("h2");
  h.id = `${WHATS_NEW_ID}-title`;
  // Translated around a marker so the words keep the language's order.
  const [before, after = ""] = translate("whatsNew.title", { version: MARKER }).split(MARKER);
  const v = document.createElement("span");
  v.className = "wn-version";
  v.textContent = `v${version}`;
  v.dir = "ltr";
  h.append(before ?? "", v, after);
  return h;
}

async function buildDialog(version: string, releases: ReleaseEntry[]): Promise<HTMLDialogElement> {
  injectStyleOnce(`${WHATS_NEW_ID}-styles`, STYLES);
  const dialog = document.createElement("dialog");
  dialog.id = WHATS_NEW_ID;
  dialog.setAttribute("aria-labelledby", `${WHATS_NEW_ID}-title`);

  const head = document.createElement("div");
  head.className = "wn-head";
  const mark = document.createElement("span");
  mark.className = "wn-mark";
  mark.setAttribute("aria-hidden", "true");
  mark.innerHTML = ICON_SPARKLES;
  const titles = document.createElement("div");
  titles.className = "wn-titles";
  const sub = document.createElement("p");
  sub.className = "wn-sub";
  sub.textContent = translate("whatsNew.subtitle");
  titles.append(titleNode(version), sub);
  const close = document.createElement("button");
  close.type = "button";
  close.className = "wn-close";
  close.setAttribute("aria-label", translate("common.close"));
  close.innerHTML = ICON_CLOSE;
  head.append(mark, titles, close);

  const body = document.createElement("div");
  body.className = "wn-body";
  body.tabIndex = 0;
  for (const [i, r] of releases.entries()) {
    const section = document.createElement("section");
    section.className = "wn-release";
    if (releases.length > 1) section.style.animationDelay = `${140 + 80 * i}ms`;
    const h = document.createElement("h3");
    const name = document.createElement("span");
    name.textContent = r.name || r.tagName;
    h.append(name);
    const date = releaseDate(r.publishedAt);
    if (date) {
      const t = document.createElement("time");
      t.dateTime = r.publishedAt;
      t.textContent = date;
      h.append(t);
    }
    const notes = document.createElement("div");
    notes.className = "changelog-md";
    notes.innerHTML = await renderMarkdown(r.body);
    section.append(h, notes);
    body.append(section);
  }

  const foot = document.createElement("div");
  foot.className = "wn-foot";
  const ok = document.createElement("button");
  ok.type = "button";
  ok.className = "btn btn-primary wn-ok";
  ok.textContent = translate("whatsNew.gotIt");
  foot.append(ok);

  dialog.append(head, body, foot);
  let detach: (() => void) | undefined;
  const finish = () => dialog.close();
  close.addEventListener("click", finish);
  ok.addEventListener("click", finish);
  dialog.addEventListener("click", (e) => {
    if (e.target === dialog) finish();
  });
  dialog.addEventListener("close", () => {
    detach?.();
    dialog.remove();
  });
  document.body.append(dialog);
  dialog.showModal();
  detach = attachDialogSpatialNav(dialog);
  ok.focus();
  return dialog;
}

/** Shows the notes of versions not seen yet, once; never throws. */
export async function maybeShowWhatsNew(): Promise<void> {
  try {
    const path = location.pathname;
    if (path === "/login" || path.startsWith("/login/")) return;
    if (document.getElementById(WHATS_NEW_ID)) return;
    // A build without a release feed has no notes to show.
    if (!updateFeedUrl()) return;
    const running = stripVersionPrefix((await getAppVersion()) ?? "");
    if (!running) return;
    const seen = lastSeen();
    if (compareVersions(running, seen) <= 0) return;
    let releases: ReleaseEntry[];
    try {
      releases = await fetchReleases();
    } catch (e) {
      logger.error("[whats-new] release fetch failed:", e);
      return;
    }
    const unseen = unseenReleases(releases, running, seen);
    if (!unseen.length) return;
    try {
      localStorage.setItem(LAST_SEEN_KEY, running);
    } catch {
      // shown again next time
    }
    await initI18n().catch(() => {});
    await buildDialog(running, unseen);
  } catch (e) {
    logger.error("[whats-new] failed:", e);
  }
}

/** The shell's step: the check 400 ms after the splash is done. */
export function scheduleWhatsNew(): void {
  whenSplashDone(() => setTimeout(() => void maybeShowWhatsNew(), AFTER_SPLASH_MS));
}
