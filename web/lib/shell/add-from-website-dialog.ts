// The "Add from website" dialog: the user names a page that plays a stream,
// the page sniffer opens it in the background, and the streams it requested
// are listed, HLS ones probed for their quality through the guarded native
// probe, and saved as a playlist of their own or added to a custom playlist.

import { addManyToCustomPlaylist, addToCustomPlaylist } from "./add-to-custom-dialog";
import { safeHttpUrl } from "../data/creds";
import type { CustomChannelSource } from "../data/custom-playlist";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { ensureDialogStyles, injectStyleOnce } from "../kit/dialog-styles";
import { escapeHtml } from "../platform/format";
import { invoke } from "../platform/host";
import { translate } from "../platform/i18n";
import { ICON_WORLD } from "../platform/icons";
import { logger } from "../platform/log";
import {
  cancelSniffPage,
  describeBestVariant,
  parseHlsMasterPlaylist,
  saveSniffedStream,
  sniffPage,
  type ParsedHlsPlaylist,
  type SniffedCandidate,
} from "../data/stream-sniffer";
import { toastError, toastSuccess } from "../kit/toast";

export const ADD_FROM_WEBSITE_DIALOG_ID = "add-from-website-dialog";
const TAG = "[xt:sniffer]";
export const PROBE_TIMEOUT_MS = 4000;
export const PROBE_MAX_BYTES = 2_097_152;
export const MAX_AUTO_PROBES = 3;
const PROBE_TYPES = new Set([
  "application/vnd.apple.mpegurl",
  "application/x-mpegurl",
  "audio/x-mpegurl",
  "audio/mpegurl",
  "text/plain",
  "application/octet-stream",
]);

const STYLE_ID = "_xt_add_from_website_styles";
const STYLES = `
.xt-afw{width:min(34rem, calc(100vw - 2rem))}
.xt-afw__body{display:flex;flex-direction:column;gap:0.875rem;padding:1.25rem}
.xt-afw__head{display:flex;gap:0.75rem;align-items:flex-start}
.xt-afw__icon{flex:none;display:inline-flex;width:2.25rem;height:2.25rem;padding:0.5rem;box-sizing:border-box;border-radius:0.75rem;background:var(--color-accent-soft);color:var(--color-accent)}
.xt-afw__icon svg{width:100%;height:100%}
.xt-afw__title{margin:0;font-size:1.0625rem;font-weight:600}
.xt-afw__sub{margin:0.25rem 0 0;font-size:0.8125rem;line-height:1.45;color:var(--color-fg-3)}
.xt-afw__label{font-size:0.8125rem;color:var(--color-fg-2)}
.xt-afw__field{display:flex;flex-direction:column;gap:0.375rem}
.xt-afw input[type="text"],.xt-afw input[type="url"]{min-height:2.5rem;padding:0 0.75rem;border:1px solid var(--color-line);border-radius:0.75rem;background:var(--color-bg);color:var(--color-fg);font:inherit;font-size:0.875rem}
.xt-afw input[type="url"]{font-family:var(--font-mono, ui-monospace, monospace);direction:ltr}
.xt-afw input:focus-visible{outline:none;border-color:var(--color-accent);box-shadow:0 0 0 3px var(--color-accent-soft)}
.xt-afw__hint{margin:0;font-size:0.75rem;line-height:1.4;color:var(--color-fg-3)}
.xt-afw__error{margin:0;font-size:0.8125rem;color:var(--color-bad)}
.xt-afw__error:empty{display:none}
.xt-afw__progress{display:flex;align-items:center;gap:0.75rem;min-height:3.5rem;font-size:0.875rem;color:var(--color-fg-2)}
.xt-afw__spinner{flex:none;width:1.25rem;height:1.25rem;border-radius:50%;border:2px solid var(--color-line);border-top-color:var(--color-accent);animation:xt-afw-spin 0.9s linear infinite}
@keyframes xt-afw-spin{to{transform:rotate(360deg)}}
@media (prefers-reduced-motion: reduce){.xt-afw__spinner{animation-duration:2.5s}}
.xt-afw__list{display:flex;flex-direction:column;gap:0.375rem;max-height:min(20rem, 50vh);overflow-y:auto;margin:0;padding:0;list-style:none}
.xt-afw__row{display:flex;align-items:center;gap:0.5rem;padding:0 0 0 0.75rem;border:1px solid var(--color-line-soft);border-radius:0.75rem}
.xt-afw__row:hover,.xt-afw__row:focus-within{border-color:var(--color-accent);background:var(--color-surface-2)}
.xt-afw__check{flex:none;width:1.125rem;height:1.125rem;margin:0;accent-color:var(--color-accent);cursor:pointer}
.xt-afw__pick{flex:1;min-width:0;display:flex;flex-direction:column;gap:0.25rem;padding:0.625rem 0.75rem 0.625rem 0.25rem;border:0;background:transparent;color:var(--color-fg);font:inherit;text-align:start;cursor:pointer;outline:none}
.xt-afw__line{display:flex;align-items:center;gap:0.375rem;min-width:0}
.xt-afw__name{min-width:0;font-size:0.875rem;font-weight:500;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;direction:ltr}
.xt-afw__where{font-size:0.75rem;color:var(--color-fg-3);overflow:hidden;text-overflow:ellipsis;white-space:nowrap;direction:ltr;text-align:start}
.xt-afw__badge{flex:none;padding:0.0625rem 0.375rem;border-radius:0.375rem;font-size:0.6875rem;font-weight:600;letter-spacing:0.02em;border:1px solid var(--color-line);color:var(--color-fg-2)}
.xt-afw__badge[data-kind="hls"]{color:var(--color-accent);border-color:var(--color-accent)}
.xt-afw__badge--master{background:var(--color-accent);border-color:var(--color-accent);color:var(--color-bg)}
.xt-afw__chip{flex:none;padding:0.0625rem 0.5rem;border-radius:999px;background:var(--color-surface-2);font-size:0.6875rem;color:var(--color-fg-2);unicode-bidi:plaintext}
.xt-afw__logo{width:2.5rem;height:2.5rem;border-radius:0.625rem;object-fit:contain;background:var(--color-surface-2)}
.xt-afw__named{display:flex;align-items:center;gap:0.75rem}
.xt-afw__message{margin:0;font-size:0.875rem;line-height:1.5;color:var(--color-fg-2)}
.xt-afw__footer{display:flex;flex-wrap:wrap;gap:0.5rem;justify-content:flex-end}
.xt-afw__btn{min-height:2.5rem;padding:0 1rem;border-radius:0.75rem;border:1px solid var(--color-line);background:transparent;color:var(--color-fg);font:inherit;font-size:0.875rem;cursor:pointer}
.xt-afw__btn:hover,.xt-afw__btn:focus-visible{background:var(--color-surface-2);outline:none}
.xt-afw__btn:focus-visible{border-color:var(--color-accent)}
.xt-afw__btn[data-primary]{border-color:var(--color-accent);background:var(--color-accent);color:var(--color-bg);font-weight:600}
.xt-afw__btn[data-primary]:hover,.xt-afw__btn[data-primary]:focus-visible{opacity:0.9;background:var(--color-accent)}
.xt-afw__btn:disabled{opacity:0.55;cursor:default}
.xt-afw__btn[hidden]{display:none}
`;

type Stage = "loading" | "waiting";
type FailureReason = "empty" | "drm" | "launch";
type View =
  | { name: "input"; url: string; error: string | null }
  | { name: "progress"; stage: Stage }
  | { name: "results" }
  | { name: "name"; index: number; defaultName: string }
  | { name: "failure"; reason: FailureReason };

// ---- the page-side host check ----------------------------------------------

function parseIpv4Number(part: string): number | null {
  if (part === "") return null;
  if (/^0[xX][0-9a-fA-F]*$/.test(part)) return part.length === 2 ? 0 : parseInt(part.slice(2), 16);
  if (/^0[0-7]+$/.test(part)) return parseInt(part.slice(1), 8);
  if (/^(0|[1-9][0-9]*)$/.test(part)) return parseInt(part, 10);
  return null;
}

/** The IPv4 address of one to four dot-separated numbers; null when it is no valid address; undefined when it is no number form. */
function ipv4Of(host: string): number | null | undefined {
  const parts = host.endsWith(".") ? host.slice(0, -1).split(".") : host.split(".");
  if (parts.length < 1 || parts.length > 4) return undefined;
  const nums = parts.map(parseIpv4Number);
  if (nums.some((n) => n === null)) return /^[0-9.xX]+$/.test(host) && /^[0-9]/.test(host) ? null : undefined;
  const n = nums as number[];
  const last = n[n.length - 1];
  const lastMax = 256 ** (5 - n.length);
  if (n.slice(0, -1).some((x) => x > 255) || last >= lastMax) return null;
  let value = last;
  for (let i = 0; i < n.length - 1; i++) value += n[i] * 256 ** (3 - i);
  return value;
}

const NON_PUBLIC_V4: Array<[number, number]> = [
  [0x00000000, 8],
  [0x0a000000, 8],
  [0x64400000, 10],
  [0x7f000000, 8],
  [0xa9fe0000, 16],
  [0xac100000, 12],
  [0xc0a80000, 16],
  [0xc6120000, 15],
  [0xe0000000, 4],
  [0xf0000000, 4],
];

function isPublicIpv4(value: number): boolean {
  return !NON_PUBLIC_V4.some(([base, bits]) => Math.floor(value / 2 ** (32 - bits)) === Math.floor(base / 2 ** (32 - bits)));
}

/** The eight 16-bit groups of an IPv6 literal, or null. */
function ipv6Groups(text: string): number[] | null {
  let s = text;
  let tail: number[] = [];
  const dotted = /(\d+\.\d+\.\d+\.\d+)$/.exec(s);
  if (dotted) {
    const v4 = dotted[1].split(".").map(Number);
    if (v4.some((x) => x > 255)) return null;
    tail = [v4[0] * 256 + v4[1], v4[2] * 256 + v4[3]];
    s = s.slice(0, -dotted[1].length);
    if (s.endsWith(":") && !s.endsWith("::")) s = s.slice(0, -1);
  }
  const halves = s.split("::");
  if (halves.length > 2) return null;
  const read = (h: string) => (h === "" ? [] : h.split(":"));
  const head = read(halves[0]);
  const rest = halves.length === 2 ? read(halves[1]) : [];
  if ([...head, ...rest].some((g) => !/^[0-9a-fA-F]{1,4}$/.test(g))) return null;
  const total = head.length + rest.length + tail.length;
  if (halves.length === 1 ? total !== 8 : total > 7) return null;
  const zeros = new Array(8 - total).fill(0);
  return [...head.map((g) => parseInt(g, 16)), ...zeros, ...rest.map((g) => parseInt(g, 16)), ...tail];
}

function isPublicIpv6(groups: number[]): boolean {
  const zero = (from: number, to: number) => groups.slice(from, to).every((g) => g === 0);
  const v4 = groups[6] * 65536 + groups[7];
  if (zero(0, 7) && (groups[7] === 0 || groups[7] === 1)) return false;
  if (zero(0, 5) && groups[5] === 0xffff) return isPublicIpv4(v4);
  if (groups[0] === 0x64 && groups[1] === 0xff9b && zero(2, 6)) return isPublicIpv4(v4);
  if (zero(0, 6) && v4 > 1) return isPublicIpv4(v4);
  if ((groups[0] & 0xfe00) === 0xfc00) return false;
  if ((groups[0] & 0xffc0) === 0xfe80) return false;
  if ((groups[0] & 0xff00) === 0xff00) return false;
  return true;
}

/** Whether the dialog may probe a URL: http or https on a host that is not plainly local or private. */
export function isPublicProbeUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return false;
  let host = parsed.hostname.toLowerCase();
  if (host.startsWith("[") && host.endsWith("]")) {
    const groups = ipv6Groups(host.slice(1, -1));
    return groups !== null && isPublicIpv6(groups);
  }
  const bare = host.endsWith(".") ? host.slice(0, -1) : host;
  if (bare === "localhost" || bare.endsWith(".localhost") || bare.endsWith(".local")) return false;
  host = bare;
  const v4 = ipv4Of(host);
  if (v4 === null) return false;
  if (v4 !== undefined) return isPublicIpv4(v4);
  return true;
}

// ---- names shown in rows -----------------------------------------------------

/** Keeps the first ceil((L-1)/2) and the last floor((L-1)/2) characters around "…". */
export function shortenMiddle(text: string, limit: number): string {
  const chars = Array.from(text);
  if (chars.length <= limit) return text;
  const head = Math.ceil((limit - 1) / 2);
  const tail = Math.floor((limit - 1) / 2);
  return `${chars.slice(0, head).join("")}…${tail > 0 ? chars.slice(-tail).join("") : ""}`;
}

/** The last two path segments, or the only one, or the host; the URL itself when it does not parse. */
export function candidateShortName(url: string): string {
  try {
    const u = new URL(url);
    const segments = u.pathname.split("/").filter(Boolean).map((s) => {
      try {
        return decodeURIComponent(s);
      } catch {
        return s;
      }
    });
    if (segments.length === 0) return u.host;
    return segments.slice(-2).join("/");
  } catch {
    return url;
  }
}

function candidateWhere(url: string): string {
  try {
    const u = new URL(url);
    return u.host + shortenMiddle(u.pathname + u.search, 44);
  } catch {
    return shortenMiddle(url, 44);
  }
}

function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

function directSource(c: SniffedCandidate): CustomChannelSource {
  return {
    kind: "direct",
    url: c.url,
    userAgent: c.userAgent ?? null,
    referer: c.referer ?? null,
    manifestType: c.kind === "dash" ? "mpd" : null,
    drmScheme: null,
    licenseKey: null,
  };
}

function withoutQuery(url: string): string {
  try {
    const u = new URL(url);
    u.search = "";
    u.hash = "";
    return u.href;
  } catch {
    return url.replace(/[?#].*$/, "");
  }
}

// ---- the dialog ------------------------------------------------------------------

let dialog: HTMLDialogElement | null = null;
let openNow = false;

function ensureDialog(): HTMLDialogElement {
  ensureDialogStyles();
  injectStyleOnce(STYLE_ID, STYLES);
  if (!dialog || !dialog.isConnected) {
    dialog = document.createElement("dialog");
    dialog.id = ADD_FROM_WEBSITE_DIALOG_ID;
    dialog.className = "xt-dialog xt-afw";
    dialog.setAttribute("aria-labelledby", `${ADD_FROM_WEBSITE_DIALOG_ID}-title`);
    document.body.appendChild(dialog);
  }
  return dialog;
}

/** Opens the dialog; resolves when it closes. A second call while it is open resolves at once. */
export function openAddFromWebsiteDialog(): Promise<void> {
  if (openNow) return Promise.resolve();
  openNow = true;
  const d = ensureDialog();
  const id = ADD_FROM_WEBSITE_DIALOG_ID;

  let view: View = { name: "input", url: "", error: null };
  let pageUrl = "";
  let candidates: SniffedCandidate[] = [];
  let favicon: string | null = null;
  const selection = new Set<number>();
  const labels = new Map<number, string | null>();
  const inFlight = new Set<number>();
  const authoritative = new Set<number>();
  const masters = new Set<number>();
  let probes = new AbortController();
  let generation = 0;
  let autoProbes = 0;
  let closed = false;
  let busy = false;
  let rendering = false;
  let detachNav: (() => void) | undefined;
  let resolveOpening: () => void = () => {};

  const t = (key: string, vars?: Record<string, unknown>) => escapeHtml(translate(key, vars));

  const header = () => `
    <div class="xt-afw__head">
      <span class="xt-afw__icon" aria-hidden="true">${ICON_WORLD}</span>
      <div>
        <h2 class="xt-afw__title" id="${id}-title">${t("sniffer.dialog.title")}</h2>
        <p class="xt-afw__sub">${t("sniffer.dialog.subtitle")}</p>
      </div>
    </div>`;

  const btn = (role: string, key: string, primary = false, extra = "") =>
    `<button type="button" class="xt-afw__btn" data-role="${role}"${primary ? " data-primary" : ""}${extra}>${t(key)}</button>`;

  const rowMeta = (i: number) => {
    const c = candidates[i];
    const badges = [
      `<span class="xt-afw__badge" data-kind="${c.kind}">${t(c.kind === "hls" ? "sniffer.results.hls" : "sniffer.results.dash")}</span>`,
    ];
    if (c.isMaster || masters.has(i)) badges.push(`<span class="xt-afw__badge xt-afw__badge--master" data-role="master">${t("sniffer.results.master")}</span>`);
    const label = labels.get(i);
    if (label) badges.push(`<span class="xt-afw__chip" data-role="quality">${escapeHtml(label)}</span>`);
    return `<span class="xt-afw__line">${badges.join("")}<span class="xt-afw__name">${escapeHtml(candidateShortName(c.url))}</span></span>
      <span class="xt-afw__where">${escapeHtml(candidateWhere(c.url))}</span>`;
  };

  const render = () => {
    if (closed) return;
    let content = header();
    let focus = "button";
    switch (view.name) {
      case "input":
        content += `
          <div class="xt-afw__field">
            <label class="xt-afw__label" for="${id}-url">${t("sniffer.urlLabel")}</label>
            <input id="${id}-url" type="url" inputmode="url" spellcheck="false" autocomplete="off" placeholder="${t("sniffer.urlPlaceholder")}" value="${escapeHtml(view.url)}" />
            <p class="xt-afw__error" role="alert" data-role="error">${view.error ? escapeHtml(view.error) : ""}</p>
          </div>
          <div class="xt-afw__footer">${btn("cancel", "common.cancel")}${btn("start", "sniffer.startBtn", true)}</div>`;
        focus = `#${id}-url`;
        break;
      case "progress":
        content += `
          <div class="xt-afw__progress" role="status" aria-live="polite" data-role="progress" data-stage="${view.stage}">
            <span class="xt-afw__spinner" aria-hidden="true"></span>
            <span>${t(view.stage === "loading" ? "sniffer.progress.loading" : "sniffer.progress.waiting")}</span>
          </div>
          <div class="xt-afw__footer">${btn("cancel", "common.cancel")}</div>`;
        break;
      case "results": {
        const rows = candidates
          .map(
            (c, i) => `
            <li class="xt-afw__row" data-index="${i}">
              <input type="checkbox" class="xt-afw__check" data-role="select" data-index="${i}" aria-label="${t("sniffer.results.selectAria", { name: candidateShortName(c.url) })}"${selection.has(i) ? " checked" : ""} />
              <button type="button" class="xt-afw__pick" data-role="pick" data-index="${i}">${rowMeta(i)}</button>
            </li>`,
          )
          .join("");
        content += `
          <p class="xt-afw__label">${t("sniffer.results.title")}</p>
          <ul class="xt-afw__list" data-role="results">${rows}</ul>
          <div class="xt-afw__footer">${btn("cancel", "common.cancel")}${btn("add-selected", "sniffer.results.addSelected", true, selection.size ? "" : " hidden")}</div>`;
        focus = `#${id} [data-role="pick"]`;
        break;
      }
      case "name": {
        const logo = safeHttpUrl(favicon ?? "");
        content += `
          <div class="xt-afw__named">
            ${logo ? `<img class="xt-afw__logo" data-role="logo" alt="${t("sniffer.name.logoAlt")}" src="${escapeHtml(logo)}" />` : ""}
            <div class="xt-afw__field" style="flex:1">
              <label class="xt-afw__label" for="${id}-name">${t("sniffer.name.label")}</label>
              <input id="${id}-name" type="text" autocomplete="off" placeholder="${t("sniffer.name.placeholder")}" value="${escapeHtml(view.defaultName)}" />
            </div>
          </div>
          <p class="xt-afw__hint">${t("sniffer.name.hint")}</p>
          <div class="xt-afw__footer">${btn("back", "sniffer.backBtn")}${btn("save-custom", "sniffer.saveToCustomBtn")}${btn("save", "sniffer.saveBtn", true)}</div>`;
        focus = `#${id}-name`;
        break;
      }
      case "failure": {
        const key = view.reason === "drm" ? "sniffer.error.drm" : view.reason === "launch" ? "sniffer.error.launch" : "sniffer.error.empty";
        content += `
          <p class="xt-afw__message" role="alert" data-role="failure" data-reason="${view.reason}">${t(key)}</p>
          <div class="xt-afw__footer">${btn("back", "sniffer.backBtn")}${btn("cancel", "common.cancel")}</div>`;
        break;
      }
    }
    d.innerHTML = `<div class="xt-afw__body">${content}</div>`;
    const logo = d.querySelector<HTMLImageElement>('[data-role="logo"]');
    logo?.addEventListener("error", () => logo.remove(), { once: true });
    const target = d.querySelector<HTMLElement>(focus) ?? d.querySelector<HTMLElement>("button");
    // The render's own focus is no request to probe a row.
    rendering = true;
    try {
      target?.focus();
    } finally {
      rendering = false;
    }
  };

  const refreshRow = (i: number) => {
    if (view.name !== "results") return;
    const pick = d.querySelector<HTMLElement>(`[data-role="pick"][data-index="${i}"]`);
    if (pick) pick.innerHTML = rowMeta(i);
  };

  const labelFor = (playlist: ParsedHlsPlaylist) => describeBestVariant(playlist, translate("sniffer.results.audio"));

  const findSibling = (target: string, self: number): number => {
    const exact = candidates.findIndex((c, j) => j !== self && c.url === target);
    if (exact >= 0) return exact;
    const bare = withoutQuery(target);
    return candidates.findIndex((c, j) => j !== self && withoutQuery(c.url) === bare);
  };

  const applyMaster = (i: number, playlist: ParsedHlsPlaylist) => {
    masters.add(i);
    const base = candidates[i].url;
    const audio = translate("sniffer.results.audio");
    const labelSibling = (uri: string, label: string) => {
      let resolved: string;
      try {
        resolved = new URL(uri, base).href;
      } catch {
        return;
      }
      const j = findSibling(resolved, i);
      if (j < 0) return;
      labels.set(j, label);
      authoritative.add(j);
      refreshRow(j);
    };
    for (const v of playlist.variants) {
      if (!v.uri) continue;
      const single = describeBestVariant({ isMaster: true, variants: [v], media: [] }, audio) ?? audio;
      labelSibling(v.uri, single === audio ? audio : `${translate("sniffer.results.video")} · ${single}`);
    }
    for (const m of playlist.media) {
      if (!m.uri) continue;
      let label = audio;
      if (m.language && m.language.toLowerCase() !== "und") label = `${audio} · ${m.language.toUpperCase()}`;
      else if (m.name) label = `${audio} · ${m.name}`;
      labelSibling(m.uri, label);
    }
  };

  const probe = (i: number) => {
    const c = candidates[i];
    if (!c || c.kind !== "hls" || labels.has(i) || inFlight.has(i)) return;
    inFlight.add(i);
    const signal = probes.signal;
    const mine = generation;
    const run = async (): Promise<ParsedHlsPlaylist | null> => {
      if (!isPublicProbeUrl(c.url)) return null;
      try {
        const r = await invoke<{ status: number; contentType: string | null; body: string }>("probe_manifest", {
          url: c.url,
          userAgent: c.userAgent ?? null,
          referer: c.referer ?? null,
          timeoutMs: PROBE_TIMEOUT_MS,
          maxBytes: PROBE_MAX_BYTES,
        });
        if (r.status < 200 || r.status > 299) return null;
        const type = (r.contentType ?? "").split(";")[0].trim().toLowerCase();
        if (type && !PROBE_TYPES.has(type)) return null;
        return parseHlsMasterPlaylist(r.body);
      } catch (e) {
        logger.warn(`${TAG} probe_manifest failed:`, e);
        return null;
      }
    };
    void run().then((playlist) => {
      inFlight.delete(i);
      if (signal.aborted || mine !== generation || closed) return;
      if (!authoritative.has(i)) labels.set(i, playlist ? labelFor(playlist) : null);
      if (playlist?.isMaster) applyMaster(i, playlist);
      refreshRow(i);
    });
  };

  const startAutoProbes = () => {
    for (let i = 0; i < candidates.length && autoProbes < MAX_AUTO_PROBES; i++) {
      const c = candidates[i];
      if (c.kind !== "hls" || labels.has(i) || inFlight.has(i)) continue;
      autoProbes++;
      probe(i);
    }
  };

  const show = (next: View) => {
    view = next;
    render();
  };

  const startSniff = async () => {
    const field = d.querySelector<HTMLInputElement>(`#${id}-url`);
    const typed = (field?.value ?? "").trim();
    const normalised = /^https?:\/\//i.test(typed) ? typed : typed ? `https://${typed}` : "";
    let valid = "";
    try {
      const u = new URL(normalised);
      if (u.protocol === "http:" || u.protocol === "https:") valid = u.href;
    } catch {
      valid = "";
    }
    if (!valid) return show({ name: "input", url: typed, error: translate("sniffer.error.invalidUrl") });
    pageUrl = valid;
    show({ name: "progress", stage: "loading" });
    const result = await sniffPage(valid, {
      onProgress: (p) => {
        if (!closed && view.name === "progress" && view.stage !== p.stage) show({ name: "progress", stage: p.stage });
      },
    });
    if (closed) return;
    favicon = result.favicon;
    if (result.candidates.length) {
      candidates = result.candidates;
      selection.clear();
      labels.clear();
      inFlight.clear();
      authoritative.clear();
      masters.clear();
      probes.abort();
      probes = new AbortController();
      generation++;
      show({ name: "results" });
      startAutoProbes();
    } else {
      show({ name: "failure", reason: result.launchFailed ? "launch" : result.drmSeen ? "drm" : "empty" });
    }
  };

  const nameOf = () => {
    if (view.name !== "name") return "";
    const typed = (d.querySelector<HTMLInputElement>(`#${id}-name`)?.value ?? "").trim();
    return typed || hostOf(candidates[view.index].url);
  };

  const withBusy = async (button: HTMLButtonElement | null, work: () => Promise<void>) => {
    if (busy) return;
    busy = true;
    if (button) button.disabled = true;
    try {
      await work();
    } finally {
      busy = false;
      if (button && button.isConnected) button.disabled = false;
    }
  };

  const onClick = (ev: MouseEvent) => {
    if (ev.target === d) return close();
    const el = (ev.target as HTMLElement).closest<HTMLElement>("[data-role]");
    if (!el || !d.contains(el)) return;
    const role = el.dataset.role;
    const index = Number(el.dataset.index);
    switch (role) {
      case "cancel":
        return close();
      case "start":
        void startSniff();
        return;
      case "select": {
        const box = el as HTMLInputElement;
        if (box.checked) selection.add(index);
        else selection.delete(index);
        probe(index);
        const add = d.querySelector<HTMLButtonElement>('[data-role="add-selected"]');
        if (add) {
          add.hidden = selection.size === 0;
          add.textContent = translate("sniffer.results.addSelected", { count: selection.size });
        }
        return;
      }
      case "pick": {
        probe(index);
        show({ name: "name", index, defaultName: hostOf(candidates[index].url) });
        return;
      }
      case "back":
        if (view.name === "failure" && candidates.length === 0) return show({ name: "input", url: pageUrl, error: null });
        return show({ name: "results" });
      case "save": {
        if (view.name !== "name") return;
        const c = candidates[view.index];
        const title = nameOf();
        void withBusy(el as HTMLButtonElement, async () => {
          try {
            await saveSniffedStream(c, { title, sourcePageUrl: pageUrl, favicon });
            toastSuccess(translate("sniffer.toast.saved"));
            close();
          } catch (e) {
            logger.warn(`${TAG} saveSniffedStream threw:`, e);
            toastError(translate("sniffer.error.saveFailed"));
          }
        });
        return;
      }
      case "save-custom": {
        if (view.name !== "name") return;
        const c = candidates[view.index];
        const name = nameOf();
        void withBusy(el as HTMLButtonElement, async () => {
          if (await addToCustomPlaylist(directSource(c), { name, logo: favicon })) close();
        });
        return;
      }
      case "add-selected": {
        const chosen = [...selection].sort((a, b) => a - b);
        if (!chosen.length) return;
        void withBusy(el as HTMLButtonElement, async () => {
          const items = chosen.map((i) => ({ source: directSource(candidates[i]), init: { name: candidateShortName(candidates[i].url), logo: favicon } }));
          if (await addManyToCustomPlaylist(items)) close();
        });
        return;
      }
    }
  };

  const rowIndexOf = (target: EventTarget | null): number | null => {
    const row = (target as HTMLElement | null)?.closest?.<HTMLElement>(".xt-afw__row");
    return row ? Number(row.dataset.index) : null;
  };
  const onHover = (ev: Event) => {
    const i = rowIndexOf(ev.target);
    if (i !== null && view.name === "results" && !rendering) probe(i);
  };
  const onKey = (ev: KeyboardEvent) => {
    if (ev.key !== "Enter") return;
    const target = ev.target as HTMLElement;
    if (target.id === `${id}-url`) {
      ev.preventDefault();
      void startSniff();
    } else if (target.id === `${id}-name`) {
      ev.preventDefault();
      d.querySelector<HTMLButtonElement>('[data-role="save"]')?.click();
    }
  };
  const onCancel = (ev: Event) => {
    ev.preventDefault();
    close();
  };
  const onClose = () => close();

  function close(): void {
    if (closed) return;
    closed = true;
    d.removeEventListener("click", onClick);
    d.removeEventListener("mouseover", onHover);
    d.removeEventListener("focusin", onHover);
    d.removeEventListener("keydown", onKey);
    d.removeEventListener("cancel", onCancel);
    d.removeEventListener("close", onClose);
    detachNav?.();
    probes.abort();
    cancelSniffPage();
    try {
      if (d.open) d.close();
    } catch {
      d.removeAttribute("open");
    }
    openNow = false;
    resolveOpening();
  }

  return new Promise<void>((resolve) => {
    resolveOpening = resolve;
    render();
    d.addEventListener("click", onClick);
    d.addEventListener("mouseover", onHover);
    d.addEventListener("focusin", onHover);
    d.addEventListener("keydown", onKey);
    d.addEventListener("cancel", onCancel);
    d.addEventListener("close", onClose);
    try {
      d.showModal();
    } catch (e) {
      logger.warn(`${TAG} showModal failed:`, e);
      close();
      return;
    }
    detachNav = attachDialogSpatialNav(d, { defaultElement: `#${id}-url, #${id} [data-role="cancel"]` });
    d.querySelector<HTMLElement>(`#${id}-url`)?.focus();
  });
}
