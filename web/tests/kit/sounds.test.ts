import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, expect, it } from "vitest";

const SOUNDS = path.resolve(__dirname, "../../public/sounds");

function has(tool: string): boolean {
  try {
    execFileSync("which", [tool], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

// Kind, file, channels, rate, length in seconds, peak.
const TABLE: Array<[string, number, number, number, number]> = [
  ["ui-nav.wav", 1, 48000, 0.06, 0.16],
  ["ui-select.wav", 1, 48000, 0.14, 0.18],
  ["ui-confirm.wav", 1, 48000, 0.26, 0.18],
  ["ui-launch.wav", 2, 44100, 3.2, 0.11],
];

describe("interface sounds", () => {
  it.each(TABLE)("%s decodes as %i channel(s) at %i Hz, %f s within 10 ms, peak %f", (file, channels, rate, seconds, peak) => {
    const probe = JSON.parse(
      execFileSync("ffprobe", ["-v", "error", "-show_streams", "-of", "json", path.join(SOUNDS, file)], { encoding: "utf8" }),
    ).streams[0];
    expect(probe.codec_name).toBe("pcm_s16le");
    expect(probe.channels).toBe(channels);
    expect(Number(probe.sample_rate)).toBe(rate);
    // Decode every sample with ffmpeg and measure length and peak from the samples themselves.
    const pcm = execFileSync("ffmpeg", ["-v", "error", "-i", path.join(SOUNDS, file), "-f", "f32le", "-acodec", "pcm_f32le", "-"], {
      maxBuffer: 64 << 20,
    });
    const samples = new Float32Array(pcm.buffer, pcm.byteOffset, pcm.byteLength / 4);
    expect(Math.abs(samples.length / channels / rate - seconds)).toBeLessThanOrEqual(0.01);
    let max = 0;
    for (const v of samples) max = Math.max(max, Math.abs(v));
    expect(max).toBeCloseTo(peak, 3);
  });

  it("the nav click is mostly gone after 30 ms", () => {
    const pcm = execFileSync("ffmpeg", ["-v", "error", "-i", path.join(SOUNDS, "ui-nav.wav"), "-f", "f32le", "-acodec", "pcm_f32le", "-"]);
    const s = new Float32Array(pcm.buffer, pcm.byteOffset, pcm.byteLength / 4);
    const peakAfter = Math.max(...Array.from(s.subarray(Math.round(0.03 * 48000))).map(Math.abs));
    expect(peakAfter).toBeLessThan(0.16 * 0.1);
  });

  // scripts/setup installs Chromium: in CI a missing browser fails here instead of skipping.
  it.runIf(has("chromium") || process.env.CI === "true")("a real browser's Web Audio decodes all four without error", () => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), "xt-sounds-"));
    try {
      const data = Object.fromEntries(
        TABLE.map(([f]) => [f, fs.readFileSync(path.join(SOUNDS, f)).toString("base64")]),
      );
      const page = path.join(work, "decode.html");
      fs.writeFileSync(
        page,
        `<!doctype html><body><pre id="out">pending</pre><script>
const data = ${JSON.stringify(data)};
// Under --virtual-time-budget an idle page's clock runs ahead while the decoder
// threads work, and the DOM is dumped before they answer; keeping the page busy
// in real time between short timers lets them finish.
let done = false;
(function spin() { if (done) return; let x = 0; for (let i = 0; i < 3e6; i++) x += i; setTimeout(spin, 10); })();
const ctx = new OfflineAudioContext(1, 1, 48000);
Promise.all(Object.entries(data).map(([name, b64]) => {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  return ctx.decodeAudioData(bytes.buffer).then((buf) => name + "=" + buf.duration.toFixed(3) + "/" + buf.numberOfChannels);
})).then((r) => { done = true; document.getElementById("out").textContent = r.join(" "); },
         (e) => { done = true; document.getElementById("out").textContent = "error " + e; });
</script>`,
      );
      // --dump-dom may snapshot before the decoders (background threads) answer
      // when the machine is busy; run the page again while it still says pending.
      let out = "pending";
      for (let attempt = 0; attempt < 4 && out === "pending"; attempt++) {
        const dom = execFileSync(
          "chromium",
          [
            "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--no-first-run", `--user-data-dir=${path.join(work, "profile")}`, "--virtual-time-budget=10000",
            "--dump-dom", `file://${page}`,
          ],
          { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], timeout: 60000 },
        );
        out = /<pre id="out">([^<]*)<\/pre>/.exec(dom)?.[1] ?? dom;
      }
      expect(out).not.toContain("error");
      for (const [file, channels, , seconds] of TABLE) {
        const m = new RegExp(`${file.replace(".", "\\.")}=([\\d.]+)/(\\d)`).exec(out);
        expect(m, out).not.toBeNull();
        expect(Math.abs(Number(m![1]) - seconds)).toBeLessThanOrEqual(0.01);
        expect(Number(m![2])).toBe(channels);
      }
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  }, 90000);
});
