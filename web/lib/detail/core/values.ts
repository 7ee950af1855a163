// Reading loose provider values: objects, text and numbers.
export type Obj = Record<string, unknown>;
export const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);
export const str = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
export const firstText = (...values: unknown[]): string => {
  for (const v of values) {
    const s = str(v).trim();
    if (s) return s;
  }
  return "";
};
export const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(str(v));
  return Number.isFinite(n) ? n : 0;
};
