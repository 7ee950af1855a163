// The "Play on TV" picker: the paired TVs and the receivers a LAN scan finds,
// with pairing of a new one by address and six-digit code. Resolves once with
// the chosen (or newly paired) TvDevice, or null when the user closes it.

import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { ensureDialogStyles, injectStyleOnce } from "../kit/dialog-styles";
import { formatAgo } from "../platform/format";
import { hasHost, invoke } from "../platform/host";
import { LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { ICON_CLOSE, ICON_TRASH, ICON_TV } from "../platform/icons";
import { logger } from "../platform/log";
import { discoverReceivers, type DiscoveredReceiver } from "./receiver-discovery";
import { getSpatialNavigation } from "../kit/spatial-navigation";
import {
  deviceKnownHostEntries,
  listTvDevices,
  pairTvDevice,
  probeTvDevice,
  removeTvDevice,
  validateDeviceInput,
  type TvDevice,
} from "./tv-cast";

export interface TvDevicePickerOptions {
  mode?: "add";
  contentTitle?: string | null;
  prefillHost?: string | null;
  prefillPort?: number | null;
}

const DIALOG_ID = "tv-device-picker";
const STYLE_ID = "_xt_tv_picker_styles";
const DEFAULT_PORT = 47815;
const SCAN_TIMEOUT_MS = 5000;
const REACH_LIMIT_MS = 2500;

const STYLES = `
#${DIALOG_ID}{width:min(30rem, calc(100vw - 2rem));max-height:min(40rem, calc(100vh - 2rem))}
#${DIALOG_ID} .tvp{display:flex;flex-direction:column;gap:0.75rem;padding:1rem 1.25rem 1.25rem}
#${DIALOG_ID} .tvp-head{display:flex;align-items:center;gap:0.75rem}
#${DIALOG_ID} .tvp-head__icon{flex:none;width:2.25rem;height:2.25rem;display:inline-flex;align-items:center;justify-content:center;border-radius:0.75rem;background:var(--color-accent-soft, var(--color-surface-2));color:var(--color-accent)}
#${DIALOG_ID} .tvp-head__text{flex:1;min-width:0}
#${DIALOG_ID} .tvp-title{margin:0;font-size:1rem;font-weight:600;line-height:1.3}
#${DIALOG_ID} .tvp-sub{margin:0.125rem 0 0;font-size:0.8125rem;color:var(--color-fg-3);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#${DIALOG_ID} .tvp-sub:empty{display:none}
#${DIALOG_ID} .tvp-close{flex:none;width:2.25rem;height:2.25rem;display:inline-flex;align-items:center;justify-content:center;border:0;border-radius:0.75rem;background:transparent;color:var(--color-fg-3);cursor:pointer}
#${DIALOG_ID} .tvp-close:hover,#${DIALOG_ID} .tvp-close:focus-visible{background:var(--color-surface-2);color:var(--color-fg);outline:none}
#${DIALOG_ID} .tvp-list{display:flex;flex-direction:column;gap:0.375rem;margin:0;padding:0;list-style:none;overflow:auto;max-height:16rem}
#${DIALOG_ID} .tvp-row{display:flex;align-items:center;gap:0.5rem}
#${DIALOG_ID} .tvp-pick{flex:1;min-width:0;display:flex;align-items:center;gap:0.75rem;min-height:3.25rem;padding:0.5rem 0.75rem;border:1px solid var(--color-line);border-radius:0.75rem;background:var(--color-surface-2);color:var(--color-fg);font:inherit;text-align:start;cursor:pointer;outline:none}
#${DIALOG_ID} .tvp-pick:hover{border-color:var(--color-fg-3)}
#${DIALOG_ID} .tvp-pick:focus-visible{border-color:var(--color-accent);box-shadow:0 0 0 1px var(--color-accent)}
#${DIALOG_ID} .tvp-pick[disabled]{opacity:0.7;cursor:progress}
#${DIALOG_ID} .tvp-pick__icon{flex:none;display:inline-flex;color:var(--color-fg-2)}
#${DIALOG_ID} .tvp-pick__icon[data-busy]{animation:tvp-spin 1s linear infinite}
#${DIALOG_ID} .tvp-pick__text{flex:1;min-width:0;display:flex;flex-direction:column;gap:0.125rem}
#${DIALOG_ID} .tvp-name{font-size:0.875rem;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#${DIALOG_ID} .tvp-addr{font-size:0.75rem;color:var(--color-fg-3);direction:ltr;unicode-bidi:isolate;text-align:start}
#${DIALOG_ID} .tvp-more{color:var(--color-fg-3)}
#${DIALOG_ID} .tvp-meta{display:inline-flex;align-items:center;gap:0.375rem;font-size:0.75rem;color:var(--color-fg-3)}
#${DIALOG_ID} .tvp-dot{width:0.5rem;height:0.5rem;border-radius:50%;background:var(--color-fg-3)}
#${DIALOG_ID} .tvp-dot[data-state="online"]{background:var(--color-ok, #22c55e)}
#${DIALOG_ID} .tvp-dot[data-state="unreachable"]{background:var(--color-bad)}
#${DIALOG_ID} .tvp-dot[data-state="busy"]{background:var(--color-warn)}
#${DIALOG_ID} .tvp-pairlabel{flex:none;font-size:0.8125rem;font-weight:600;color:var(--color-accent)}
#${DIALOG_ID} .tvp-rowerr{margin:0.125rem 0 0;font-size:0.75rem;color:var(--color-bad)}
#${DIALOG_ID} .tvp-forget{flex:none;width:2.5rem;height:2.5rem;display:inline-flex;align-items:center;justify-content:center;border:1px solid transparent;border-radius:0.75rem;background:transparent;color:var(--color-fg-3);cursor:pointer;outline:none}
#${DIALOG_ID} .tvp-forget:hover,#${DIALOG_ID} .tvp-forget:focus-visible{color:var(--color-bad);border-color:var(--color-line)}
#${DIALOG_ID} .tvp-scan{display:flex;align-items:center;gap:0.5rem;font-size:0.8125rem;color:var(--color-fg-2)}
#${DIALOG_ID} .tvp-scan__text{flex:1;display:inline-flex;align-items:center;gap:0.5rem}
#${DIALOG_ID} .tvp-spinner{width:0.875rem;height:0.875rem;border-radius:50%;border:2px solid var(--color-line);border-top-color:var(--color-accent);animation:tvp-spin 0.8s linear infinite}
#${DIALOG_ID} .tvp-hint{margin:0;font-size:0.8125rem;line-height:1.45;color:var(--color-fg-3)}
#${DIALOG_ID} .tvp-btn{min-height:2.25rem;padding:0 0.875rem;border:1px solid var(--color-line);border-radius:0.75rem;background:transparent;color:var(--color-fg);font:inherit;font-size:0.8125rem;cursor:pointer;outline:none}
#${DIALOG_ID} .tvp-btn:hover{background:var(--color-surface-2)}
#${DIALOG_ID} .tvp-btn:focus-visible{border-color:var(--color-accent)}
#${DIALOG_ID} .tvp-btn--primary{border-color:var(--color-accent);background:var(--color-accent);color:var(--color-bg);font-weight:600}
#${DIALOG_ID} .tvp-btn--primary:hover{background:var(--color-accent);opacity:0.9}
#${DIALOG_ID} .tvp-btn[data-loading]{opacity:0.7;cursor:progress}
#${DIALOG_ID} .tvp-form{display:grid;grid-template-columns:1fr 6rem;gap:0.625rem 0.75rem;padding-top:0.25rem;border-top:1px solid var(--color-line)}
#${DIALOG_ID} .tvp-field{display:flex;flex-direction:column;gap:0.25rem;min-width:0}
#${DIALOG_ID} .tvp-field--wide{grid-column:1 / -1}
#${DIALOG_ID} .tvp-field label{font-size:0.75rem;color:var(--color-fg-2)}
#${DIALOG_ID} .tvp-field input{min-height:2.5rem;padding:0 0.75rem;border:1px solid var(--color-line);border-radius:0.625rem;background:var(--color-bg);color:var(--color-fg);font:inherit;font-size:0.875rem;outline:none;direction:ltr}
#${DIALOG_ID} .tvp-field input:focus-visible{border-color:var(--color-accent)}
#${DIALOG_ID} .tvp-field input[aria-invalid="true"]{border-color:var(--color-bad)}
#${DIALOG_ID} .tvp-err{margin:0;font-size:0.75rem;color:var(--color-bad)}
#${DIALOG_ID} .tvp-err:empty{display:none}
#${DIALOG_ID} .tvp-actions{grid-column:1 / -1;display:flex;align-items:center;justify-content:space-between;gap:0.75rem}
#${DIALOG_ID} [hidden]{display:none !important}
@keyframes tvp-spin{to{transform:rotate(360deg)}}
`;

interface Picker {
  dialog: HTMLDialogElement;
  options: TvDevicePickerOptions;
  saved: TvDevice[];
  knownHosts: string[];
  found: DiscoveredReceiver[];
  scanning: boolean;
  scanFailed: boolean;
  ownAddresses: Set<string>;
  reach: Map<string, "online" | "busy" | "unreachable">;
  probed: Set<string>;
  generation: number;
  chosen: { hosts: string[]; id?: string } | null;
  cancelScan: (() => void) | null;
  done: boolean;
}

let dialogEl: HTMLDialogElement | null = null;
let detachNav: (() => void) | undefined;

const t = (key: string, vars?: Record<string, unknown>) => translate(key, vars);

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function icon(svg: string, cls: string): HTMLElement {
  const span = el("span", cls);
  span.setAttribute("aria-hidden", "true");
  span.innerHTML = svg; // built-in icon markup, no outside text
  return span;
}

function findOrCreateDialog(): HTMLDialogElement {
  if (dialogEl && dialogEl.isConnected) return dialogEl;
  detachNav?.();
  ensureDialogStyles();
  injectStyleOnce(STYLE_ID, STYLES);
  const d = document.createElement("dialog");
  d.id = DIALOG_ID;
  d.className = "xt-dialog";
  d.setAttribute("aria-labelledby", `${DIALOG_ID}-title`);
  document.body.append(d);
  dialogEl = d;
  return d;
}

const addressesOf = (x: { host: string; hosts?: string[] }) => (x.hosts && x.hosts.length ? x.hosts : [x.host]);

function matches(saved: TvDevice, found: DiscoveredReceiver): boolean {
  if (saved.id && found.id) return saved.id === found.id;
  if (saved.port !== found.port) return false;
  const a = new Set(addressesOf(saved));
  return addressesOf(found).some((h) => a.has(h));
}

function addressText(x: { host: string; port: number; hosts?: string[] }): HTMLElement {
  const span = el("span", "tvp-addr", `${x.host}:${x.port}`);
  const extra = addressesOf(x).length - 1;
  if (extra > 0) span.append(el("span", "tvp-more", ` +${extra}`));
  return span;
}

function reachBadge(state: "online" | "busy" | "unreachable" | undefined): HTMLElement {
  const meta = el("span", "tvp-meta");
  meta.dataset.role = "reach";
  if (state) {
    const dot = el("span", "tvp-dot");
    dot.dataset.state = state;
    meta.append(dot, document.createTextNode(t(state === "online" ? "cast.picker.online" : state === "busy" ? "cast.picker.busy" : "cast.picker.unreachable")));
  }
  return meta;
}

export function openTvDevicePicker(options: TvDevicePickerOptions = {}): Promise<TvDevice | null> {
  return new Promise<TvDevice | null>((resolve) => {
    if (typeof document === "undefined" || !document.body) return resolve(null);
    const d = findOrCreateDialog();
    const saved = options.mode === "add" ? [] : listTvDevices();
    const p: Picker = {
      dialog: d,
      options,
      saved,
      knownHosts: listTvDevices().flatMap(deviceKnownHostEntries),
      found: [],
      scanning: false,
      scanFailed: false,
      ownAddresses: new Set(),
      reach: new Map(),
      probed: new Set(),
      generation: 0,
      chosen: null,
      cancelScan: null,
      done: false,
    };

    // ---- content ----
    d.replaceChildren();
    const root = el("div", "tvp");
    const head = el("div", "tvp-head");
    const headText = el("div", "tvp-head__text");
    const title = el("h2", "tvp-title", t(options.mode === "add" ? "cast.picker.addTitle" : "cast.picker.title"));
    title.id = `${DIALOG_ID}-title`;
    headText.append(title, el("p", "tvp-sub", options.contentTitle || ""));
    const closeBtn = el("button", "tvp-close");
    closeBtn.type = "button";
    closeBtn.setAttribute("aria-label", t("common.cancel"));
    closeBtn.append(icon(ICON_CLOSE, ""));
    head.append(icon(ICON_TV, "tvp-head__icon"), headText, closeBtn);

    const list = el("ul", "tvp-list");
    list.dataset.role = "list";
    const scanLine = el("div", "tvp-scan");
    const scanText = el("span", "tvp-scan__text");
    scanText.setAttribute("role", "status");
    const rescan = el("button", "tvp-btn", t("cast.picker.rescan"));
    rescan.type = "button";
    rescan.dataset.role = "rescan";
    scanLine.append(scanText, rescan);
    const hint = el("p", "tvp-hint", t("cast.picker.emptyHint"));

    const toggle = el("button", "tvp-btn", t("cast.picker.addTv"));
    toggle.type = "button";
    toggle.dataset.role = "toggle";
    const form = el("form", "tvp-form");
    form.noValidate = true;
    const field = (name: string, labelKey: string, wide: boolean, attrs: Record<string, string>) => {
      const wrap = el("div", wide ? "tvp-field tvp-field--wide" : "tvp-field");
      const input = el("input");
      input.id = `${DIALOG_ID}-${name}`;
      input.name = name;
      for (const [k, v] of Object.entries(attrs)) input.setAttribute(k, v);
      const label = el("label", "", t(labelKey));
      label.htmlFor = input.id;
      const err = el("p", "tvp-err");
      err.id = `${input.id}-error`;
      input.setAttribute("aria-describedby", err.id);
      wrap.append(label, input, err);
      return { wrap, input, err };
    };
    const hostF = field("host", "cast.picker.host", false, { type: "text", autocomplete: "off", spellcheck: "false", placeholder: "192.168.1.20" });
    const portF = field("port", "cast.picker.port", false, { type: "text", inputmode: "numeric", autocomplete: "off" });
    const codeF = field("code", "cast.picker.code", true, { type: "text", inputmode: "numeric", autocomplete: "one-time-code", maxlength: "6", placeholder: "000000" });
    const formErr = el("p", "tvp-err");
    formErr.setAttribute("role", "alert");
    const pairBtn = el("button", "tvp-btn tvp-btn--primary", t("cast.picker.pair"));
    pairBtn.type = "submit";
    const actions = el("div", "tvp-actions");
    actions.append(formErr, pairBtn);
    form.append(hostF.wrap, portF.wrap, codeF.wrap, actions);
    root.append(head, list, scanLine, hint, toggle, form);
    d.append(root);

    // Pair again names the TV: its form shows at once, filled in.
    const formShown = options.mode === "add" || saved.length === 0 || !!options.prefillHost;
    form.hidden = !formShown;
    toggle.hidden = formShown;
    hostF.input.value = options.prefillHost || "";
    portF.input.value = String(options.prefillPort || DEFAULT_PORT);

    // ---- rendering ----
    const render = () => {
      if (p.done) return;
      const newFound = p.found.filter((f) => !p.ownAddresses.has(`${f.host}:${f.port}`) && !p.saved.some((s) => matches(s, f)));
      const online = (s: TvDevice) => p.found.some((f) => matches(s, f));
      const savedRows = options.mode === "add" ? [] : [...p.saved].sort((a, b) => Number(online(b)) - Number(online(a)) || b.lastSeenAt - a.lastSeenAt);
      const focusedKey = (document.activeElement as HTMLElement | null)?.dataset?.key;
      list.replaceChildren();
      for (const s of savedRows) list.append(savedRow(s, online(s)));
      for (const f of newFound) list.append(foundRow(f));
      const rows = savedRows.length + newFound.length;
      list.hidden = rows === 0;
      scanText.replaceChildren();
      let status = "";
      if (p.scanning) status = t("cast.picker.searching");
      else if (p.scanFailed) status = t("cast.picker.scanFailed");
      else if (rows === 0) status = t("cast.picker.noTvsFound");
      else if (newFound.length === 0) status = t("cast.picker.noNewFound");
      if (p.scanning) scanText.append(el("span", "tvp-spinner"));
      if (status) scanText.append(document.createTextNode(status));
      scanLine.hidden = !status && !p.scanning;
      rescan.hidden = p.scanning;
      hint.hidden = p.scanning || p.scanFailed || rows > 0;
      if (focusedKey) list.querySelector<HTMLElement>(`[data-key="${CSS.escape(focusedKey)}"]`)?.focus();
      try {
        getSpatialNavigation()?.makeFocusable();
      } catch {
        // spatial navigation is optional
      }
    };

    const savedRow = (s: TvDevice, isOnline: boolean) => {
      const li = el("li", "tvp-row");
      const btn = el("button", "tvp-pick");
      btn.type = "button";
      btn.dataset.role = "saved";
      btn.dataset.key = `saved:${s.id}`;
      const ic = icon(ICON_TV, "tvp-pick__icon");
      const text = el("span", "tvp-pick__text");
      text.append(el("span", "tvp-name", s.name), addressText(s));
      if (isOnline) text.append(reachBadge("online"));
      else {
        const ago = formatAgo(s.lastSeenAt);
        if (ago) text.append(el("span", "tvp-meta", t("cast.picker.lastUsed", { when: ago })));
      }
      const err = el("span", "tvp-rowerr", t("cast.pair.unreachable"));
      err.hidden = true;
      err.dataset.role = "row-error";
      text.append(err);
      btn.append(ic, text);
      btn.addEventListener("click", async () => {
        btn.disabled = true;
        ic.dataset.busy = "";
        err.hidden = true;
        const info = await probeTvDevice(s.host, s.port, s.hosts);
        if (p.done) return;
        if (info && info !== "busy") return finish(s);
        btn.disabled = false;
        delete ic.dataset.busy;
        err.textContent = t(info === "busy" ? "cast.pair.busy" : "cast.pair.unreachable");
        err.hidden = false;
      });
      const forget = el("button", "tvp-forget");
      forget.type = "button";
      forget.dataset.role = "forget";
      forget.setAttribute("aria-label", `${t("cast.picker.forget")} ${s.name}`);
      forget.title = t("cast.picker.forget");
      forget.append(icon(ICON_TRASH, ""));
      forget.addEventListener("click", () => {
        removeTvDevice(s.id);
        p.saved = p.saved.filter((x) => x.id !== s.id);
        render();
      });
      li.append(btn, forget);
      return li;
    };

    const foundRow = (f: DiscoveredReceiver) => {
      const li = el("li", "tvp-row");
      const btn = el("button", "tvp-pick");
      btn.type = "button";
      btn.dataset.role = "found";
      btn.dataset.key = `found:${f.id || f.host}:${f.port}`;
      const text = el("span", "tvp-pick__text");
      const addr = `${f.host}:${f.port}`;
      text.append(el("span", "tvp-name", f.name), addressText(f), reachBadge(p.reach.get(addr)));
      btn.append(icon(ICON_TV, "tvp-pick__icon"), text, el("span", "tvp-pairlabel", t("cast.picker.pair")));
      btn.addEventListener("click", () => {
        hostF.input.value = f.host;
        portF.input.value = String(f.port);
        p.chosen = { hosts: addressesOf(f), id: f.id };
        form.hidden = false;
        toggle.hidden = true;
        codeF.input.focus();
      });
      if (!p.probed.has(addr)) {
        p.probed.add(addr);
        const generation = p.generation;
        const limit = new Promise<null>((r) => setTimeout(() => r(null), REACH_LIMIT_MS));
        void Promise.race([probeTvDevice(f.host, f.port, f.hosts), limit]).then((info) => {
          if (p.done || generation !== p.generation || !list.isConnected) return;
          p.reach.set(addr, info === "busy" ? "busy" : info ? "online" : "unreachable");
          for (const b of list.querySelectorAll<HTMLElement>('[data-role="found"]')) {
            if (b.dataset.key === `found:${f.id || f.host}:${f.port}`) b.querySelector('[data-role="reach"]')?.replaceWith(reachBadge(p.reach.get(addr)));
          }
        });
      }
      li.append(btn);
      return li;
    };

    // ---- scanning ----
    const scan = (force: boolean) => {
      p.cancelScan?.();
      p.generation++;
      p.reach.clear();
      p.probed.clear();
      p.found = [];
      p.scanning = true;
      p.scanFailed = false;
      render();
      p.cancelScan = discoverReceivers(
        (found) => {
          p.found = found;
          render();
        },
        SCAN_TIMEOUT_MS,
        (error) => {
          p.scanning = false;
          p.scanFailed = error !== null;
          if (error !== null) logger.warn("[xt:tv-device-dialog] receiver scan failed:", error);
          render();
        },
        { knownHosts: p.knownHosts, force },
      );
    };

    // ---- pairing ----
    const setErr = (f: { input: HTMLInputElement; err: HTMLElement }, text: string) => {
      f.err.textContent = text;
      f.input.setAttribute("aria-invalid", text ? "true" : "false");
    };
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      for (const f of [hostF, portF, codeF]) setErr(f, "");
      formErr.textContent = "";
      const v = validateDeviceInput({ host: hostF.input.value, port: portF.input.value, code: codeF.input.value });
      if (!v.ok) {
        const [f, key] = v.reason === "host" ? [hostF, "cast.pair.badHost"] : v.reason === "port" ? [portF, "cast.pair.badPort"] : [codeF, "cast.pair.badCodeFormat"];
        setErr(f, t(key));
        f.input.focus();
        return;
      }
      pairBtn.disabled = true;
      pairBtn.dataset.loading = "";
      try {
        const device = await pairTvDevice({ host: v.host, port: v.port, code: v.code, hosts: p.chosen?.hosts, id: p.chosen?.id });
        if (!p.done) finish(device);
      } catch (err) {
        if (p.done) return;
        pairBtn.disabled = false;
        delete pairBtn.dataset.loading;
        const reason = err instanceof Error ? err.message : "";
        formErr.textContent = t(reason === "badCode" ? "cast.pair.badCode" : reason === "rateLimited" ? "cast.pair.rateLimited" : reason === "busy" ? "cast.pair.busy" : "cast.pair.unreachable");
      }
    });
    toggle.addEventListener("click", () => {
      p.chosen = null;
      form.hidden = !form.hidden;
      if (!form.hidden) hostF.input.focus();
    });
    rescan.addEventListener("click", () => scan(true));

    // ---- closing ----
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        finish(null);
      }
    };
    const onBackdrop = (e: MouseEvent) => {
      if (e.target === d) finish(null);
    };
    const onClose = () => finish(null);
    const onLocale = () => {
      if (p.done) return;
      teardown();
      openTvDevicePicker(options).then(resolve, () => resolve(null));
    };
    const teardown = () => {
      p.done = true;
      p.cancelScan?.();
      d.removeEventListener("keydown", onKey);
      d.removeEventListener("click", onBackdrop);
      d.removeEventListener("close", onClose);
      document.removeEventListener(LOCALE_CHANGED_EVENT, onLocale);
      try {
        if (d.open) d.close();
      } catch {
        d.removeAttribute("open");
      }
    };
    function finish(result: TvDevice | null) {
      if (p.done) return;
      teardown();
      resolve(result);
    }
    closeBtn.addEventListener("click", () => finish(null));
    d.addEventListener("keydown", onKey);
    d.addEventListener("click", onBackdrop);
    d.addEventListener("close", onClose);
    document.addEventListener(LOCALE_CHANGED_EVENT, onLocale);

    render();
    scan(false);
    detachNav?.();
    detachNav = attachDialogSpatialNav(d, {
      defaultElement: `#${DIALOG_ID} [data-role="saved"], #${DIALOG_ID} [data-role="found"], #${DIALOG_ID} [data-role="toggle"]:not([hidden]), #${DIALOG_ID}-host`,
    });
    try {
      if (!d.open) d.showModal();
    } catch {
      finish(null);
      return;
    }

    if (hasHost()) {
      invoke<{ port?: unknown; ips?: unknown }>("receiver_status").then(
        (status) => {
          if (typeof status?.port !== "number" || !Array.isArray(status.ips) || status.ips.length === 0) return;
          for (const ip of status.ips) if (typeof ip === "string") p.ownAddresses.add(`${ip}:${status.port}`);
          render();
        },
        () => {},
      );
    }
    const first = list.querySelector<HTMLElement>('[data-role="saved"]') ?? list.querySelector<HTMLElement>('[data-role="found"]');
    (first ?? hostF.input).focus();
  });
}
