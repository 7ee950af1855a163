// The "Play on TV" picker's dialog id and styles.

export const DIALOG_ID = "tv-device-picker";
export const STYLE_ID = "_xt_tv_picker_styles";

export const STYLES = `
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
