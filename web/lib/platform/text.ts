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

/** Search texts joined in one string: text i is text[starts[i], starts[i + 1] - 1), a separator after each. */
export interface JoinedTexts {
  text: string;
  starts: Int32Array;
}

// Never inside a search token (checked), so no match runs from one text into the next.
const JOIN_SEPARATOR = "\u0001";

export function joinSearchTexts(count: number, textOf: (i: number) => string): JoinedTexts {
  const starts = new Int32Array(count + 1);
  const parts: string[] = new Array(count);
  let at = 0;
  for (let i = 0; i < count; i++) {
    const t = textOf(i);
    parts[i] = t;
    starts[i] = at;
    at += t.length + 1;
  }
  starts[count] = at;
  return { text: parts.join(JOIN_SEPARATOR) + JOIN_SEPARATOR, starts };
}

/**
 * `matchScore` over joined texts: calls `hit(i, score)`, i ascending, for each
 * text i that holds every token (and, with `member`, has member[i] set). One
 * string searched from match to match instead of one string per text: most
 * of the time of a short word that many texts hold. `textOf(i)` is text i on
 * its own, read for the tokens after the first. False, with nothing called,
 * when a token holds the separator.
 */
export function scanJoinedTexts(
  joined: JoinedTexts,
  tokens: readonly string[],
  member: Uint8Array | null,
  textOf: (i: number) => string,
  hit: (i: number, score: number) => void,
): boolean {
  if (tokens.length === 0 || tokens.some((t) => t === "" || t.includes(JOIN_SEPARATOR))) return false;
  const { text, starts } = joined;
  const first = tokens[0]!;
  const others = tokens.length > 1 ? tokens.slice(1) : null;
  let i = 0;
  for (let from = 0; ; ) {
    const p = text.indexOf(first, from);
    if (p < 0) break;
    while (starts[i + 1]! <= p) i++;
    from = starts[i + 1]!;
    if (member && member[i] === 0) continue;
    const at = p - starts[i]!;
    let score = 100 - Math.min(at, 99) + (at === 0 ? 25 : 0);
    if (others) {
      const rest = matchScore(textOf(i), others);
      if (rest === 0) continue;
      score += rest;
    }
    hit(i, score);
  }
  return true;
}

