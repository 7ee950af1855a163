// Synthesises the four interface sounds into public/sounds/ as 16-bit PCM WAV.
// Deterministic: the same bytes on every run. Usage: node dev/make-sounds.mjs [out-dir]
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const outDir = path.resolve(process.argv[2] || path.join(web, "public", "sounds"));

const TAU = Math.PI * 2;

/** Short raised-cosine ramp so a sound starts without a click. */
const attack = (t, ms) => (t >= ms / 1000 ? 1 : 0.5 - 0.5 * Math.cos((Math.PI * t * 1000) / ms));

function normalise(channels, peak) {
  let max = 0;
  for (const ch of channels) for (const v of ch) max = Math.max(max, Math.abs(v));
  const k = max > 0 ? peak / max : 0;
  return channels.map((ch) => ch.map((v) => v * k));
}

function wav(channels, rate) {
  const frames = channels[0].length;
  const n = channels.length;
  const data = Buffer.alloc(frames * n * 2);
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < n; c++) {
      const s = Math.max(-1, Math.min(1, channels[c][i]));
      data.writeInt16LE(Math.round(s * 32767), (i * n + c) * 2);
    }
  }
  const head = Buffer.alloc(44);
  head.write("RIFF", 0, "ascii");
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVE", 8, "ascii");
  head.write("fmt ", 12, "ascii");
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); // PCM
  head.writeUInt16LE(n, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * n * 2, 28);
  head.writeUInt16LE(n * 2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36, "ascii");
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

function render(seconds, rate, fn) {
  const frames = Math.round(seconds * rate);
  const out = new Array(frames);
  for (let i = 0; i < frames; i++) out[i] = fn(i / rate, i, frames);
  return out;
}

// nav: a soft click near 2 kHz with a 1 kHz body, mostly gone after 30 ms.
function nav() {
  const rate = 48000;
  const s = render(0.06, rate, (t) => {
    const env = attack(t, 1.5) * Math.exp(-t / 0.008);
    return env * (Math.sin(TAU * 2000 * t) + 0.45 * Math.sin(TAU * 1000 * t));
  });
  return { name: "ui-nav.wav", rate, channels: normalise([s], 0.16) };
}

// select: about 740 Hz for 40 ms, then about 1.1 kHz decaying.
function select() {
  const rate = 48000;
  const s = render(0.14, rate, (t) => {
    if (t < 0.04) {
      const env = attack(t, 2) * (t > 0.034 ? 0.5 + 0.5 * Math.cos((Math.PI * (t - 0.034)) / 0.006) : 1);
      return 0.8 * env * Math.sin(TAU * 740 * t);
    }
    const u = t - 0.04;
    const env = attack(u, 2) * Math.exp(-u / 0.028) * Math.min(1, (0.14 - t) / 0.01);
    return env * Math.sin(TAU * 1100 * u);
  });
  return { name: "ui-select.wav", rate, channels: normalise([s], 0.18) };
}

// confirm: a major third (about 520 and 660 Hz) decaying smoothly.
function confirm() {
  const rate = 48000;
  const s = render(0.26, rate, (t) => {
    const env = attack(t, 4) * Math.exp(-t / 0.075) * Math.min(1, (0.26 - t) / 0.02);
    return env * (Math.sin(TAU * 520 * t) + 0.8 * Math.sin(TAU * 660 * t));
  });
  return { name: "ui-confirm.wav", rate, channels: normalise([s], 0.18) };
}

// launch: a rising chord swell (climbs for about 1.9 s), then falls away; 600 ms fade-out.
function launch() {
  const rate = 44100;
  const length = 3.2;
  const notes = [261.63, 329.63, 392.0, 523.25, 659.26]; // C major, spread over two octaves
  const voice = (t, detune) => {
    let v = 0;
    notes.forEach((f, k) => {
      const onset = k * 0.18;
      if (t < onset) return;
      const u = t - onset;
      const glide = 1 + 0.012 * Math.min(1, u / 1.9); // a slight upward pull while it swells
      v += (attack(u, 60) * Math.sin(TAU * f * detune * glide * u) + 0.25 * Math.sin(TAU * 2 * f * detune * glide * u)) / (1 + k * 0.15);
    });
    return v;
  };
  const swell = (t) => (t < 1.9 ? Math.pow(t / 1.9, 1.6) : Math.exp(-(t - 1.9) / 0.55));
  const fade = (t) => (t > length - 0.6 ? 0.5 + 0.5 * Math.cos((Math.PI * (t - (length - 0.6))) / 0.6) : 1);
  const left = render(length, rate, (t) => swell(t) * fade(t) * voice(t, 0.998));
  const right = render(length, rate, (t) => swell(t) * fade(t) * voice(t, 1.002));
  return { name: "ui-launch.wav", rate, channels: normalise([left, right], 0.11) };
}

fs.mkdirSync(outDir, { recursive: true });
for (const s of [nav(), select(), confirm(), launch()]) {
  const file = path.join(outDir, s.name);
  fs.writeFileSync(file, wav(s.channels, s.rate));
  console.log(file);
}
