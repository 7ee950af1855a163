// Extended-M3U text from channel records: the header line with its guide and
// catch-up defaults, then per channel its #EXTINF line, player directives and
// address. Pure; the output always ends with one line feed.

import type { M3UEntry } from "./m3u-parser";

// An exported channel carries exactly the fields the parser gives back.
export type M3uExportEntry = M3UEntry;

export interface M3uHeaderOptions {
  epgUrl?: string | null;
  catchup?: string | null;
  catchupDays?: number | null;
  catchupSource?: string | null;
  catchupCorrection?: number | null;
  tvgShift?: number | null;
}

// U+0000 to U+001F, tab, carriage return and line feed among them.
const CONTROL = /[\u0000-\u001f]/g;

const clean = (v: unknown): string => String(v ?? "").replace(CONTROL, "");
const quote = (v: unknown): string => clean(v).replace(/\\/g, "\\\\").replace(/"/g, '\\"');
const plain = (v: unknown): string => String(v);

const present = (v: unknown): boolean => v !== null && v !== undefined;

type Attr = [name: string, value: unknown, form: (v: unknown) => string];

function attributes(list: readonly Attr[]): string {
  const out: string[] = [];
  for (const [name, value, form] of list) if (present(value)) out.push(`${name}="${form(value)}"`);
  return out.join(" ");
}

function headerLine(h: M3uHeaderOptions): string {
  const attrs = attributes([
    ["x-tvg-url", h.epgUrl, quote],
    ["catchup", h.catchup, quote],
    ["catchup-days", h.catchupDays, plain],
    ["catchup-source", h.catchupSource, quote],
    ["catchup-correction", h.catchupCorrection, plain],
    ["tvg-shift", h.tvgShift, plain],
  ]);
  return attrs ? `#EXTM3U ${attrs}` : "#EXTM3U";
}

function entryLines(e: M3uExportEntry, out: string[]): void {
  const group = Array.isArray(e.categories) && e.categories.length ? e.categories.join(";") : e.category;
  const attrs = attributes([
    ["tvg-id", e.tvgId, quote],
    ["tvg-name", e.tvgName, quote],
    ["tvg-logo", e.logo, quote],
    ["tvg-chno", e.chno, plain],
    ["group-title", group, quote],
    ["catchup", e.catchup, quote],
    ["catchup-days", e.catchupDays, plain],
    ["catchup-source", e.catchupSource, quote],
    ["catchup-correction", e.catchupCorrection, plain],
    ["tvg-shift", e.tvgShift, plain],
    ["tvg-type", e.tvgType, quote],
    ["radio", e.isRadio ? "true" : null, plain],
  ]);
  out.push(`#EXTINF:-1${attrs ? " " + attrs : ""},${clean(e.name)}`);
  if (present(e.userAgent)) out.push(`#EXTVLCOPT:http-user-agent=${clean(e.userAgent)}`);
  if (present(e.referer)) out.push(`#EXTVLCOPT:http-referrer=${clean(e.referer)}`);
  if (present(e.manifestType)) out.push(`#KODIPROP:inputstream.adaptive.manifest_type=${clean(e.manifestType)}`);
  if (present(e.drmScheme)) out.push(`#KODIPROP:inputstream.adaptive.license_type=${clean(e.drmScheme)}`);
  if (present(e.licenseKey)) out.push(`#KODIPROP:inputstream.adaptive.license_key=${clean(e.licenseKey)}`);
  out.push(clean(e.url));
}

export function serializeM3U(entries: readonly M3uExportEntry[], header: M3uHeaderOptions = {}): string {
  const out: string[] = [headerLine(header ?? {})];
  for (const e of entries ?? []) if (e) entryLines(e, out);
  return out.join("\n") + "\n";
}
