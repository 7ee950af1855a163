// The player buttons bound at creation: open in an external player, play on
// TV (both refreshed when the source changes or a play fails), and the
// trailer panel with its button.
import { bindExternalPlayerButton } from "../../player/external-player-button";
import { bindPlayOnTvButton, createTrailerPlayer, createVodErrorToasts } from "../../player/vod-mount";
import { pause, resumeSeconds, stopLocal } from "./lifecycle";
import { $, type PlaybackState } from "./state";

/** The open-in-external-player and play-on-TV buttons, and the error toasts that refresh them. */
export function installAltButtons(pb: PlaybackState): void {
  pb.external = bindExternalPlayerButton($(pb.c.ids.openExternal), {
    getSrc: () => pb.c.altSrc(),
    getResumeSeconds: () => resumeSeconds(pb),
    getTitle: () => pb.c.title(),
    beforeLaunch: () => pause(pb),
    releaseLocal: () => stopLocal(pb),
    restoreLocal: () => pb.c.replay({}),
    afterLaunch: () => {},
  });
  pb.playOnTv = bindPlayOnTvButton($(pb.c.ids.playOnTv), {
    getSrcBuilder: () => pb.c.altSrcBuilder(),
    getSrc: () => pb.c.altSrc(),
    getTitle: () => pb.c.title(),
    getLogo: () => pb.c.logo(),
    getResumeSeconds: () => resumeSeconds(pb),
    getDurationSeconds: () => (pb.c.knownDurationSeconds() > 0 ? pb.c.knownDurationSeconds() : undefined),
    getCastContext: () => pb.c.castContext(),
    beforeCast: () => pause(pb),
  });
  pb.toasts = createVodErrorToasts(() => refreshAltButtons(pb));
}

export const refreshAltButtons = (pb: PlaybackState) => {
  pb.external.refresh();
  pb.playOnTv.refresh();
};

/** The trailer panel and its button. */
export function installTrailer(pb: PlaybackState): void {
  const trailerWrap = $(pb.c.ids.trailerWrap);
  const trailerFrame = $<HTMLIFrameElement>(pb.c.ids.trailerFrame);
  pb.trailerButton = $(pb.c.ids.trailer);
  pb.trailer =
    trailerWrap && trailerFrame
      ? createTrailerPlayer({
          wrapEl: trailerWrap,
          frameEl: trailerFrame,
          closeBtn: $(pb.c.ids.trailerClose),
          externalBtn: $(pb.c.ids.trailerExternal),
          posterEl: $(pb.c.ids.poster),
          playerWrap: $(pb.c.ids.wrap),
          onOpen: () => pause(pb),
          onStateChange: (open) => pb.trailerButton?.setAttribute("aria-pressed", open ? "true" : "false"),
        })
      : null;
  pb.trailerButton?.addEventListener("click", () => {
    const url = pb.c.trailerUrl();
    if (!url || !pb.trailer) return;
    if (pb.trailer.isOpen()) pb.trailer.close();
    else pb.trailer.open(url, pb.c.trailerTitle() || null);
  });
}

export const setTrailerVisible = (pb: PlaybackState) => {
  if (pb.trailerButton) pb.trailerButton.hidden = !pb.c.trailerUrl();
};
