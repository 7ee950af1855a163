// Element builders the TV views share: an element with its class, attributes and
// text; a button that never submits; a decorative icon; an artwork image; the
// label-and-description lines of a list row; the head of a TV dialog. Provider
// texts only ever go in as text; markup goes in only from the built-in icons.
import { ICON_CLOSE } from "../platform/icons";

/** Attributes to set: true sets an empty attribute, false / null / undefined leave it out. */
export type TvAttrs = Readonly<Record<string, string | number | boolean | null | undefined>>;

export function tvEl<K extends keyof HTMLElementTagNameMap>(tag: K, className = "", attrs: TvAttrs = {}, text?: string | null): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (className) e.className = className;
  for (const [name, v] of Object.entries(attrs)) {
    if (v === null || v === undefined || v === false) continue;
    e.setAttribute(name, v === true ? "" : String(v));
  }
  if (text != null) e.textContent = text;
  return e;
}

/** A button of type "button". */
export function tvButton(className: string, attrs: TvAttrs = {}, text?: string | null): HTMLButtonElement {
  return tvEl("button", className, { type: "button", ...attrs }, text);
}

/** A span hidden from assistive technology holding one of the built-in icons (or nothing). */
export function tvIcon(className: string, svg?: string | null, attrs: TvAttrs = {}): HTMLSpanElement {
  const s = tvEl("span", className, { "aria-hidden": "true", ...attrs });
  if (svg) s.innerHTML = svg;
  return s;
}

/** An artwork image: no alternative text (the row names it), lazy, decoded off the frame, no referrer. */
export function tvImage(): HTMLImageElement {
  const img = document.createElement("img");
  img.alt = "";
  img.loading = "lazy";
  img.decoding = "async";
  img.referrerPolicy = "no-referrer";
  return img;
}

/** `<span class=text><span class=label>label</span><span class=desc>desc</span></span>`, the second line only when given. */
export function tvTextLines(classes: { text: string; label: string; desc: string }, label: string, desc?: string | null): HTMLSpanElement {
  const box = tvEl("span", classes.text);
  box.append(tvEl("span", classes.label, {}, label));
  if (desc) box.append(tvEl("span", classes.desc, {}, desc));
  return box;
}

/**
 * A TV dialog with its head (a title and a close button that closes it); a click on the
 * backdrop closes it too. `closeAttrs` carries the close button's label attributes.
 */
export function tvDialog(id: string, className: string, closeAttrs: TvAttrs = {}): { dialog: HTMLDialogElement; head: HTMLElement; title: HTMLHeadingElement; close: HTMLButtonElement } {
  const dialog = tvEl("dialog", className, { id });
  const head = tvEl("div", "tv-dialog-head");
  const title = tvEl("h2", "tv-dialog-title");
  const close = tvButton("tv-icon-button tv-focus-inset", { "data-role": "close", ...closeAttrs });
  close.innerHTML = ICON_CLOSE;
  head.append(title, close);
  dialog.append(head);
  close.addEventListener("click", () => dialog.close());
  dialog.addEventListener("click", (e) => {
    if (e.target === dialog) dialog.close();
  });
  return { dialog, head, title, close };
}
