// The end of a VOD stream on plain media-source and element states: with the
// playhead past the buffered media (a seek the stream cannot serve) the media
// keeps the title's duration; inside it, the stream ends.
import { describe, expect, it } from "vitest";
import { holdEndOfStreamPastBuffer } from "../../lib/player/player-runtime/mpegts-engine";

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
