// The smaller pieces of a detail page's player area: the toasts of a failed
// start, the inline trailer, the "Play on TV" button and the subtitle-delay
// control with its dialog.
import { audioCodecLabel } from "../../platform/codec-hints";
import { isDesktopHost } from "../../data/creds";
import { youtubeVideoId } from "../../provider/third-party";
import { attachDialogSpatialNav } from "../../kit/dialog-spatial-nav";
import { ensureDialogStyles } from "../../kit/dialog-styles";
import { externalPlayerButtonAvailable } from "../external-player-button";
import { openExternal } from "../../platform/external-link";
import { LOCALE_CHANGED_EVENT, translate } from "../../platform/i18n";
import { ICON_CLOCK_EDIT } from "../../platform/icons";
import { logger } from "../../platform/log";
import { loadOptionalModule } from "../../platform/optional-modules";
import { showToast, toastError, type DismissToast } from "../../kit/toast";
import type { StreamUrlBuilder } from "../../data/xtream-api";
import { resolveStreamUrlWithFailover } from "../../data/xtream-api";

// ---- error toasts ----

export interface VodErrorToasts {
  showContainerUnsupportedToast(container: string): void;
  showFormatUnsupportedToast(): void;
  showSourceUnavailableToast(): void;
  showHevcUnsupportedToast(): void;
  showAudioUnsupportedToast(codec: string): void;
}

export function createVodErrorToasts(callback?: () => void): VodErrorToasts {
  const after = () => {
    try {
      callback?.();
    } catch (e) {
      logger.warn("[xt:vod-mount] toast callback failed:", e);
    }
  };
  const hint = () =>
    translate(externalPlayerButtonAvailable() ? "detail.error.containerUnsupportedHint" : "detail.error.containerUnsupportedHintNoPlayer");
  return {
    showContainerUnsupportedToast(container) {
      toastError(translate("detail.error.containerUnsupported", { container: String(container ?? "").toUpperCase() }), { description: hint() });
      after();
    },
    showFormatUnsupportedToast() {
      toastError(translate("detail.error.formatUnsupported"), { description: hint() });
      after();
    },
    showSourceUnavailableToast() {
      toastError(translate("detail.error.sourceUnavailable"));
      after();
    },
    showHevcUnsupportedToast() {
      toastError(translate("detail.error.hevcUnsupported"), { description: translate("detail.error.containerUnsupportedHint") });
      after();
    },
    showAudioUnsupportedToast(codec) {
      toastError(translate("detail.error.audioUnsupported", { codec: audioCodecLabel(codec) }), { description: translate("detail.error.containerUnsupportedHint") });
      after();
    },
  };
}

// ---- trailer ----

let trailerEmbedBase = "https://www.youtube-nocookie.com";

/** Replaces the embed host (tests point it at a loopback page). */
export function setTrailerEmbedBase(base: string): void {
  trailerEmbedBase = base.replace(/\/+$/, "");
}

export const trailerEmbedUrl = (id: string): string => `${trailerEmbedBase}/embed/${id}?autoplay=1&rel=0&enablejsapi=1`;

export interface TrailerPlayerOptions {
  wrapEl: HTMLElement;
  frameEl: HTMLIFrameElement;
  closeBtn: HTMLElement | null;
  externalBtn: HTMLElement | null;
  posterEl: HTMLElement | null;
  playerWrap: HTMLElement | null;
  onOpen?: () => void;
  onStateChange?: (open: boolean) => void;
}

export interface TrailerPlayer {
  open(url: string, title?: string | null): void;
  close(): void;
  isOpen(): boolean;
}

export function createTrailerPlayer(o: TrailerPlayerOptions): TrailerPlayer {
  let lastUrl: string | null = null;
  let open = false;
  let hidden: HTMLElement | null = null;
  let focusBefore: Element | null = null;

  const visible = (el: HTMLElement | null) => !!el && !el.hidden;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      player.close();
    }
  };
  const onMessage = (e: MessageEvent) => {
    if (!open || e.source !== o.frameEl.contentWindow || typeof e.data !== "string") return;
    let data: unknown;
    try {
      data = JSON.parse(e.data);
    } catch {
      return;
    }
    if (typeof data !== "object" || data === null || Array.isArray(data)) return;
    if ((data as { event?: unknown }).event !== "onError") return;
    const url = lastUrl;
    player.close();
    if (url) void openExternal(url);
    showToast({ title: translate("detail.trailer.embedBlocked"), duration: 2600 });
  };
  window.addEventListener("message", onMessage);
  o.frameEl.addEventListener("load", () => {
    if (!o.frameEl.getAttribute("src")) return;
    o.wrapEl.classList.remove("skel");
    try {
      o.frameEl.contentWindow?.postMessage(JSON.stringify({ event: "listening", id: "xt-trailer", channel: "widget" }), "*");
    } catch (e) {
      logger.warn("[xt:trailer] could not reach the embedded player:", e);
    }
  });
  o.closeBtn?.addEventListener("click", () => player.close());
  o.externalBtn?.addEventListener("click", () => {
    const url = lastUrl;
    if (url) void openExternal(url);
    player.close();
  });

  const player: TrailerPlayer = {
    open(url, title) {
      const id = youtubeVideoId(url);
      if (!id) {
        void openExternal(url);
        return;
      }
      lastUrl = url;
      const frameTitle = title || translate("detail.action.trailer");
      if (open) {
        o.frameEl.title = frameTitle;
        o.frameEl.src = trailerEmbedUrl(id);
        return;
      }
      o.onOpen?.();
      hidden = visible(o.posterEl) ? o.posterEl : visible(o.playerWrap) ? o.playerWrap : null;
      if (o.posterEl) o.posterEl.hidden = true;
      if (o.playerWrap) o.playerWrap.hidden = true;
      o.wrapEl.hidden = false;
      o.wrapEl.classList.add("skel");
      o.frameEl.title = frameTitle;
      o.frameEl.src = trailerEmbedUrl(id);
      open = true;
      focusBefore = document.activeElement;
      document.addEventListener("keydown", onKey);
      o.wrapEl.scrollIntoView?.({ block: "nearest" });
      requestAnimationFrame(() => (o.closeBtn as HTMLElement | null)?.focus({ preventScroll: true }));
      o.onStateChange?.(true);
    },
    close() {
      if (!open) return;
      open = false;
      document.removeEventListener("keydown", onKey);
      o.frameEl.removeAttribute("src");
      o.wrapEl.hidden = true;
      o.wrapEl.classList.remove("skel");
      if (hidden) hidden.hidden = false;
      hidden = null;
      const active = document.activeElement;
      if ((!active || active === document.body || o.wrapEl.contains(active)) && focusBefore instanceof HTMLElement && focusBefore.isConnected) {
        focusBefore.focus({ preventScroll: true });
      }
      focusBefore = null;
      o.onStateChange?.(false);
    },
    isOpen: () => open,
  };
  return player;
}

// ---- play on TV ----

/** What the cast sender offers this button. */
export interface CastSender {
  isCastableSrc(url: string, options?: { live?: boolean }): boolean;
  buildVodCastDescriptor(o: { src: string; title: string; logo?: string | null; resumeSeconds?: number; durationSeconds?: number }): unknown;
  playOnTv(o: {
    buildDescriptor: () => unknown;
    stopLocal?: () => unknown;
    contentTitle: string | null;
    vodContext?: unknown;
    seriesContext?: unknown;
  }): Promise<boolean>;
}

let castSender: Promise<CastSender | null> | null = null;

/** Replaces the cast sender (tests use a stand-in until the real one is in the build). */
export function setCastSender(sender: CastSender | null): void {
  castSender = Promise.resolve(sender);
}

const loadCastSender = () => (castSender ??= loadOptionalModule<CastSender>("cast-sender"));

export interface PlayOnTvOptions {
  getSrcBuilder?: () => StreamUrlBuilder | null | undefined;
  getSrc?: () => string | null | undefined;
  getTitle?: () => string | null | undefined;
  getLogo?: () => string | null | undefined;
  getResumeSeconds?: () => number | undefined;
  getDurationSeconds?: () => number | undefined;
  getCastContext?: () => { vodContext?: unknown; seriesContext?: unknown } | null | undefined;
  beforeCast?: () => unknown;
}

export function bindPlayOnTvButton(button: HTMLElement | null, options: PlayOnTvOptions): { refresh(): void; dispose(): void } {
  if (!button) return { refresh() {}, dispose() {} };
  const refresh = () => {
    const has = !!options.getSrcBuilder?.() || !!options.getSrc?.();
    button.hidden = !(isDesktopHost && has);
  };
  const onClick = async () => {
    let src: string | null = null;
    try {
      const builder = options.getSrcBuilder?.();
      src = builder ? await resolveStreamUrlWithFailover(builder) : (options.getSrc?.() ?? null);
    } catch (e) {
      logger.warn("[xt:play-on-tv] failed to resolve stream url:", e);
      src = null;
    }
    const sender = await loadCastSender();
    if (!sender) {
      logger.warn("[xt:play-on-tv] no cast sender in this build");
      return;
    }
    const title = options.getTitle?.() || "";
    const request =
      src && sender.isCastableSrc(src)
        ? sender.buildVodCastDescriptor({
            src,
            title,
            logo: options.getLogo?.() || undefined,
            resumeSeconds: options.getResumeSeconds?.(),
            durationSeconds: options.getDurationSeconds?.(),
          })
        : null;
    const context = options.getCastContext?.() ?? null;
    await sender.playOnTv({
      buildDescriptor: () => request,
      stopLocal: options.beforeCast,
      contentTitle: title || null,
      vodContext: context?.vodContext,
      seriesContext: context?.seriesContext,
    });
  };
  const click = () => void onClick();
  button.addEventListener("click", click);
  document.addEventListener(LOCALE_CHANGED_EVENT, refresh);
  refresh();
  return {
    refresh,
    dispose() {
      button.removeEventListener("click", click);
      document.removeEventListener(LOCALE_CHANGED_EVENT, refresh);
    },
  };
}

// ---- subtitle delay ----

/** "+0.3s", "-1.2s", "+0.0s". */
export function formatSubtitleOffset(seconds: number): string {
  const v = Math.round(seconds * 10) / 10 || 0;
  return `${v >= 0 ? "+" : ""}${v.toFixed(1)}s`;
}

export interface SubtitleDelayOptions {
  dialogId: string;
  button: HTMLElement | null;
  nudge(deltaSeconds: number): number | null;
  getMediaElement(): HTMLMediaElement | null;
}

export interface SubtitleDelayControl {
  setup(): void;
  teardown(): void;
  handleKeydown(e: KeyboardEvent): void;
}

const DELAY_STYLE_ID = "_xt_subtitle_delay_styles";
const DELAY_STYLES = `
.xt-subdelay{width:min(22rem, calc(100vw - 2rem))}
.xt-subdelay__content{display:flex;flex-direction:column;gap:1rem;padding:1.25rem}
.xt-subdelay__head{display:flex;align-items:center;gap:0.5rem;margin:0;font-size:1rem;font-weight:600}
.xt-subdelay__head svg{width:1.25rem;height:1.25rem;flex:none;color:var(--color-accent)}
.xt-subdelay__row{display:flex;align-items:center;justify-content:center;gap:0.75rem}
.xt-subdelay__step{width:2.75rem;height:2.75rem;border-radius:0.75rem;border:1px solid var(--color-line);background:var(--color-surface-2);color:var(--color-fg);font:inherit;font-size:1.25rem;cursor:pointer}
.xt-subdelay__step:hover,.xt-subdelay__step:focus-visible{border-color:var(--color-accent);outline:none}
.xt-subdelay__value{min-width:5rem;text-align:center;font-size:1.5rem;font-variant-numeric:tabular-nums;direction:ltr;unicode-bidi:isolate}
.xt-subdelay__buttons{display:flex;justify-content:flex-end;gap:0.5rem}
.xt-subdelay__btn{min-height:2.5rem;padding:0 1rem;border-radius:0.75rem;border:1px solid var(--color-line);background:transparent;color:var(--color-fg);font:inherit;font-size:0.875rem;cursor:pointer}
.xt-subdelay__btn:hover,.xt-subdelay__btn:focus-visible{background:var(--color-surface-2);outline:none}
.xt-subdelay__btn:disabled{opacity:0.5;cursor:default}
`;

const CHECK_MS = 5000;

function editableTarget(t: EventTarget | null): boolean {
  if (!(t instanceof Element)) return false;
  if ((t as HTMLElement).isContentEditable || t.closest("[contenteditable=''],[contenteditable='true']")) return true;
  if (t.closest("input, textarea, select")) return true;
  return !!t.closest("dialog[open]");
}

export function createSubtitleDelayControl(o: SubtitleDelayOptions): SubtitleDelayControl {
  let dialog: HTMLDialogElement | null = null;
  let shown = 0;
  let toast: DismissToast | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  let list: TextTrackList | null = null;
  let bound = false;

  const evaluate = () => {
    if (!o.button) return;
    o.button.hidden = o.nudge(0) === null;
  };
  const follow = () => {
    const next = o.getMediaElement()?.textTracks ?? null;
    if (next !== list) {
      for (const name of ["change", "addtrack", "removetrack"]) {
        list?.removeEventListener(name, evaluate);
        next?.addEventListener(name, evaluate);
      }
      list = next;
    }
    evaluate();
  };
  const paint = () => {
    if (!dialog) return;
    const value = dialog.querySelector<HTMLElement>('[data-role="value"]');
    if (value) value.textContent = formatSubtitleOffset(shown);
    const reset = dialog.querySelector<HTMLButtonElement>('[data-role="reset"]');
    if (reset) reset.disabled = Math.abs(shown) < 0.05;
  };
  const nudgeBy = (d: number) => {
    const r = o.nudge(d);
    if (r === null) return;
    shown = Math.round(r * 10) / 10;
    paint();
    evaluate();
    if (!dialog?.open) {
      toast?.();
      toast = showToast({ title: translate("player.subtitleDelay", { value: formatSubtitleOffset(shown) }), duration: 1500 });
    }
  };
  const build = () => {
    ensureDialogStyles();
    if (!document.getElementById(DELAY_STYLE_ID)) {
      const style = document.createElement("style");
      style.id = DELAY_STYLE_ID;
      style.textContent = DELAY_STYLES;
      document.head.append(style);
    }
    const d = document.createElement("dialog");
    d.id = o.dialogId;
    d.className = "xt-dialog xt-subdelay";
    d.setAttribute("aria-labelledby", `${o.dialogId}-title`);
    const content = document.createElement("div");
    content.className = "xt-subdelay__content";
    const head = document.createElement("h2");
    head.className = "xt-subdelay__head";
    head.id = `${o.dialogId}-title`;
    head.innerHTML = ICON_CLOCK_EDIT;
    head.append(document.createTextNode(translate("detail.subtitleDelay")));
    const row = document.createElement("div");
    row.className = "xt-subdelay__row";
    const step = (role: string, text: string, label: string) => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "xt-subdelay__step";
      b.dataset.role = role;
      b.textContent = text;
      b.setAttribute("aria-label", label);
      return b;
    };
    const minus = step("minus", "-", translate("detail.subtitleDelayEarlier"));
    const plus = step("plus", "+", translate("detail.subtitleDelayLater"));
    const value = document.createElement("output");
    value.className = "xt-subdelay__value";
    value.dataset.role = "value";
    value.setAttribute("role", "status");
    value.setAttribute("aria-live", "polite");
    value.textContent = "0.0s";
    row.append(minus, value, plus);
    const buttons = document.createElement("div");
    buttons.className = "xt-subdelay__buttons";
    const action = (role: string, text: string) => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "xt-subdelay__btn";
      b.dataset.role = role;
      b.textContent = text;
      return b;
    };
    const reset = action("reset", translate("detail.subtitleDelayReset"));
    const close = action("close", translate("common.close"));
    buttons.append(reset, close);
    content.append(head, row, buttons);
    d.append(content);
    document.body.append(d);
    minus.addEventListener("click", () => nudgeBy(-0.1));
    plus.addEventListener("click", () => nudgeBy(0.1));
    reset.addEventListener("click", () => nudgeBy(-Math.round(shown * 10) / 10));
    close.addEventListener("click", () => d.close());
    d.addEventListener("click", (e) => {
      if (e.target === d) d.close();
    });
    attachDialogSpatialNav(d, { defaultElement: `#${o.dialogId} [data-role="minus"]` });
    return d;
  };
  const openDialog = () => {
    if (!dialog || !dialog.isConnected) dialog = build();
    const current = o.nudge(0);
    shown = current === null ? 0 : Math.round(current * 10) / 10;
    paint();
    if (!dialog.open) dialog.showModal();
  };

  return {
    setup() {
      follow();
      if (timer === null) timer = setInterval(follow, CHECK_MS);
      if (!bound && o.button) {
        bound = true;
        o.button.addEventListener("click", openDialog);
      }
    },
    teardown() {
      if (timer !== null) clearInterval(timer);
      timer = null;
      for (const name of ["change", "addtrack", "removetrack"]) list?.removeEventListener(name, evaluate);
      list = null;
    },
    handleKeydown(e) {
      if (e.ctrlKey || e.altKey || e.metaKey || editableTarget(e.target)) return;
      if (e.key === "z" || e.key === "Z") nudgeBy(-0.1);
      else if (e.key === "x" || e.key === "X") nudgeBy(0.1);
    },
  };
}
