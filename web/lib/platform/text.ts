// The one text normalisation used for every search and match, and its scoring.

// Separators and white space fold to one blank in one replace (the same as
// separators to blanks and then runs of white space to one); a text of ASCII
// only has nothing to decompose or strip.
const SEPARATORS_OR_SPACE = /[|_\-()[\].,:/\\\s]+/g;
const NOT_ASCII = /[^\x00-\x7f]/;

/** Search form: no accents or compatibility forms, lower case, separators as single blanks. */
export function normalizeText(value: unknown): string {
  const text = value === null || value === undefined ? "" : String(value);
  if (NOT_ASCII.test(text)) return text.normalize("NFKD").replace(/[\u0300-\u036f]/g, "").toLowerCase().replace(SEPARATORS_OR_SPACE, " ").trim();
  return foldAscii(text);
}

// The ASCII characters SEPARATORS_OR_SPACE takes (its \s among them: tab to carriage return, blank).
const IS_SEPARATOR = new Uint8Array(128);
for (const c of "|_-()[].,:/\\ \t\n\v\f\r") IS_SEPARATOR[c.charCodeAt(0)] = 1;

/**
 * The fold of an ASCII text without the replace: its words (the runs between
 * separators) joined by single blanks, then lower-cased; a text that is one
 * word already is only lower-cased.
 */
function foldAscii(text: string): string {
  const n = text.length;
  let out = "";
  let words = 0;
  let i = 0;
  while (i < n) {
    while (i < n && IS_SEPARATOR[text.charCodeAt(i)] === 1) i++;
    if (i >= n) break;
    let j = i + 1;
    while (j < n && IS_SEPARATOR[text.charCodeAt(j)] !== 1) j++;
    if (words === 0 && i === 0 && j === n) return text.toLowerCase();
    out = words++ === 0 ? text.slice(i, j) : out + " " + text.slice(i, j);
    i = j;
  }
  return out.toLowerCase();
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
