// The style sheet shared by the confirm dialog and the action sheets, injected
// once (the dialogs are built by script on any page).

const STYLE_ID = "_xt_dialog_styles";

const STYLES = `
.xt-dialog{box-sizing:border-box;margin:auto;padding:0;border-radius:1rem;border:1px solid var(--color-line);background:var(--color-surface);color:var(--color-fg);font-family:var(--font-sans, system-ui, sans-serif)}
.xt-dialog::backdrop{background:rgb(0 0 0 / 0.7)}
.xt-confirm{width:min(28rem, calc(100vw - 2rem))}
.xt-confirm__content{display:flex;flex-direction:column;gap:1rem;padding:1.25rem}
.xt-confirm__text{display:flex;flex-direction:column;gap:0.375rem}
.xt-confirm__title{margin:0;font-size:1rem;font-weight:600;line-height:1.4}
.xt-confirm__body{margin:0;font-size:0.875rem;line-height:1.45;color:var(--color-fg-2);white-space:pre-line}
.xt-confirm__body:empty{display:none}
.xt-confirm__buttons{display:flex;justify-content:flex-end;gap:0.5rem}
.xt-confirm__btn{min-height:2.5rem;padding:0 1rem;border-radius:0.75rem;font:inherit;font-size:0.875rem;cursor:pointer;outline:none}
.xt-confirm__btn[data-role="cancel"]{border:1px solid var(--color-line);background:transparent;color:var(--color-fg)}
.xt-confirm__btn[data-role="cancel"]:hover,.xt-confirm__btn[data-role="cancel"]:focus{background:var(--color-surface-2)}
.xt-confirm__btn[data-role="cancel"]:focus-visible{border-color:var(--color-accent)}
.xt-confirm__btn[data-role="confirm"]{--xt-confirm-c:var(--color-accent);border:1px solid var(--xt-confirm-c);background:var(--xt-confirm-c);color:var(--color-bg);font-weight:600}
.xt-confirm__btn[data-role="confirm"][data-destructive]{--xt-confirm-c:var(--color-bad)}
.xt-confirm__btn[data-role="confirm"]:hover,.xt-confirm__btn[data-role="confirm"]:focus{opacity:0.9}
.xt-confirm__btn[data-role="confirm"]:focus-visible{box-shadow:0 0 0 1px var(--color-bg),0 0 0 2px var(--xt-confirm-c)}
.xt-sheet{width:22rem;max-width:90vw}
.xt-sheet__header{display:flex;align-items:center;gap:0.5rem;padding:0.5rem 0.5rem 0.5rem 1rem;border-bottom:1px solid var(--color-line)}
.xt-sheet__title{flex:1;min-width:0;margin:0;font-size:0.9375rem;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.xt-sheet__close{flex:none;width:2.25rem;height:2.25rem;display:inline-flex;align-items:center;justify-content:center;border:0;border-radius:0.75rem;background:transparent;color:var(--color-fg-3);font-size:1rem;cursor:pointer}
.xt-sheet__actions{display:flex;flex-direction:column;gap:0.25rem;padding:0.5rem}
.xt-sheet__action{min-height:2.75rem;padding:0 0.875rem;border:0;border-radius:0.75rem;background:transparent;color:var(--color-fg);text-align:start;font:inherit;font-size:0.875rem;cursor:pointer}
.xt-sheet__action:hover,.xt-sheet__close:hover{background:var(--color-surface-2)}
`;

/** Puts a style sheet into the page's head once: nothing when an element with `id` is there. */
export function injectStyleOnce(id: string, css: string): void {
  if (typeof document === "undefined" || document.getElementById(id)) return;
  const style = document.createElement("style");
  style.id = id;
  style.textContent = css;
  document.head.append(style);
}

export function ensureDialogStyles(): void {
  injectStyleOnce(STYLE_ID, STYLES);
}
