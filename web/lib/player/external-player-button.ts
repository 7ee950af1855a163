// The "Open in …" button beside the embedded player: when it is shown, what
// it says, which external player it launches (asking when the user wants to
// be asked), and the toasts of failed launches.
import {
  getExternalPlayerPref,
  getPlayerBackend,
  getPlayerPath,
  PLAYER_BACKEND_EVENT,
} from "../platform/app-settings";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { ensureDialogStyles } from "../kit/dialog-styles";
import { LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { ICON_EXTERNAL_LINK } from "../platform/icons";
import { logger } from "../platform/log";
import { externalPlayersSupported } from "./player-runtime/env";
import {
  createExternalLauncher,
  PlayerLaunchError,
  PlayerNotConfiguredError,
  refusedArgument,
  type ExternalKind,
} from "./player-runtime/external-player";
import { toastError, showToast } from "../kit/toast";

export const EXTERNAL_KINDS: readonly ExternalKind[] = ["mpv", "vlc"];
const DISPLAY_NAMES: Record<ExternalKind, string> = { mpv: "MPV", vlc: "VLC" };
const CHOICE_DIALOG_ID = "xt-external-player-choice-dialog";
const SETTINGS_CHANGED_EVENT = "xt:settings-changed";

export interface ExternalButtonOptions {
  getSrc: () => string | null | undefined;
  getHeaders?: () => { userAgent?: string | null; referer?: string | null } | null | undefined;
  getTitle?: () => string | null | undefined;
  getResumeSeconds?: () => number | null | undefined;
  beforeLaunch?: (kind: ExternalKind) => void;
  afterLaunch?: (kind: ExternalKind) => void;
  releaseLocal?: (kind: ExternalKind) => void;
  restoreLocal?: (kind: ExternalKind) => void;
}

const configured = (kind: ExternalKind) => !!getPlayerPath(kind);
const configuredKinds = () => EXTERNAL_KINDS.filter(configured);

/** The kind the button launches: the preferred one when set up, else the first set up. */
export function preferredExternalKind(): ExternalKind | null {
  const pref = getExternalPlayerPref();
  if ((pref === "mpv" || pref === "vlc") && configured(pref)) return pref;
  return configuredKinds()[0] ?? null;
}

const shellIsExternal = () => {
  const b = getPlayerBackend();
  return b === "mpv" || b === "vlc";
};

export function externalPlayerButtonAvailable(): boolean {
  if (!externalPlayersSupported || shellIsExternal()) return false;
  return preferredExternalKind() !== null;
}

const asksEachTime = () => getExternalPlayerPref() === "ask" && configuredKinds().length === EXTERNAL_KINDS.length;

function text(key: string, fallback: string, vars?: Record<string, unknown>): string {
  const t = translate(key, vars);
  return t && t !== key ? t : fallback;
}

function guarded(name: string, fn: ((kind: ExternalKind) => void) | undefined, kind: ExternalKind): void {
  if (!fn) return;
  try {
    fn(kind);
  } catch (e) {
    logger.warn(`[xt:external-btn] ${name} threw:`, e);
  }
}

export function reportExternalLaunchError(error: unknown, kind: string): void {
  const K = kind.toUpperCase();
  if (error instanceof PlayerNotConfiguredError) {
    logger.warn(`[xt:external-btn] ${K} not configured`);
    toastError(text("settings.playback.notConfigured", `${K} isn't configured.`, { player: K }));
    return;
  }
  if (error instanceof PlayerLaunchError) {
    logger.warn(`[xt:external-btn] ${K} launch failed:`, error.message);
    const reason = refusedArgument(error);
    if (reason !== null) {
      toastError(text("settings.playback.argumentRefused", `${K} wasn't started: ${reason}. Check the extra arguments in Settings → Playback.`, { player: K, reason }));
      return;
    }
    const key = `settings.playback.error.${error.code.toLowerCase()}`;
    toastError(text(key, `Couldn't launch ${K}: ${error.message}`, { player: K, path: error.path }));
    return;
  }
  logger.error(`[xt:external-btn] ${K} launch threw:`, error);
  toastError(`Couldn't launch ${K}.`);
}

export function reportExternalLaunchFallback(error: unknown, kind: string, logTag: string): void {
  const K = kind.toUpperCase();
  if (error instanceof PlayerNotConfiguredError) logger.warn(`${logTag} ${K} not configured, falling back to embedded playback`);
  else if (error instanceof PlayerLaunchError) logger.warn(`${logTag} ${K} launch failed, falling back to embedded playback:`, error.message);
  else logger.error(`${logTag} ${K} launch threw, falling back to embedded playback:`, error);
  toastError(text("settings.playback.launchFallback", `Couldn't start ${K}. Playing in the app instead.`, { player: K }));
}

let dialog: HTMLDialogElement | null = null;
let detachNav: (() => void) | undefined;
let pending: ((kind: ExternalKind | null) => void) | null = null;

function answer(kind: ExternalKind | null): void {
  const resolve = pending;
  pending = null;
  resolve?.(kind);
}

function buildDialog(): HTMLDialogElement {
  ensureDialogStyles();
  const d = document.createElement("dialog");
  d.id = CHOICE_DIALOG_ID;
  d.className = "xt-dialog xt-confirm xt-player-choice";
  d.setAttribute("aria-labelledby", `${CHOICE_DIALOG_ID}-title`);
  d.innerHTML =
    '<div class="xt-confirm__content"><div class="xt-confirm__text">' +
    `<h2 class="xt-confirm__title" id="${CHOICE_DIALOG_ID}-title" data-role="title"></h2>` +
    '<p class="xt-confirm__body" data-role="subtitle"></p></div>' +
    '<div class="xt-player-choice__list" data-role="choices" style="display:flex;flex-direction:column;gap:8px"></div>' +
    '<div class="xt-confirm__buttons"><button type="button" class="xt-confirm__btn" data-role="cancel"></button></div></div>';
  document.body.append(d);
  const close = () => {
    try {
      d.close();
    } catch {
      d.removeAttribute("open");
    }
    answer(null);
  };
  d.querySelector('[data-role="cancel"]')!.addEventListener("click", close);
  d.addEventListener("click", (e) => {
    if (e.target === d) close();
  });
  d.addEventListener("close", () => answer(null));
  return d;
}

function choiceButton(kind: ExternalKind): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "xt-confirm__btn xt-player-choice__btn";
  b.dataset.choice = kind;
  b.style.cssText = "display:flex;align-items:center;gap:10px;justify-content:flex-start";
  const img = document.createElement("img");
  img.src = `/players/${kind}.png`;
  img.alt = "";
  img.width = 28;
  img.height = 28;
  img.addEventListener("error", () => img.remove());
  const name = document.createElement("span");
  name.textContent = DISPLAY_NAMES[kind];
  name.style.cssText = "flex:1;text-align:start";
  const icon = document.createElement("span");
  icon.setAttribute("aria-hidden", "true");
  icon.innerHTML = ICON_EXTERNAL_LINK;
  b.append(img, name, icon);
  return b;
}

/** Asks which configured player to use; null when the user cancels. */
export function choosePlayerDialog(options: { title?: string | null; subtitle?: string | null } = {}): Promise<ExternalKind | null> {
  return new Promise((resolve) => {
    try {
      if (typeof document === "undefined" || !document.body) return resolve(null);
      if (!dialog || !dialog.isConnected) dialog = buildDialog();
      answer(null);
      pending = resolve;
      const d = dialog;
      d.querySelector('[data-role="title"]')!.textContent = options.title || text("settings.playback.choosePlayerTitle", "Choose a player");
      const sub = d.querySelector<HTMLElement>('[data-role="subtitle"]')!;
      sub.textContent = options.subtitle || "";
      sub.hidden = !options.subtitle;
      d.querySelector('[data-role="cancel"]')!.textContent = text("common.cancel", "Cancel");
      const list = d.querySelector('[data-role="choices"]')!;
      list.replaceChildren(
        ...configuredKinds().map((kind) => {
          const b = choiceButton(kind);
          b.addEventListener("click", () => {
            answer(kind);
            try {
              d.close();
            } catch {
              d.removeAttribute("open");
            }
          });
          return b;
        }),
      );
      detachNav?.();
      detachNav = attachDialogSpatialNav(d, { defaultElement: `#${CHOICE_DIALOG_ID} [data-choice]` });
      if (!d.open) d.showModal();
    } catch {
      answer(null);
      resolve(null);
    }
  });
}

function labelTarget(button: HTMLElement): HTMLElement {
  return button.querySelector<HTMLElement>("[data-label]") ?? button;
}

export function bindExternalPlayerButton(button: HTMLElement | null | undefined, options: ExternalButtonOptions): { refresh(): void; dispose(): void } {
  if (!button) return { refresh() {}, dispose() {} };

  const refresh = () => {
    const kind = preferredExternalKind();
    const visible = !!options.getSrc() && externalPlayersSupported && !shellIsExternal() && kind !== null;
    button.hidden = !visible;
    if (!visible || !kind) return;
    button.dataset.kind = kind;
    button.dataset.platform = "desktop";
    labelTarget(button).textContent = asksEachTime()
      ? text("settings.playback.openInSystem", "Open in player…")
      : text("settings.playback.openIn", `Open in ${DISPLAY_NAMES[kind]}`, { player: DISPLAY_NAMES[kind] });
  };

  const onClick = async () => {
    const url = options.getSrc();
    if (!url) {
      toastError(text("settings.playback.noSource", "Nothing to play yet."));
      return;
    }
    let kind = (button.dataset.kind as ExternalKind | undefined) || preferredExternalKind();
    if (kind !== "mpv" && kind !== "vlc") return;
    guarded("beforeLaunch", options.beforeLaunch, kind);
    let headers: ReturnType<NonNullable<ExternalButtonOptions["getHeaders"]>> = null;
    let title: string | null | undefined = null;
    try {
      headers = options.getHeaders?.();
      title = options.getTitle?.();
    } catch (e) {
      logger.warn("[xt:external-btn] reading the stream details failed:", e);
    }
    if (asksEachTime()) {
      const chosen = await choosePlayerDialog({ subtitle: title ?? null });
      if (!chosen) return;
      kind = chosen;
    }
    const launcher = createExternalLauncher(kind);
    let resume = 0;
    try {
      resume = options.getResumeSeconds?.() ?? 0;
    } catch {
      resume = 0;
    }
    const launchOptions = { userAgent: headers?.userAgent ?? null, referer: headers?.referer ?? null, resumeSeconds: resume || 0 };
    const K = kind.toUpperCase();
    showToast({ title: text("settings.playback.launching", `Launching ${K}…`, { player: K }), duration: 2000 });
    guarded("releaseLocal", options.releaseLocal, kind);
    try {
      await launcher.launch(url, launchOptions);
      guarded("afterLaunch", options.afterLaunch, kind);
    } catch (e) {
      reportExternalLaunchError(e, kind);
      guarded("restoreLocal", options.restoreLocal, kind);
    }
  };

  const click = () => void onClick();
  button.addEventListener("click", click);
  const events = [PLAYER_BACKEND_EVENT, SETTINGS_CHANGED_EVENT, LOCALE_CHANGED_EVENT];
  for (const ev of events) document.addEventListener(ev, refresh);
  refresh();
  return {
    refresh,
    dispose() {
      button.removeEventListener("click", click);
      for (const ev of events) document.removeEventListener(ev, refresh);
    },
  };
}
