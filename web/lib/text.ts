// The one text normalisation used for every search and match, and its scoring.

const SEPARATORS = /[|_\-()[\].,:/\\]+/g;

/** Search form: no accents or compatibility forms, lower case, separators as single blanks. */
export function normalizeText(value: unknown): string {
  const text = value === null || value === undefined ? "" : String(value);
  return text
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(SEPARATORS, " ")
    .replace(/\s+/g, " ")
    .trim();
}

/** Higher is better; 0 when any token is missing. Earlier and prefix hits score more. */
export function matchScore(haystack: string, tokens: readonly string[]): number {
  if (!haystack || !tokens || tokens.length === 0) return 0;
  let score = 0;
  for (const token of tokens) {
    const at = haystack.indexOf(token);
    if (at < 0) return 0;
    score += 100 - Math.min(at, 99);
    if (at === 0) score += 25;
  }
  return score;
}
