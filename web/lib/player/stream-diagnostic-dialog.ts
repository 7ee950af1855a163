// The stream test dialog: runs the stream diagnostic with live progress,
// shows the verdict and each stage, and copies the report (credentials
// redacted) as indented JSON.
import { writeClipboardText } from "../platform/clipboard";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { ensureDialogStyles } from "../kit/dialog-styles";
import { escapeHtml } from "../platform/format";
import { translate } from "../platform/i18n";
import { ICON_CLOSE } from "../platform/icons";
import { logger, redact, redactDeep } from "../platform/log";
import { diagnoseStream, summarizeReport, type HeadProbeResult, type StreamTestReport } from "../provider/stream-diagnostic";

export const STREAM_DIAGNOSTIC_DIALOG_ID = "stream-diagnostic-dialog";
const STYLE_ID = "xt-stream-diagnostic-styles";
const COPIED_MS = 1400;

const STYLES = `
.xt-streamtest{width:min(38rem, calc(100vw - 2rem));max-height:min(44rem, calc(100vh - 2rem))}
.xt-streamtest__body{display:flex;flex-direction:column;gap:0.875rem;padding:1.25rem;overflow:auto}
.xt-streamtest__head{display:flex;align-items:flex-start;gap:0.75rem}
.xt-streamtest__titles{flex:1;min-width:0;display:flex;flex-direction:column;gap:0.25rem}
.xt-streamtest__eyebrow{margin:0;font-size:0.75rem;color:var(--color-fg-3);text-transform:uppercase;letter-spacing:0.06em}
.xt-streamtest__title{margin:0;font-size:1.125rem;font-weight:600;overflow-wrap:anywhere}
.xt-streamtest__url{margin:0;font-family:var(--font-mono, ui-monospace, monospace);font-size:0.75rem;color:var(--color-fg-2);overflow-wrap:anywhere;direction:ltr;text-align:start;unicode-bidi:plaintext}
.xt-streamtest__close{flex:none;width:2.25rem;height:2.25rem;display:inline-flex;align-items:center;justify-content:center;border:0;border-radius:0.75rem;background:transparent;color:var(--color-fg-3);cursor:pointer}
.xt-streamtest__close svg{width:1.125rem;height:1.125rem}
.xt-streamtest__close:hover,.xt-streamtest__close:focus-visible{background:var(--color-surface-2);color:var(--color-fg);outline:none}
.xt-streamtest__verdict{display:flex;flex-direction:column;gap:0.25rem;padding:0.75rem 1rem;border-radius:0.75rem;border:1px solid var(--color-line);background:var(--color-surface-2)}
.xt-streamtest__verdict strong{font-size:0.9375rem}
.xt-streamtest__verdict p{margin:0;font-size:0.8125rem;color:var(--color-fg-2);overflow-wrap:anywhere}
.xt-streamtest__verdict[data-verdict="ok"]{border-color:color-mix(in oklch, var(--color-success, #3fb950) 55%, transparent)}
.xt-streamtest__verdict[data-verdict="ok"] strong,.xt-st-ok{color:var(--color-success, #3fb950)}
.xt-streamtest__verdict[data-verdict="warn"]{border-color:color-mix(in oklch, var(--color-warn) 55%, transparent)}
.xt-streamtest__verdict[data-verdict="warn"] strong,.xt-st-warn{color:var(--color-warn)}
.xt-streamtest__verdict[data-verdict="info"]{border-color:color-mix(in oklch, var(--color-accent) 55%, transparent)}
.xt-streamtest__verdict[data-verdict="info"] strong{color:var(--color-accent)}
.xt-streamtest__verdict[data-verdict="fail"],.xt-streamtest__verdict[data-verdict="unknown"]{border-color:color-mix(in oklch, var(--color-danger, #f85149) 55%, transparent)}
.xt-streamtest__verdict[data-verdict="fail"] strong,.xt-streamtest__verdict[data-verdict="unknown"] strong,.xt-st-fail{color:var(--color-danger, #f85149)}
.xt-streamtest__probing{display:flex;align-items:center;gap:0.5rem;font-size:0.875rem;color:var(--color-fg-2)}
.xt-streamtest__dot{width:0.5rem;height:0.5rem;border-radius:50%;background:var(--color-accent);animation:xt-st-pulse 1.2s ease-in-out infinite}
@keyframes xt-st-pulse{0%,100%{opacity:0.3}50%{opacity:1}}
@media (prefers-reduced-motion: reduce){.xt-streamtest__dot{animation:none}}
.xt-streamtest__stages{display:flex;flex-direction:column;gap:0.5rem;margin:0;padding:0;list-style:none}
.xt-streamtest__stage{padding:0.625rem 0.875rem;border-radius:0.75rem;background:var(--color-surface-2)}
.xt-streamtest__stage h3{margin:0 0 0.25rem;font-size:0.75rem;text-transform:uppercase;letter-spacing:0.05em;color:var(--color-fg-3)}
.xt-streamtest__stage p{margin:0;font-size:0.8125rem;line-height:1.5;color:var(--color-fg-2);overflow-wrap:anywhere;font-variant-numeric:tabular-nums}
.xt-streamtest__stage .xt-st-mono{font-family:var(--font-mono, ui-monospace, monospace);font-size:0.75rem;direction:ltr;unicode-bidi:plaintext}
.xt-streamtest__footer{display:flex;flex-wrap:wrap;justify-content:flex-end;gap:0.5rem;padding:0 1.25rem 1.25rem}
.xt-streamtest__btn{min-height:2.5rem;padding:0 1rem;border-radius:0.75rem;border:1px solid var(--color-line);background:transparent;color:var(--color-fg);font:inherit;font-size:0.875rem;cursor:pointer;outline:none}
.xt-streamtest__btn:hover,.xt-streamtest__btn:focus{background:var(--color-surface-2)}
.xt-streamtest__btn:focus-visible{border-color:var(--color-accent)}
.xt-streamtest__btn[data-role="run-again"]{border-color:var(--color-accent);background:var(--color-accent);color:var(--color-bg);font-weight:600}
`;

/** "-", bytes, KB or MB with one decimal. */
export function formatSize(bytes: number | null | undefined): string {
  if (!bytes) return "-";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** "-", milliseconds below a second, else seconds with two decimals. */
export function formatLatency(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return "-";
  if (ms < 1000) return `${ms} ms`;
  return `${(ms / 1000).toFixed(2)} s`;
}

const esc = (v: unknown) => escapeHtml(v);
const line = (html: string, cls = "") => `<p${cls ? ` class="${cls}"` : ""}>${html}</p>`;

function headLines(h: HeadProbeResult): string {
  if (h.error) return line(`${esc(redact(h.error))} (${esc(h.method)} · ${esc(formatLatency(h.latencyMs))})`, "xt-st-fail");
  const parts: string[] = [];
  parts.push(line(esc(`${h.status} ${h.statusText ?? ""}`.trim()), h.ok ? "xt-st-ok" : "xt-st-fail"));
  const meta = [h.contentType, h.contentLength ? translate("streamTest.length", { bytes: formatSize(h.contentLength) }) : "", h.method, formatLatency(h.latencyMs)]
    .filter(Boolean)
    .join(" · ");
  parts.push(line(esc(meta)));
  if (h.fallback) parts.push(line(esc(translate("streamTest.headRejected", { reason: redact(h.fallback) })), "xt-st-warn"));
  return parts.join("");
}

const stage = (titleKey: string, body: string) =>
  `<li class="xt-streamtest__stage"><h3>${esc(translate(titleKey))}</h3>${body}</li>`;
const pending = () => line(esc(translate("streamTest.pending")));
const skipped = () => line(esc(translate("streamTest.skipped")));

/** The stage list of a report, as markup (every inserted text escaped). */
export function renderStages(report: StreamTestReport): string {
  if (report.nonHttp) return "";
  const done = report.finishedAt !== undefined;
  const out: string[] = [];
  out.push(stage("streamTest.stage.endpoint", report.head ? headLines(report.head) : pending()));
  if (report.dash) {
    const d = report.dash;
    const body = d.error
      ? line(esc(redact(d.error)), "xt-st-fail")
      : [
          line(esc(translate("streamTest.dash.manifest"))),
          d.videoCodecs?.length ? line(esc(d.videoCodecs.join(", ")), "xt-st-mono") : "",
          d.hevc || d.clearKey || d.encrypted
            ? line(esc([d.hevc ? "HEVC" : "", d.clearKey ? "ClearKey" : d.encrypted ? translate("streamTest.dash.encrypted") : ""].filter(Boolean).join(" · ")), "xt-st-warn")
            : "",
          line(esc(`${formatSize(d.bytes)} · ${formatLatency(d.latencyMs)}`)),
        ].join("");
    out.push(stage("streamTest.stage.dash", body));
  } else {
    const p = report.playlist;
    let body: string;
    if (!p) body = done ? skipped() : pending();
    else if (p.error) body = line(esc(redact(p.error)), "xt-st-fail");
    else {
      const v = p.topVariant;
      body = [
        line(esc(p.isMaster ? translate("streamTest.masterPlaylist", { n: p.variantCount ?? 0 }) : translate("streamTest.mediaPlaylist", { n: p.segmentCount ?? 0 }))),
        v
          ? line(esc(translate("streamTest.topVariant", { res: v.resolution || "?", bw: Math.round(v.bandwidth / 1000) }) + (v.codecs ? ` (${v.codecs})` : "")))
          : "",
        p.targetDuration ? line(esc(translate("streamTest.targetDuration", { n: p.targetDuration }))) : "",
        p.totalDuration ? line(esc(translate("streamTest.window", { duration: p.totalDuration.toFixed(1) }))) : "",
        line(esc(`${formatSize(p.bytes)} · ${formatLatency(p.latencyMs)}`)),
      ].join("");
    }
    out.push(stage("streamTest.stage.playlist", body));
  }
  const seg = report.firstSegment;
  out.push(
    stage(
      "streamTest.stage.firstSegment",
      seg
        ? headLines(seg) +
            (seg.declaredDuration ? line(esc(translate("streamTest.declaredDuration", { n: seg.declaredDuration.toFixed(2) }))) : "") +
            line(esc(redact(seg.url)), "xt-st-mono")
        : done || report.webviewProbe
          ? skipped()
          : pending(),
    ),
  );
  const wv = report.webviewProbe;
  let wvBody: string;
  if (!wv) wvBody = pending();
  else if ("skipped" in wv) wvBody = skipped();
  else {
    const parts: string[] = [];
    if ("blocked" in wv) parts.push(line(esc(translate("streamTest.webview.blocked")), "xt-st-fail"));
    else if (wv.ok) parts.push(line(`${esc(wv.status)} <span class="xt-st-ok">${esc(translate("streamTest.webview.allowed"))}</span>`));
    else parts.push(line(esc(wv.status), "xt-st-warn"));
    if ("error" in wv && wv.error) parts.push(line(esc(redact(wv.error))));
    if ("acao" in wv && wv.acao !== null && wv.acao !== undefined) parts.push(line(esc(`ACAO: ${wv.acao}`)));
    parts.push(line(esc(formatLatency(wv.latencyMs))));
    wvBody = parts.join("");
  }
  out.push(stage("streamTest.stage.webview", wvBody));
  return out.join("");
}

const VERDICT_LABEL: Record<string, string> = {
  ok: "streamTest.reachable",
  warn: "streamTest.warn",
  info: "streamTest.info",
};

/** The verdict box of a report, as markup. */
export function renderVerdict(report: StreamTestReport | null): { verdict: string; html: string } {
  if (!report || report.finishedAt === undefined)
    return {
      verdict: "running",
      html: `<div class="xt-streamtest__probing"><span class="xt-streamtest__dot" aria-hidden="true"></span>${esc(translate("streamTest.probing"))}</div>`,
    };
  const v = summarizeReport(report);
  return {
    verdict: v.verdict,
    html: `<strong>${esc(translate(VERDICT_LABEL[v.verdict] ?? "streamTest.unreachable"))}</strong>${v.reason ? `<p>${esc(redact(v.reason))}</p>` : ""}`,
  };
}

const part = (d: HTMLElement, role: string) => d.querySelector<HTMLElement>(`[data-role="${role}"]`)!;

function ensureStyles(): void {
  ensureDialogStyles();
  if (document.getElementById(STYLE_ID)) return;
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = STYLES;
  document.head.appendChild(style);
}

let lastReport: StreamTestReport | null = null;
let runId = 0;
// Runs of the current opening; "Run again" while one goes on lets both render,
// and whichever reports last is shown and copied.
const running = new Set<number>();
let copyTimer: ReturnType<typeof setTimeout> | null = null;

function build(): HTMLDialogElement {
  const dialog = document.createElement("dialog");
  dialog.id = STREAM_DIAGNOSTIC_DIALOG_ID;
  dialog.className = "xt-dialog xt-streamtest";
  dialog.setAttribute("aria-labelledby", `${STREAM_DIAGNOSTIC_DIALOG_ID}-title`);
  dialog.innerHTML = `
    <div class="xt-streamtest__body">
      <div class="xt-streamtest__head">
        <div class="xt-streamtest__titles">
          <p class="xt-streamtest__eyebrow" data-role="eyebrow"></p>
          <h2 class="xt-streamtest__title" id="${STREAM_DIAGNOSTIC_DIALOG_ID}-title" data-role="title"></h2>
          <p class="xt-streamtest__url" data-role="url"></p>
        </div>
        <button type="button" class="xt-streamtest__close" data-role="close">${ICON_CLOSE}</button>
      </div>
      <div class="xt-streamtest__verdict" data-role="verdict" role="status" aria-live="polite"></div>
      <ul class="xt-streamtest__stages" data-role="stages"></ul>
    </div>
    <div class="xt-streamtest__footer">
      <button type="button" class="xt-streamtest__btn" data-role="copy"></button>
      <button type="button" class="xt-streamtest__btn" data-role="run-again"></button>
    </div>`;
  document.body.appendChild(dialog);
  part(dialog, "close").addEventListener("click", () => dialog.close());
  dialog.addEventListener("click", (ev) => {
    if (ev.target === dialog) dialog.close();
  });
  // Closing abandons the run's rendering; its requests finish on their own.
  dialog.addEventListener("close", () => running.clear());
  attachDialogSpatialNav(dialog);
  return dialog;
}

function paint(dialog: HTMLElement, report: StreamTestReport): void {
  lastReport = report;
  const v = renderVerdict(report);
  const box = part(dialog, "verdict");
  box.dataset.verdict = v.verdict;
  box.innerHTML = v.html;
  part(dialog, "stages").innerHTML = renderStages(report);
}



/** Opens the stream test dialog for a URL and starts a run. */
export function openStreamDiagnostic(options: { url: string; title?: string | null }): void {
  if (typeof document === "undefined" || !document.body) return;
  ensureStyles();
  let dialog = document.getElementById(STREAM_DIAGNOSTIC_DIALOG_ID) as HTMLDialogElement | null;
  if (!dialog || !dialog.querySelector('[data-role="stages"]')) {
    dialog?.remove();
    dialog = build();
  }
  const d = dialog;
  const url = options.url;
  part(d, "eyebrow").textContent = translate("streamTest.eyebrow");
  part(d, "title").textContent = options.title || translate("streamTest.title");
  part(d, "url").textContent = redact(url);
  const close = part(d, "close");
  close.setAttribute("aria-label", translate("common.close"));
  close.title = translate("common.close");
  lastReport = null;
  running.clear();

  // Fresh handlers for this opening.
  const copy = part(d, "copy").cloneNode(true) as HTMLButtonElement;
  part(d, "copy").replaceWith(copy);
  copy.textContent = translate("streamTest.copy");
  copy.addEventListener("click", () => {
    if (!lastReport) return;
    writeClipboardText(JSON.stringify(redactDeep(lastReport), null, 2)).then(
      () => {
        copy.textContent = translate("streamTest.copied");
        if (copyTimer) clearTimeout(copyTimer);
        copyTimer = setTimeout(() => (copy.textContent = translate("streamTest.copy")), COPIED_MS);
      },
      (e) => logger.warn("[xt:diagnostic] copy failed:", e),
    );
  });
  const again = part(d, "run-again").cloneNode(true) as HTMLButtonElement;
  part(d, "run-again").replaceWith(again);
  again.textContent = translate("streamTest.runAgain");
  again.addEventListener("click", () => run(true));

  const run = (keepEarlier: boolean) => {
    if (!keepEarlier) running.clear();
    const id = ++runId;
    running.add(id);
    const render = (r: StreamTestReport) => {
      // Runs of this opening render until the dialog closes.
      if (running.has(id) && d.open) paint(d, r);
    };
    paint(d, {
      url, startedAt: Date.now(), appOrigin: location.origin, secureContext: true, mixedContent: false, head: null,
      playlist: null, firstSegment: null, webviewProbe: null, nonHttp: !/^https?:\/\//i.test(url), error: "",
    });
    void diagnoseStream(url, render).then(render, (e) => logger.warn("[xt:diagnostic] run failed:", e));
  };

  if (!d.open) d.showModal();
  requestAnimationFrame(() => close.focus({ preventScroll: true }));
  run(false);
}
