// Release notes: the release feed as a list of releases (kept for an hour in
// the session), the channel filter, and Markdown rendered to sanitised HTML
// with alert blocks ("> [!WARNING]").
import type { MarkedExtension, Tokens } from "marked";
import { escapeHtml } from "../platform/format";
import { translate } from "../platform/i18n";
import { DOWNLOAD_PAGE_URL, fetchUpdateFeed, stripVersionPrefix } from "../platform/update-check";

export interface ReleaseEntry {
  name: string;
  tagName: string;
  publishedAt: string;
  body: string;
  htmlUrl: string;
  prerelease: boolean;
}

const CACHE_KEY = "tolva_changelog_cache";
const CACHE_MS = 3_600_000;

function cached(now: number): ReleaseEntry[] | null {
  try {
    const raw = sessionStorage.getItem(CACHE_KEY);
    if (!raw) return null;
    const c = JSON.parse(raw) as { fetchedAt?: unknown; releases?: unknown };
    if (typeof c?.fetchedAt !== "number" || !c.fetchedAt || now - c.fetchedAt >= CACHE_MS) return null;
    return Array.isArray(c.releases) ? (c.releases as ReleaseEntry[]) : null;
  } catch {
    return null;
  }
}

export async function fetchReleases(): Promise<ReleaseEntry[]> {
  const hit = cached(Date.now());
  if (hit) return hit;
  const read = await fetchUpdateFeed();
  if (!read) return [];
  const { feed, version } = read;
  const releases: ReleaseEntry[] = [
    {
      name: `Tolva IPTV App ${version}`,
      tagName: `v${stripVersionPrefix(version)}`,
      publishedAt: feed?.pub_date as string,
      body: feed?.notes as string,
      htmlUrl: DOWNLOAD_PAGE_URL,
      prerelease: version.includes("-"),
    },
  ];
  try {
    sessionStorage.setItem(CACHE_KEY, JSON.stringify({ fetchedAt: Date.now(), releases }));
  } catch {
    // A session without storage fetches again next time.
  }
  return releases;
}

/** A prerelease build sees every release, any other build only the stable ones. */
export function filterReleasesForChannel(releases: ReleaseEntry[], runningVersion: string): ReleaseEntry[] {
  if ((runningVersion ?? "").includes("-")) return releases;
  return releases.filter((r) => !r.prerelease);
}

const ALLOWED_TAGS = [
  "a", "abbr", "b", "blockquote", "br", "code", "del", "details", "div", "em", "h1", "h2", "h3", "h4", "h5", "h6",
  "hr", "i", "img", "ins", "kbd", "li", "ol", "p", "pre", "s", "samp", "span", "strong", "sub", "summary", "sup",
  "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul",
];
const ALLOWED_ATTR = [
  "align", "alt", "checked", "class", "colspan", "disabled", "height", "href", "id", "lang", "open", "rel",
  "rowspan", "src", "start", "target", "title", "type", "width",
];

const ALERT_START = /^(?: {0,3}>[^\n]*(?:\n|$))+/;
const ALERT_MARKER = /^\[!(NOTE|TIP|IMPORTANT|WARNING|CAUTION)\]$/i;

interface AlertToken extends Tokens.Generic {
  type: "alert";
  raw: string;
  alertType: string;
  tokens: Tokens.Generic[];
}

export const alertExtension: MarkedExtension = {
  extensions: [
    {
      name: "alert",
      level: "block",
      tokenizer(src) {
        const run = ALERT_START.exec(src);
        if (!run) return undefined;
        const lines = run[0].replace(/\n$/, "").split("\n").map((l) => l.replace(/^ {0,3}>\s?/, ""));
        const marker = ALERT_MARKER.exec(lines[0]!.trim());
        if (!marker) return undefined;
        const top = this.lexer.state.top;
        this.lexer.state.top = true;
        const tokens = this.lexer.blockTokens(lines.slice(1).join("\n"), []);
        this.lexer.state.top = top;
        const token: AlertToken = { type: "alert", raw: run[0], alertType: marker[1]!.toLowerCase(), tokens };
        return token;
      },
      renderer(token) {
        const t = token as AlertToken;
        const title = escapeHtml(translate(`changelog.alert.${t.alertType}`));
        return (
          `<div class="xt-alert xt-alert--${t.alertType}"><p class="xt-alert__title">${title}</p>` +
          `<div class="xt-alert__body">${this.parser.parse(t.tokens)}</div></div>`
        );
      },
    },
  ],
};

type Renderer = (markdown: string) => string;
let loading: Promise<Renderer> | null = null;

function loadRenderer(): Promise<Renderer> {
  loading ??= (async () => {
    const [{ Marked }, purifyModule] = await Promise.all([import("marked"), import("dompurify")]);
    const marked = new Marked({ gfm: true, breaks: false, async: false });
    marked.use(alertExtension);
    const purify = purifyModule.default;
    // Without a working DOM the sanitiser would hand its input back unchanged.
    if (!purify.isSupported) throw new Error("HTML sanitiser unavailable");
    purify.addHook("afterSanitizeAttributes", (node) => {
      if (node.tagName === "A" && node.getAttribute("target") === "_blank") node.setAttribute("rel", "noopener noreferrer");
    });
    return (markdown: string) =>
      purify.sanitize(marked.parse(markdown) as string, {
        ALLOWED_TAGS,
        ALLOWED_ATTR,
        ALLOW_DATA_ATTR: false,
      });
  })();
  return loading;
}

/** Release notes as sanitised HTML; "" for no text. */
export async function renderMarkdown(markdown: string | null | undefined): Promise<string> {
  if (!markdown) return "";
  const render = await loadRenderer();
  return render(markdown);
}
