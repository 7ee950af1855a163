// mountPlayer: builds one of the three embedded shells around a <video>
// element, or hands back an external launcher for mpv and VLC.
import { getPlayerBackend } from "../../platform/app-settings";
import { logger } from "../../platform/log";
import { externalPlayersSupported } from "./env";
import { createExternalLauncher, type ExternalLauncher } from "./external-player";
import { bindMonoAudio } from "./mono-audio";
import type { MountOptions, PlayerHandle } from "./types";

export type MountResult =
  | { kind: "embedded"; backend: "artplayer" | "videojs" | "shaka"; handle: PlayerHandle }
  | { kind: "external"; backend: "mpv" | "vlc"; launcher: ExternalLauncher };

export async function mountPlayer(videoElement: HTMLVideoElement, backend: string = getPlayerBackend(), options: MountOptions = {}): Promise<MountResult> {
  let chosen = backend;
  if (chosen === "artplayer" && typeof navigator !== "undefined" && /android/i.test(navigator.userAgent)) chosen = "videojs";
  if (chosen === "mpv" || chosen === "vlc") {
    if (externalPlayersSupported) return { kind: "external", backend: chosen, launcher: createExternalLauncher(chosen) };
    logger.warn(`[xt:player] external backend "${chosen}" requested but not available; falling back to artplayer`);
    document.dispatchEvent(new CustomEvent("xt:player-fallback", { detail: { requested: chosen, used: "artplayer" } }));
    chosen = "artplayer";
  }
  let handle: PlayerHandle;
  let used: "artplayer" | "videojs" | "shaka";
  if (chosen === "videojs") {
    const { mountVideojsShell } = await import("./videojs-shell");
    handle = await mountVideojsShell(videoElement, options);
    used = "videojs";
  } else if (chosen === "shaka") {
    const { mountShakaShell } = await import("./shaka-shell");
    handle = await mountShakaShell(videoElement, options);
    used = "shaka";
  } else {
    const { mountArtplayerShell } = await import("./artplayer-shell");
    handle = await mountArtplayerShell(videoElement, options);
    used = "artplayer";
  }
  const detachMono = bindMonoAudio(handle);
  const shellDispose = handle.dispose.bind(handle);
  handle.dispose = () => {
    detachMono();
    return shellDispose();
  };
  return { kind: "embedded", backend: used, handle };
}

const RETRY_WINDOW_MS = 20000;

/** Starts playback when a first play() may be refused: one retry at the next canplay. */
export function playWithRetry(
  handle: PlayerHandle,
  opts: { isStale?: () => boolean; onReject?: (e: unknown) => void; onRetryReject?: (e: unknown) => void } = {},
): void {
  let result: Promise<void> | undefined;
  try {
    result = handle.play();
  } catch (e) {
    opts.onReject?.(e);
    return;
  }
  if (!result || typeof result.then !== "function") return;
  result.catch((e) => {
    opts.onReject?.(e);
    const el = handle.getMediaElement();
    if (!el) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onCanPlay = () => {
      el.removeEventListener("canplay", onCanPlay);
      if (timer !== null) clearTimeout(timer);
      if (opts.isStale?.()) return;
      try {
        handle.play()?.catch?.((err) => opts.onRetryReject?.(err));
      } catch (err) {
        opts.onRetryReject?.(err);
      }
    };
    el.addEventListener("canplay", onCanPlay);
    timer = setTimeout(() => el.removeEventListener("canplay", onCanPlay), RETRY_WINDOW_MS);
  });
}
