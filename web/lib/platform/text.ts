// The one text normalisation used for every search and match, and its scoring.

// Separators and white space fold to one blank in one replace (the same as
// separators to blanks and then runs of white space to one); a text of ASCII
// only has nothing to decompose or strip.
const SEPARATORS_OR_SPACE = /[|_\-()[\].,:/\\\s]+/g;
const NOT_ASCII = /[^\x00-\x7f]/;

/** Search form: no accents or compatibility forms, lower case, separators as single blanks. */
export function normalizeText(value: unknown): string {
  const text = value === null || value === undefined ? "" : String(value);
  const folded = NOT_ASCII.test(text) ? text.normalize("NFKD").replace(/[\u0300-\u036f]/g, "") : text;
  return folded.toLowerCase().replace(SEPARATORS_OR_SPACE, " ").trim();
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
