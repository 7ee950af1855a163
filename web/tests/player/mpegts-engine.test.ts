// The end of a VOD stream on plain media-source and element states: with the
// playhead past the buffered media (a seek the stream cannot serve) the media
// keeps the title's duration; inside it, the stream ends.
import { describe, expect, it, vi } from "vitest";
import { attachMpegtsEngine, holdEndOfStreamPastBuffer } from "../../lib/player/player-runtime/mpegts-engine";

const ranges = (...r: [number, number][]) =>
  ({ length: r.length, start: (i: number) => r[i][0], end: (i: number) => r[i][1] }) as unknown as TimeRanges;

function ended(currentTime: number, buffered: [number, number][], error?: EndOfStreamError) {
  const calls: unknown[][] = [];
  const ms = { endOfStream: (...a: unknown[]) => void calls.push(a) } as unknown as MediaSource;
  holdEndOfStreamPastBuffer(ms, { currentTime, buffered: ranges(...buffered) });
  if (error) ms.endOfStream(error);
  else ms.endOfStream();
  return calls;
}

describe("holdEndOfStreamPastBuffer", () => {
  it("a seek past what was sent: the stream's end is held", () => {
    expect(ended(80, [[0.02, 9.5]])).toEqual([]);
    expect(ended(80, [])).toEqual([]);
  });

  it("the playhead inside the buffered media, or an error: the stream ends", () => {
    expect(ended(9.4, [[0.02, 9.5]])).toEqual([[]]);
    expect(ended(0, [])).toEqual([[]]);
    expect(ended(80, [[0.02, 9.5]], "network")).toEqual([["network"]]);
  });
});

// A fake mpegts.js whose player never exposes its media source, so both
// retry loops of a VOD stream run out of budget.
function fakeMpegts() {
  const player = {
    on() {},
    attachMediaElement() {},
    load() {},
    play() {},
    unload() {},
    detachMediaElement() {},
    destroy() {},
  };
  return {
    isSupported: () => true,
    createPlayer: () => player,
    Events: { MEDIA_INFO: "media_info", STATISTICS_INFO: "statistics_info", ERROR: "error", LOADING_COMPLETE: "loading_complete" },
    ErrorTypes: { NETWORK_ERROR: "NetworkError", MEDIA_ERROR: "MediaError" },
  } as unknown as Parameters<typeof attachMpegtsEngine>[1];
}

describe("attachMpegtsEngine: the media-source wrap's give-up warning", () => {
  it.each([
    [600, "[xt:player] timeline offset wrap gave up: mpegts.js internals not found after retry budget"],
    [0, "[xt:player] media source wrap gave up: mpegts.js internals not found after retry budget"],
  ])("timeline offset %s s", async (offset, text) => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      const engine = await attachMpegtsEngine(
        {
          element: document.createElement("video"),
          url: "http://127.0.0.1:9/remux/stream.ts",
          isLive: false,
          timelineOffsetSeconds: offset,
          isCurrent: () => true,
          onFatal: () => {},
          onCodecs: () => {},
        } as Parameters<typeof attachMpegtsEngine>[0],
        fakeMpegts(),
      );
      vi.advanceTimersByTime(25 * 200 + 100);
      const lines = warn.mock.calls.map((c) => String(c[0]));
      expect(lines.some((l) => l.includes(text))).toBe(true);
      engine?.destroy();
    } finally {
      warn.mockRestore();
      vi.useRealTimers();
    }
  });
});
