// The TV sign-in view (/tv/login): a pasted playlist link fills the form, or the
// user types an Xtream Codes account or an M3U address; Connect tests it, saves it
// as the new active playlist and returns to the TV home.

import { connectionFailureKey, parseXtreamUrl, resolveM3UScheme, resolveServerScheme, type ConnectionTestResult } from "../provider/connection-test";
import { addEntry, getEntries, type PlaylistMirror } from "../data/creds";
import { LOCALE_CHANGED_EVENT, applyTranslations, translate } from "../platform/i18n";
import type { TvView } from "./tv-route";
import { toastSuccess, toastWarn } from "../kit/toast";
import { navigate } from "../kit/tv-navigate";
import "../../styles/tv-login.css";

export type ParsedLink =
  | { type: "xtream"; serverUrl: string; username: string; password: string }
  | { type: "m3u"; url: string };

export type ParsedPaste = { type: "xtream"; entries: PlaylistMirror[] } | { type: "m3u"; url: string };

// Longer pastes are no playlist links (a whole document, a log): they are ignored.
export const MAX_PASTE_CHARS = 4096;

const ANY_SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

/** One pasted link → an Xtream account (server = the link's origin) or an M3U address, else null. */
export function parsePlaylistLink(text: string): ParsedLink | null {
  const trimmed = String(text ?? "").trim();
  if (!trimmed) return null;
  let url: URL;
  try {
    url = new URL(ANY_SCHEME.test(trimmed) ? trimmed : `http://${trimmed}`);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  const xtream = parseXtreamUrl(url.href);
  if (xtream) return { type: "xtream", ...xtream };
  if (/\.m3u8?$/i.test(url.pathname) || /type=m3u/i.test(url.search)) return { type: "m3u", url: url.href };
  return null;
}

/** The whole pasted text: all Xtream links in order, else what the first link is. */
export function parsePastedLinks(text: string): ParsedPaste | null {
  const raw = String(text ?? "");
  if (raw.length > MAX_PASTE_CHARS) return null;
  const parsed = raw
    .split(/\s+/)
    .map(parsePlaylistLink)
    .filter((p): p is ParsedLink => p !== null);
  if (parsed.length === 0) return null;
  if (parsed.every((p) => p.type === "xtream")) {
    return {
      type: "xtream",
      entries: parsed.map((p) => {
        const x = p as Extract<ParsedLink, { type: "xtream" }>;
        return { serverUrl: x.serverUrl, username: x.username, password: x.password };
      }),
    };
  }
  const first = parsed[0]!;
  if (first.type === "m3u") return { type: "m3u", url: first.url };
  return { type: "xtream", entries: [{ serverUrl: first.serverUrl, username: first.username, password: first.password }] };
}

/** The dictionary key (and its values) of a test's answer for the given method. */
export function loginStatusKey(method: "xtream" | "m3u", t: ConnectionTestResult): { key: string; vars?: Record<string, unknown> } {
  if (t.status === "active") return { key: "login.status.connected" };
  if (t.status === "expired") return { key: "login.status.expired" };
  if (t.status === "inactive") return { key: "login.status.inactive" };
  return { key: connectionFailureKey(method, t.reason ?? ""), vars: { status: t.httpStatus ?? "" } };
}

type Method = "xtream" | "m3u";

function el<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Record<string, string> = {}, ...children: Node[]): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  e.append(...children);
  return e;
}

function textInput(role: string, focusKey: string, type = "text"): HTMLInputElement {
  const input = el("input", {
    type,
    "data-role": role,
    "data-focus-key": focusKey,
    autocomplete: "off",
    autocapitalize: "off",
    spellcheck: "false",
    class: "tv-login-input tv-focus-inset",
  });
  if (type === "text") input.inputMode = "url";
  return input;
}

function field(labelKey: string, input: HTMLElement, extra?: HTMLElement): HTMLLabelElement {
  const label = el("label", { class: "tv-login-field" });
  const caption = el("span", { class: "tv-login-label", "data-i18n": labelKey });
  const row = el("span", { class: "tv-login-row" }, input);
  if (extra) row.append(extra);
  label.append(caption, row);
  return label;
}

function tab(method: Method, titleKey: string, subKey: string): HTMLButtonElement {
  const b = el(
    "button",
    {
      type: "button",
      role: "tab",
      class: "tv-login-tab tv-focus-inset",
      "data-role": `method-${method}`,
      "data-focus-key": `method:${method}`,
      "aria-selected": "false",
    },
    el("span", { class: "tv-login-tab-title", "data-i18n": titleKey }),
    el("span", { class: "tv-login-tab-sub", "data-i18n": subKey }),
  );
  return b;
}

const view: TvView = {
  mount(root) {
    let method: Method = "xtream";
    let passwordShown = false;
    let busy = false;
    let hasPlaylists = false;
    let unmounted = false;
    let mirrors: PlaylistMirror[] = [];

    const box = el("div", { class: "tv-login" });
    const heading = el("h1", { class: "tv-login-title", "data-i18n": "login.title.add" });
    const subtitle = el("p", { class: "tv-login-subtitle", "data-i18n": "tv.login.subtitle" });
    const tabXtream = tab("xtream", "login.tab.subscription", "login.tab.subscription.sub");
    tabXtream.setAttribute("data-tv-autofocus", "");
    const tabM3u = tab("m3u", "login.tab.url", "login.tab.url.sub");
    const tabs = el("div", { class: "tv-login-tabs", role: "tablist" }, tabXtream, tabM3u);

    const form = el("form", { class: "tv-login-form", "data-role": "form", autocomplete: "off", novalidate: "" });
    const paste = textInput("paste", "paste");
    paste.setAttribute("data-i18n-attr", "placeholder:tv.login.field.pasteLink.placeholder");
    const mirrorHint = el("p", { class: "tv-login-hint", "data-role": "mirror-hint" });
    mirrorHint.hidden = true;
    const pasteField = field("tv.login.field.pasteLink", paste);
    pasteField.append(mirrorHint);

    const serverUrl = textInput("server-url", "field:serverUrl");
    serverUrl.placeholder = "http://example.com:8080";
    const username = textInput("username", "field:username");
    const password = textInput("password", "field:password", "password");
    const toggleLabel = el("span", { "data-role": "toggle-password-label", "data-i18n": "tv.login.action.showPassword" });
    const toggle = el(
      "button",
      { type: "button", class: "tv-button tv-focus-inset tv-login-toggle", "data-role": "toggle-password", "data-focus-key": "toggle-password" },
      toggleLabel,
    );
    const xtreamFields = el(
      "div",
      { class: "tv-login-group", "data-role": "xtream-fields" },
      field("login.field.serverUrl", serverUrl),
      field("login.field.username", username),
      field("login.field.password", password, toggle),
    );

    const m3uUrl = textInput("m3u-url", "field:m3uUrl");
    m3uUrl.placeholder = "http://example.com/playlist.m3u8";
    const epgUrl = textInput("epg-url", "field:epgUrl");
    epgUrl.setAttribute("data-i18n-attr", "placeholder:login.epg.primaryPlaceholder");
    const m3uFields = el(
      "div",
      { class: "tv-login-group", "data-role": "m3u-fields" },
      field("login.field.playlistUrl", m3uUrl),
      field("login.epg.primaryLabel", epgUrl),
    );
    m3uFields.hidden = true;

    const name = textInput("name", "field:name");
    name.inputMode = "text";
    name.setAttribute("data-i18n-attr", "placeholder:login.field.title.placeholder");
    const status = el("p", { class: "tv-login-status", "data-role": "status", role: "status", "aria-live": "polite" });
    status.hidden = true;
    const cancel = el("button", {
      type: "button",
      class: "tv-button tv-focus-inset",
      "data-role": "cancel",
      "data-focus-key": "cancel",
      "data-i18n": "common.cancel",
    });
    const connectLabel = el("span", { "data-role": "connect-label", "data-i18n": "tv.login.action.connect" });
    const connect = el(
      "button",
      { type: "submit", class: "tv-button tv-focus-inset", "data-primary": "1", "data-role": "connect", "data-focus-key": "connect" },
      connectLabel,
    );
    const actions = el("div", { class: "tv-login-actions" }, cancel, connect);
    form.append(pasteField, xtreamFields, m3uFields, field("login.field.title", name), status, actions);
    box.append(heading, subtitle, tabs, form);

    const renderMirrorHint = () => {
      mirrorHint.hidden = mirrors.length === 0;
      mirrorHint.textContent = mirrors.length ? translate("tv.login.field.pasteLink.mirrorsDetected", { count: mirrors.length }) : "";
    };
    const translateAll = () => {
      applyTranslations(box);
      toggleLabel.textContent = translate(passwordShown ? "tv.login.action.hidePassword" : "tv.login.action.showPassword");
      renderMirrorHint();
    };
    const setStatus = (text: string, tone: "neutral" | "error") => {
      status.textContent = text;
      status.setAttribute("data-tone", tone);
      status.hidden = false;
    };
    const hideStatus = () => {
      status.hidden = true;
      status.textContent = "";
    };
    const syncDisabled = () => {
      for (const c of [paste, serverUrl, username, password, m3uUrl, epgUrl, name, tabXtream, tabM3u, connect]) c.disabled = busy;
      cancel.disabled = busy || !hasPlaylists;
    };
    const setMethod = (next: Method) => {
      if (next === method) return;
      method = next;
      xtreamFields.hidden = method !== "xtream";
      m3uFields.hidden = method !== "m3u";
      tabXtream.setAttribute("aria-selected", String(method === "xtream"));
      tabM3u.setAttribute("aria-selected", String(method === "m3u"));
      hideStatus();
    };
    tabXtream.setAttribute("aria-selected", "true");

    tabXtream.addEventListener("click", () => setMethod("xtream"));
    tabM3u.addEventListener("click", () => setMethod("m3u"));
    toggle.addEventListener("click", () => {
      passwordShown = !passwordShown;
      password.type = passwordShown ? "text" : "password";
      toggleLabel.textContent = translate(passwordShown ? "tv.login.action.hidePassword" : "tv.login.action.showPassword");
    });
    paste.addEventListener("input", () => {
      mirrors = [];
      const parsed = parsePastedLinks(paste.value);
      if (parsed?.type === "xtream") {
        setMethod("xtream");
        const [first, ...rest] = parsed.entries;
        serverUrl.value = first!.serverUrl;
        username.value = first!.username;
        password.value = first!.password;
        mirrors = rest;
      } else if (parsed?.type === "m3u") {
        setMethod("m3u");
        m3uUrl.value = parsed.url;
      }
      renderMirrorHint();
    });
    cancel.addEventListener("click", () => {
      if (busy || !hasPlaylists) return;
      history.back();
    });

    const fail = (text: string, focusTo: HTMLElement) => {
      if (unmounted) return;
      busy = false;
      syncDisabled();
      setStatus(text, "error");
      focusTo.focus();
    };
    const finish = (title: string, warning: string | null) => {
      const text = translate("tv.login.toast.saved", { title });
      if (warning) toastWarn(text, { description: warning });
      else toastSuccess(text);
      void navigate("/tv", { history: "replace" });
    };

    const connectXtream = async () => {
      const s = serverUrl.value.trim();
      const u = username.value.trim();
      const p = password.value.trim();
      if (!s || !u || !p) return fail(translate("login.status.allRequired"), serverUrl);
      setStatus(translate("login.status.testing"), "neutral");
      const res = await resolveServerScheme({ serverUrl: s, username: u, password: p });
      if (unmounted) return;
      const working = res.serverUrl ?? s;
      if (working !== s) serverUrl.value = working;
      const { key, vars } = loginStatusKey("xtream", res.test);
      if (res.test.status === "unavailable") return fail(translate(key, vars), serverUrl);
      const saved = await addEntry({ type: "xtream", title: name.value.trim(), serverUrl: working, username: u, password: p, mirrors });
      if (unmounted) return;
      finish(saved.title, res.test.status === "expired" || res.test.status === "inactive" ? translate(key) : null);
    };
    const connectM3u = async () => {
      const u = m3uUrl.value.trim();
      if (!u) return fail(translate("login.status.enterM3uUrl"), m3uUrl);
      setStatus(translate("login.status.fetching"), "neutral");
      const res = await resolveM3UScheme(u);
      if (unmounted) return;
      const working = res.url ?? u;
      if (working !== u) m3uUrl.value = working;
      if (res.test.status !== "active") {
        const { key, vars } = loginStatusKey("m3u", res.test);
        return fail(translate(key, vars), m3uUrl);
      }
      const saved = await addEntry({ type: "m3u", title: name.value.trim(), url: working, epgUrl: epgUrl.value.trim() });
      if (unmounted) return;
      finish(saved.title, null);
    };

    form.addEventListener("submit", (e) => {
      e.preventDefault();
      if (busy) return;
      busy = true;
      syncDisabled();
      void (method === "xtream" ? connectXtream() : connectM3u())
        .catch((err: unknown) => {
          if (!unmounted) setStatus(err instanceof Error ? err.message : String(err), "error");
        })
        .finally(() => {
          busy = false;
          if (unmounted) return;
          syncDisabled();
        });
    });

    const onLocale = () => translateAll();
    document.addEventListener(LOCALE_CHANGED_EVENT, onLocale);

    translateAll();
    syncDisabled();
    root.replaceChildren(box);
    void getEntries()
      .then((list) => {
        if (unmounted) return;
        hasPlaylists = list.length > 0;
        syncDisabled();
      })
      .catch(() => {});

    return () => {
      unmounted = true;
      document.removeEventListener(LOCALE_CHANGED_EVENT, onLocale);
      root.replaceChildren();
    };
  },
};

export default view;
