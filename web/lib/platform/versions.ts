// Ordering of application version texts ("1.10.0" > "1.9.9", "1.0.0-rc10" > "1.0.0-rc9").

interface ParsedVersion {
  core: number[];
  pre: string[];
}

function parse(version: string): ParsedVersion {
  let v = String(version ?? "");
  if (v[0] === "v" || v[0] === "V") v = v.slice(1);
  const plus = v.indexOf("+");
  if (plus >= 0) v = v.slice(0, plus);
  const dash = v.indexOf("-");
  const core = dash >= 0 ? v.slice(0, dash) : v;
  const pre = dash >= 0 ? v.slice(dash + 1) : "";
  return {
    core: core.split(".").map((p) => {
      const m = /^\d+/.exec(p);
      return m ? parseInt(m[0], 10) : 0;
    }),
    pre: pre
      ? pre.split(".").flatMap((id) => {
          const m = /^([A-Za-z]+)(\d+)$/.exec(id);
          return m ? [m[1], m[2]] : [id];
        })
      : [],
  };
}

const numeric = (id: string) => /^\d+$/.test(id);

function compareIdentifiers(a: string, b: string): number {
  const an = numeric(a);
  const bn = numeric(b);
  if (an && bn) {
    const x = BigInt(a);
    const y = BigInt(b);
    return x === y ? 0 : x < y ? -1 : 1;
  }
  if (an) return -1;
  if (bn) return 1;
  return a === b ? 0 : a < b ? -1 : 1;
}

/** -1, 0 or 1 as `a` is lower than, equal to or greater than `b`. */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const x = parse(a);
  const y = parse(b);
  const len = Math.max(x.core.length, y.core.length);
  for (let i = 0; i < len; i++) {
    const d = (x.core[i] ?? 0) - (y.core[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  if (!x.pre.length || !y.pre.length) {
    if (x.pre.length === y.pre.length) return 0;
    return x.pre.length ? -1 : 1;
  }
  const n = Math.min(x.pre.length, y.pre.length);
  for (let i = 0; i < n; i++) {
    const c = compareIdentifiers(x.pre[i], y.pre[i]);
    if (c !== 0) return c as -1 | 1;
  }
  if (x.pre.length === y.pre.length) return 0;
  return x.pre.length < y.pre.length ? -1 : 1;
}
