// The remote sheet's element, its styles and its markup (a data-role on each control).

import { ICON_CLOSE, ICON_FORWARD_30, ICON_LAYOUT_LIST, ICON_NEXT, ICON_PAUSE, ICON_PREV, ICON_REWIND_30, ICON_STOP, ICON_TV, ICON_VOLUME } from "../../platform/icons";

export const SHEET_ID = "tv-cast-remote";
export const STYLE_ID = "_xt_cast_remote_styles";

export const STYLES = `
#${SHEET_ID}{margin:0;padding:0;border:0;max-width:none;max-height:none;width:100vw;height:100dvh;inset:0;background:var(--color-surface);color:var(--color-fg);overflow:hidden;font-family:var(--font-sans, system-ui, sans-serif)}
#${SHEET_ID}::backdrop{background:rgb(0 0 0 / 0.6)}
@media (min-width:640px){#${SHEET_ID}{inset-inline-start:auto;inset-inline-end:0;width:26rem;border-inline-start:1px solid var(--color-line);border-start-start-radius:1.25rem;border-end-start-radius:1.25rem;box-shadow:0 0 48px rgb(0 0 0 / 0.35)}}
#${SHEET_ID} [hidden]{display:none !important}
#${SHEET_ID} button{font:inherit;color:inherit}
#${SHEET_ID} .xcr-root{position:relative;height:100%;display:flex;flex-direction:column}
#${SHEET_ID} .xt-cast-wash{position:absolute;inset-inline:0;top:0;height:14rem;background-size:cover;background-position:center;filter:blur(64px) saturate(180%);transform:scale(1.35);opacity:0;transition:opacity 0.42s ease;pointer-events:none;-webkit-mask-image:radial-gradient(ellipse at 50% 0%, #000 30%, transparent 75%);mask-image:radial-gradient(ellipse at 50% 0%, #000 30%, transparent 75%)}
#${SHEET_ID}[data-poster="true"] .xt-cast-wash{height:30rem}
#${SHEET_ID} .xcr-page{position:relative;flex:1;min-height:0;display:flex;flex-direction:column;padding:1rem 1.25rem 1.25rem;gap:0.75rem}
#${SHEET_ID} .xcr-head{display:flex;align-items:center;gap:0.75rem;min-width:0}
#${SHEET_ID} .xcr-art{flex:none;width:56px;height:56px;border-radius:0.75rem;background:var(--color-surface-2);display:inline-flex;align-items:center;justify-content:center;overflow:hidden;color:var(--color-accent);font-size:1.5rem}
#${SHEET_ID} .xcr-art img{width:100%;height:100%;object-fit:cover}
#${SHEET_ID}[data-poster="true"] .xcr-art{display:none}
#${SHEET_ID} .xcr-headtext{flex:1;min-width:0}
#${SHEET_ID} .xcr-sub{font-size:0.8125rem;color:var(--color-fg-3);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#${SHEET_ID} .xcr-title{margin:0.125rem 0 0;font-size:1.125rem;font-weight:650;line-height:1.3;display:-webkit-box;-webkit-line-clamp:2;-webkit-box-orient:vertical;overflow:hidden}
#${SHEET_ID} .xcr-icon{flex:none;width:2.5rem;height:2.5rem;display:inline-flex;align-items:center;justify-content:center;border:0;border-radius:50%;background:transparent;cursor:pointer;font-size:1.2rem}
#${SHEET_ID} .xcr-icon:hover:not(:disabled){background:var(--color-surface-2)}
#${SHEET_ID} .xcr-icon:disabled{opacity:0.4;cursor:default}
#${SHEET_ID} button:focus-visible,#${SHEET_ID} input:focus-visible,#${SHEET_ID} [role="button"]:focus-visible{outline:2px solid var(--color-accent);outline-offset:2px}
#${SHEET_ID} .xcr-busy{position:relative;height:3px;border-radius:2px;background:var(--color-surface-2);overflow:hidden;flex:none}
#${SHEET_ID} .xcr-busy::after{content:"";position:absolute;top:0;bottom:0;width:35%;background:var(--color-accent);animation:xcr-busy 1.1s ease-in-out infinite}
@keyframes xcr-busy{from{inset-inline-start:-35%}to{inset-inline-start:100%}}
#${SHEET_ID} .xcr-scroll{flex:1;min-height:0;overflow-y:auto;overscroll-behavior:contain;display:flex;flex-direction:column;gap:0.875rem}
#${SHEET_ID} .xcr-poster{display:flex;justify-content:center}
#${SHEET_ID} .xcr-poster img{max-height:min(34vh,13rem);max-width:100%;border-radius:0.875rem;box-shadow:0 12px 32px rgb(0 0 0 / 0.35);object-fit:contain}
#${SHEET_ID} .xcr-error{display:flex;flex-direction:column;gap:0.5rem;padding:0.75rem 0.875rem;border:1px solid color-mix(in srgb, var(--color-bad) 45%, transparent);border-radius:0.875rem;background:color-mix(in srgb, var(--color-bad) 10%, transparent)}
#${SHEET_ID} .xcr-error-line{margin:0;font-size:0.9375rem;color:var(--color-fg)}
#${SHEET_ID} .xcr-error summary{cursor:pointer;font-size:0.8125rem;color:var(--color-fg-2)}
#${SHEET_ID} .xcr-error pre{margin:0.375rem 0 0;max-height:8rem;overflow:auto;font-size:0.75rem;white-space:pre-wrap;word-break:break-all;color:var(--color-fg-2);direction:ltr;text-align:start}
#${SHEET_ID} .xcr-pill{align-self:flex-start;padding:0.375rem 0.875rem;border:1px solid var(--color-line);border-radius:999px;background:var(--color-surface-2);cursor:pointer;font-size:0.875rem;font-weight:600}
#${SHEET_ID} .xcr-skeleton{display:flex;flex-direction:column;gap:0.5rem}
#${SHEET_ID} .xcr-skeleton span{display:block;height:0.75rem;border-radius:0.375rem;background:var(--color-surface-2)}
#${SHEET_ID} .xcr-meta{display:flex;flex-direction:column;gap:0.375rem}
#${SHEET_ID} .xcr-meta-row{margin:0;font-size:0.8125rem;color:var(--color-fg-3)}
#${SHEET_ID} .xcr-meta-heading{margin:0;font-size:1rem;font-weight:600}
#${SHEET_ID} .xcr-plot{display:block;padding:0;border:0;background:transparent;text-align:start;font-size:0.875rem;line-height:1.5;color:var(--color-fg-2)}
#${SHEET_ID} .xcr-plot[role="button"]{cursor:pointer}
#${SHEET_ID} .xcr-plot-text{display:-webkit-box;-webkit-line-clamp:3;-webkit-box-orient:vertical;overflow:hidden}
#${SHEET_ID} .xcr-plot[aria-expanded="true"] .xcr-plot-text{display:block;-webkit-line-clamp:unset}
#${SHEET_ID} .xcr-plot-toggle{font-weight:600;color:var(--color-accent)}
#${SHEET_ID} .xcr-picker-entry{display:flex;align-items:center;gap:0.625rem;width:100%;padding:0.75rem 0.875rem;border:1px solid var(--color-line);border-radius:0.875rem;background:var(--color-surface-2);cursor:pointer;font-weight:600;text-align:start}
#${SHEET_ID} .xcr-picker-entry:hover{border-color:var(--color-accent)}
#${SHEET_ID} .xcr-controls{flex:none;display:flex;flex-direction:column;gap:0.75rem}
#${SHEET_ID} .xcr-scrubber{display:flex;flex-direction:column;gap:0.25rem}
#${SHEET_ID} .xcr-scrubber input{width:100%;accent-color:var(--color-accent);direction:ltr}
#${SHEET_ID} .xcr-times{display:flex;justify-content:space-between;font-size:0.75rem;color:var(--color-fg-3);font-variant-numeric:tabular-nums;direction:ltr}
#${SHEET_ID} .xcr-elapsed{font-size:0.8125rem;color:var(--color-fg-3);text-align:center}
#${SHEET_ID} .xcr-elapsed-value{font-variant-numeric:tabular-nums;color:var(--color-fg-2);direction:ltr;unicode-bidi:isolate}
#${SHEET_ID} .xcr-transport{display:flex;align-items:center;justify-content:center;gap:0.5rem;direction:ltr}
#${SHEET_ID} .xcr-play{width:4rem;height:4rem;border:0;border-radius:50%;background:var(--color-accent);color:var(--color-on-accent, #fff) !important;display:inline-flex;align-items:center;justify-content:center;font-size:1.6rem;cursor:pointer}
#${SHEET_ID} .xcr-volume{display:flex;align-items:center;gap:0.5rem}
#${SHEET_ID} .xcr-volume[data-known="false"]{visibility:hidden}
#${SHEET_ID} .xcr-volume input{flex:1;accent-color:var(--color-accent)}
#${SHEET_ID} .xcr-footer{display:flex;flex-direction:column;gap:0.5rem}
#${SHEET_ID} .xcr-footer button{display:flex;align-items:center;justify-content:center;gap:0.5rem;height:2.75rem;border:1px solid var(--color-line);border-radius:0.875rem;background:var(--color-surface-2);cursor:pointer;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;padding:0 0.875rem}
#${SHEET_ID} .xcr-btn-text{min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
#${SHEET_ID} .xcr-stop{color:var(--color-bad) !important}
#${SHEET_ID} .xcr-stop[data-armed="true"]{background:color-mix(in srgb, var(--color-bad) 16%, transparent);border-color:var(--color-bad)}
#${SHEET_ID} .xcr-channels{position:relative;flex:1;min-height:0;padding:1rem 1.25rem 1.25rem;display:flex;flex-direction:column}
@media (max-height:600px){
  #${SHEET_ID} .xcr-poster{display:none !important}
  #${SHEET_ID}[data-poster="true"] .xcr-art{display:inline-flex}
  #${SHEET_ID}[data-poster="true"] .xt-cast-wash{height:10rem}
  #${SHEET_ID} .xcr-meta{gap:0.125rem}
  #${SHEET_ID} .xcr-scroll{gap:0.5rem}
  #${SHEET_ID} .xcr-footer{flex-direction:row}
  #${SHEET_ID} .xcr-footer button{flex:1;min-width:0}
}
@media (prefers-reduced-motion: reduce){#${SHEET_ID} *{animation:none !important;transition:none !important}}
`;

export function markup(): string {
  const icon = (role: string, svg: string, cls = "xcr-icon") => `<button type="button" class="${cls}" data-role="${role}">${svg}</button>`;
  return `<div class="xcr-root">
<div class="xt-cast-wash" data-role="wash"></div>
<div class="xcr-page" data-role="page-now">
  <div class="xcr-head">
    <span class="xcr-art" data-role="artwork"><img data-role="artwork-img" alt="" decoding="async" referrerpolicy="no-referrer" hidden><span data-role="artwork-fallback">${ICON_TV}</span></span>
    <div class="xcr-headtext">
      <div class="xcr-sub"><span data-role="device-name"></span><span data-role="state-sep" aria-hidden="true" hidden> · </span><span data-role="state" aria-live="polite"></span></div>
      <h2 class="xcr-title" id="${SHEET_ID}-title" data-role="title"></h2>
    </div>
    ${icon("close", ICON_CLOSE)}
  </div>
  <div class="xcr-busy" data-role="busy" hidden></div>
  <div class="xcr-scroll">
    <div class="xcr-poster" data-role="poster" hidden><img data-role="poster-img" alt="" decoding="async" referrerpolicy="no-referrer"></div>
    <div class="xcr-error" data-role="error-block" hidden>
      <p class="xcr-error-line" data-role="error-line" role="alert"></p>
      <button type="button" class="xcr-pill" data-role="retry"></button>
      <details data-role="error-log" hidden><summary data-role="error-log-summary-text"></summary><pre data-role="error-log-text"></pre></details>
    </div>
    <div class="xcr-skeleton" data-role="metadata-skeleton" hidden><span style="width:40%"></span><span style="width:75%"></span><span style="width:90%"></span><span style="width:60%"></span></div>
    <div class="xcr-meta" data-role="metadata" hidden>
      <p class="xcr-meta-row" data-role="metadata-now-meta" hidden></p>
      <h3 class="xcr-meta-heading" data-role="metadata-heading" hidden></h3>
      <div class="xcr-plot" data-role="metadata-plot-btn" hidden><span class="xcr-plot-text" data-role="metadata-plot"></span><span class="xcr-plot-toggle" data-role="metadata-plot-toggle" hidden></span></div>
      <p class="xcr-meta-row" data-role="metadata-next-row" hidden></p>
      <p class="xcr-meta-row" data-role="metadata-genre-row" hidden></p>
    </div>
    <button type="button" class="xcr-picker-entry" data-role="picker-entry" hidden>${ICON_LAYOUT_LIST}<span data-role="picker-entry-label"></span></button>
  </div>
  <div class="xcr-controls">
    <div class="xcr-scrubber" data-role="scrubber"><input type="range" data-role="seek-range" min="0" step="1" value="0"><div class="xcr-times"><span data-role="position-time"></span><span data-role="duration-time"></span></div></div>
    <div class="xcr-elapsed" data-role="live-elapsed" hidden><span data-role="live-elapsed-label"></span> <span class="xcr-elapsed-value" data-role="live-elapsed-value"></span></div>
    <div class="xcr-transport">
      ${icon("prev", ICON_PREV)}${icon("back30", ICON_REWIND_30)}${icon("playpause", ICON_PAUSE, "xcr-play")}${icon("forward30", ICON_FORWARD_30)}${icon("next", ICON_NEXT)}
    </div>
    <div class="xcr-volume" data-role="volume-row" data-known="false">${icon("mute", ICON_VOLUME)}<input type="range" data-role="volume-range" min="0" max="1" step="0.05" value="1"></div>
    <div class="xcr-footer">
      <button type="button" data-role="footer-open"><span class="xcr-btn-text" data-role="footer-open-text"></span></button>
      <button type="button" class="xcr-stop" data-role="footer-stop">${ICON_STOP}<span data-role="footer-stop-label"></span></button>
    </div>
  </div>
</div>
<div class="xcr-channels" data-role="page-channels" hidden></div>
</div>`;
}

export function sheetElement(): HTMLDialogElement {
  let el = document.getElementById(SHEET_ID) as HTMLDialogElement | null;
  if (!el) {
    el = document.createElement("dialog");
    el.id = SHEET_ID;
    el.setAttribute("aria-labelledby", `${SHEET_ID}-title`);
    document.body.append(el);
  }
  return el;
}
