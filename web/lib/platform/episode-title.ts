// Whether a provider's episode title says nothing beyond the episode's position
// ("S01E02", "Episode 5", "<series name> 5"), so that a better title can be shown.

import { splitLanguageTag } from "./content-language";
import { normalizeText } from "./text";

const GENERIC_PATTERNS: readonly RegExp[] = [
  /^s\d{1,2}\s*[.x-]?\s*e?\d{1,3}$/i,
  /^(?:episode|ep|folge|e)\s*\d+$/i,
  /^\d{1,3}$/,
  /^\d{1,2}[.x-]\d{1,3}$/i,
];

export function isGenericEpisodeTitle(
  title: unknown,
  options: { seriesName?: string | null; fallbackTitle?: string | null } = {},
): boolean {
  const trimmed = typeof title === "string" ? title.trim() : String(title ?? "").trim();
  if (!trimmed) return true;
  const fallback = typeof options.fallbackTitle === "string" ? options.fallbackTitle.trim() : "";
  if (fallback && trimmed === fallback) return true;

  const { tag, rest } = splitLanguageTag(trimmed);
  const titleForms = [normalizeText(tag ? rest : trimmed), normalizeText(trimmed)];

  const series = typeof options.seriesName === "string" ? options.seriesName.trim() : "";
  const seriesForms: string[] = [];
  if (series) {
    const whole = normalizeText(series);
    const split = splitLanguageTag(series);
    const bare = normalizeText(split.tag ? split.rest : series);
    for (const f of [whole, bare]) if (f && !seriesForms.includes(f)) seriesForms.push(f);
  }

  let remainder = titleForms[0];
  search: for (const name of seriesForms) {
    for (const form of titleForms) {
      const at = form.indexOf(name);
      if (at < 0) continue;
      remainder = (form.slice(0, at) + form.slice(at + name.length)).replace(/\s+/g, " ").trim();
      break search;
    }
  }
  if (!remainder) return true;
  return GENERIC_PATTERNS.some((re) => re.test(remainder));
}
