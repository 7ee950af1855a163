// The embedded player and its controls: mounting the player, the video scale
// (the page's override, else the default) with its dialog, the stats overlay
// and health dialog, picture-in-picture and the subtitle delay.
import { getPlayerBackend, getVideoScale, setVideoScale } from "../../platform/app-settings";
import { clearAllVideoScaleOverrides, getVideoScaleOverride, setVideoScaleOverride } from "../../data/preferences";
import { showToast } from "../../kit/toast";
import { translate } from "../../platform/i18n";
import type { PlayerHandle } from "../../player/player-runtime";
import { mountPlayer } from "../../player/player-runtime/mount";
import { bindFullscreenPlayerKeys, createPlayerStats, openVideoScaleDialog, togglePictureInPicture, videoScaleLabelKey, type PlayerStats } from "../../player/quality-badge";
import { createSubtitleDelayControl } from "../../player/vod-mount";
import { $, type PlaybackState } from "./state";

/** The video scale follows the default's and this title's override's change events while a player is up. */
const currentScale = (pb: PlaybackState): string => {
  const pid = pb.c.playlistId();
  const item = pb.c.scaleItemId();
  const override = pid && item !== null ? getVideoScaleOverride(pid, pb.c.scaleKind, item) : null;
  return override ?? getVideoScale();
};
export const applyVideoScale = (pb: PlaybackState) => pb.scaler.apply(currentScale(pb));
export function installScaleEvents(pb: PlaybackState): void {
  document.addEventListener("xt:video-scale-changed", () => {
    if (pb.handle) applyVideoScale(pb);
  });
  document.addEventListener("xt:channel-video-scale-changed", (e) => {
    const d = (e as CustomEvent).detail ?? {};
    if (!pb.handle || d.playlistId !== pb.c.playlistId() || d.kind !== pb.c.scaleKind) return;
    if (d.itemId === undefined || d.itemId === null || String(d.itemId) === String(pb.c.scaleItemId())) applyVideoScale(pb);
  });
}

export const ensureStats = (pb: PlaybackState): PlayerStats =>
  (pb.stats ??= createPlayerStats({
    getContainer: () => $(pb.c.ids.wrap),
    getHandle: () => pb.handle,
    sessionKind: pb.c.statsKind,
    backendLabel: () => getPlayerBackend(),
  }));

const bindOnce = (pb: PlaybackState, id: string, fn: (el: HTMLElement) => void) => {
  const el = $(id);
  if (!el) return null;
  if (!pb.bound.has(id)) {
    pb.bound.add(id);
    fn(el);
  }
  return el;
};

export function setupPlayerUi(pb: PlaybackState, h: PlayerHandle): void {
  const doc = document as Document & { pictureInPictureEnabled?: boolean };
  const pip = bindOnce(pb, pb.c.ids.pip, (el) => el.addEventListener("click", () => void togglePictureInPicture(pb.handle)));
  if (pip) pip.hidden = !doc.pictureInPictureEnabled;
  const scale = bindOnce(pb, pb.c.ids.scale, (el) =>
    el.addEventListener("click", async () => {
      const choice = await openVideoScaleDialog({ currentMode: currentScale(pb), applyAllLabelKey: "stream.scale.applyAllDefault", onPreview: (m) => pb.scaler.apply(m) });
      applyVideoScale(pb);
      const pid = pb.c.playlistId();
      if (!choice || !pid) return;
      if (choice.applyToAll) {
        clearAllVideoScaleOverrides(pid, pb.c.scaleKind);
        setVideoScale(choice.mode);
        showToast({ title: translate("stream.scale.toastDefault", { mode: translate(videoScaleLabelKey(choice.mode)) }), duration: 2200 });
      } else {
        const item = pb.c.scaleItemId();
        if (item !== null) setVideoScaleOverride(pid, pb.c.scaleKind, item, choice.mode);
      }
      applyVideoScale(pb);
    }),
  );
  if (scale) scale.hidden = false;
  const statsBtn = bindOnce(pb, pb.c.ids.stats, (el) =>
    el.addEventListener("click", () => {
      const visible = ensureStats(pb).toggleOverlay();
      el.setAttribute("aria-pressed", visible ? "true" : "false");
    }),
  );
  if (statsBtn) statsBtn.hidden = false;
  const health = bindOnce(pb, pb.c.ids.health, (el) => el.addEventListener("click", () => void ensureStats(pb).openHealthDialog()));
  if (health) health.hidden = false;
  if (!pb.subtitleDelay) {
    pb.subtitleDelay = createSubtitleDelayControl({
      dialogId: pb.c.ids.subtitleDelayDialog,
      button: $(pb.c.ids.subtitleDelayButton),
      nudge: (d) => pb.handle?.subtitleDelay(d) ?? null,
      getMediaElement: () => pb.handle?.getMediaElement() ?? null,
    });
    document.addEventListener("keydown", (e) => pb.subtitleDelay?.handleKeydown(e));
  }
  pb.subtitleDelay.setup();
  void h;
}

export async function ensureEmbeddedPlayer(pb: PlaybackState, backend: string): Promise<PlayerHandle | null> {
  if (pb.handle) return pb.handle;
  const video = $<HTMLVideoElement>(pb.c.ids.video);
  if (!video) return null;
  const r = await mountPlayer(video, backend, { liveui: false, fluid: true, preload: "auto", autoplay: false, aspectRatio: "16:9", pictureInPictureToggle: true });
  if (r.kind !== "embedded") return null;
  pb.handle = r.handle;
  if (r.backend === "videojs") pb.fullscreenKeysCleanup = bindFullscreenPlayerKeys(r.handle);
  return pb.handle;
}
