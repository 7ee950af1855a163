// A small throughput curve on a canvas: the newest sample at the right edge,
// 240 slots across, optional dashed reference lines and a gradient fill.

const SLOTS = 240;

export interface SparkOptions {
  line: string;
  /** Opacity of the line's colour at the top of the fill; no fill when absent. */
  fillAlpha?: number;
  refs?: { value: number; color: string; alpha: number }[];
}

export function sparkPoints(samples: readonly number[], width: number, height: number): { x: number; y: number }[] {
  const padded = samples.length < SLOTS ? [...Array(SLOTS - samples.length).fill(0), ...samples] : samples.slice(-SLOTS);
  const top = Math.max(1, ...padded);
  const step = width / (SLOTS - 1);
  return padded.map((v, i) => ({ x: i * step, y: height - 2 - (v / top) * (height - 4) }));
}

export function drawSparkline(canvas: HTMLCanvasElement, samples: readonly number[], opts: SparkOptions): void {
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  const dpr = Math.max(1, window.devicePixelRatio || 1);
  const bw = Math.round(w * dpr);
  const bh = Math.round(h * dpr);
  if (canvas.width !== bw) canvas.width = bw;
  if (canvas.height !== bh) canvas.height = bh;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);
  if (!w || !h || samples.length < 2) return;
  const pts = sparkPoints(samples, w, h);
  const top = Math.max(1, ...samples.slice(-SLOTS));
  for (const ref of opts.refs ?? []) {
    if (!(ref.value > 0)) continue;
    const y = h - 2 - (ref.value / top) * (h - 4);
    ctx.save();
    ctx.setLineDash([2, 3]);
    ctx.lineWidth = 1;
    ctx.strokeStyle = ref.color;
    ctx.globalAlpha = ref.alpha;
    ctx.beginPath();
    ctx.moveTo(0, y);
    ctx.lineTo(w, y);
    ctx.stroke();
    ctx.restore();
  }
  const path = () => {
    ctx.beginPath();
    ctx.moveTo(pts[0]!.x, pts[0]!.y);
    if (pts.length === 2) ctx.lineTo(pts[1]!.x, pts[1]!.y);
    else {
      for (let i = 1; i < pts.length - 1; i++) {
        const mx = (pts[i]!.x + pts[i + 1]!.x) / 2;
        const my = (pts[i]!.y + pts[i + 1]!.y) / 2;
        ctx.quadraticCurveTo(pts[i]!.x, pts[i]!.y, mx, my);
      }
      ctx.lineTo(pts[pts.length - 1]!.x, pts[pts.length - 1]!.y);
    }
  };
  if (opts.fillAlpha) {
    path();
    ctx.lineTo(w, h);
    ctx.lineTo(0, h);
    ctx.closePath();
    const g = ctx.createLinearGradient(0, 0, 0, h);
    g.addColorStop(0, opts.line);
    g.addColorStop(1, "rgba(0, 0, 0, 0)");
    ctx.save();
    ctx.globalAlpha = opts.fillAlpha;
    ctx.fillStyle = g;
    ctx.fill();
    ctx.restore();
  }
  path();
  ctx.lineWidth = 1.25;
  ctx.lineJoin = "round";
  ctx.lineCap = "round";
  ctx.strokeStyle = opts.line;
  ctx.stroke();
}

export function clearCanvas(canvas: HTMLCanvasElement): void {
  canvas.getContext("2d")?.clearRect(0, 0, canvas.width, canvas.height);
}
