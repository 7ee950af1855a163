// The classic inline scripts every page runs synchronously before first paint.
// Their text is built once here, at build time, and inlined unchanged by the
// layouts, so every desktop page carries byte-identical scripts.
//
// The scripts refer only to the page globals window, document, navigator,
// location, localStorage, sessionStorage and MutationObserver; tests run the
// same text with those names bound to controlled values.

import { KNOWN_LOCALES, RTL_LOCALES } from "../platform/i18n";
import { ACCENT_PRESETS } from "../platform/app-settings";
import { tvUaTokens } from "../platform/tv-detect";

/** Desktop paths and their ten-foot counterparts; `keepQuery` targets carry the query string. */
export const tvRouteTable: Readonly<Record<string, string>> = Object.freeze({
  "/": "/tv",
  "/livetv": "/tv/live",
  "/epg": "/tv/live",
  "/movies": "/tv/movies",
  "/movies/detail": "/tv/movies/detail",
  "/series": "/tv/series",
  "/series/detail": "/tv/series/detail",
  "/search": "/tv/search",
  "/downloads": "/tv/downloads",
  "/settings": "/tv/settings",
  "/login": "/tv/login",
  "/favorites": "/tv",
  "/watchlist": "/tv",
  "/recently-added": "/tv",
  "/playlist-editor": "/tv",
});

export const TV_QUERY_TARGETS: readonly string[] = Object.freeze(["/tv/movies/detail", "/tv/series/detail", "/tv/search"]);

const j = (v: unknown) => JSON.stringify(v);

// Build constants: the desktop build is neither the web build nor a special app mode.
const WEB_BUILD = false;
const APP_MODE = "";

// Shared fragments. Each is a statement list that runs inside a guarded block of its caller.
const FONT_SCALE = `var fs=Number(ls.getItem("xt_font_scale")==null?"1":ls.getItem("xt_font_scale"));if(!isFinite(fs)||fs<0.75||fs>2)fs=1;r.style.setProperty("--xt-font-scale",String(fs));`;

const HOST_DESKTOP = (withFullscreen: boolean) =>
  `try{var ua=String(navigator.userAgent||"").toLowerCase();var android=ua.indexOf("android")>=0;` +
  (withFullscreen ? `if(android)r.setAttribute("data-platform","android");` : "") +
  `if(window.__XT_HOST__&&!android){r.setAttribute("data-host-desktop","1");` +
  (withFullscreen ? `if(ss.getItem("xt_fullscreen")==="1")r.setAttribute("data-fullscreen","");` : "") +
  `}}catch(e){}`;

const OVERSCAN = (dropWhatever: boolean) =>
  `if(ls.getItem("xt_tv_overscan_auto")==="1"){` +
  (dropWhatever ? `ls.removeItem("xt_tv_overscan");` : `if(ls.getItem("xt_tv_overscan")==="4")ls.removeItem("xt_tv_overscan");`) +
  `ls.removeItem("xt_tv_overscan_auto");}` +
  `var ov=Number(ls.getItem("xt_tv_overscan"));if(!isFinite(ov)||ov<0||ov>8)ov=0;` +
  `if(ov>0){r.style.setProperty("--xt-tv-overscan",String(ov));r.setAttribute("data-tv-overscan","");}`;

// Accent: the stored one, a per-session roll for "random", then the active playlist's own.
const ACCENT =
  `var KNOWN_ACCENTS=${j(ACCENT_PRESETS)};var ac=ls.getItem("xt_accent")||"";` +
  `if(ac==="random"){var roll=null;try{roll=ss.getItem("xt_accent_roll")}catch(e){}` +
  `if(!roll||KNOWN_ACCENTS.indexOf(roll)<0){roll=KNOWN_ACCENTS[Math.floor(Math.random()*KNOWN_ACCENTS.length)];try{ss.setItem("xt_accent_roll",roll)}catch(e){}}` +
  `if(roll!=="fuchsia")r.setAttribute("data-accent",roll);}` +
  `else if(KNOWN_ACCENTS.indexOf(ac)>=0&&ac!=="fuchsia")r.setAttribute("data-accent",ac);` +
  `var aa=ls.getItem("xt_accent_active");if(aa&&KNOWN_ACCENTS.indexOf(aa)>=0){if(aa==="fuchsia")r.removeAttribute("data-accent");else r.setAttribute("data-accent",aa);}`;

// Locale, then the pre-paint translator fed from the cached dictionary.
const LOCALE = (dropOldCaches: boolean) =>
  `var loc=ls.getItem("xt_locale")||"";` +
  `if(${j(KNOWN_LOCALES)}.indexOf(loc)>=0){r.setAttribute("lang",loc);r.setAttribute("dir",${j(RTL_LOCALES)}.indexOf(loc)>=0?"rtl":"ltr");}` +
  `if(loc&&loc!=="en"){var raw=ls.getItem("xt_locale_messages_v3");` +
  (dropOldCaches
    ? `try{ls.removeItem("xt_locale_messages_v1")}catch(e){}try{ls.removeItem("xt_locale_messages_v2")}catch(e){}`
    : "") +
  `var cache=null;try{cache=raw?JSON.parse(raw):null}catch(e){cache=null}` +
  `var msgs=cache&&cache.code===loc&&cache.messages&&typeof cache.messages==="object"?cache.messages:null;` +
  `if(msgs){var has=function(k){return Object.prototype.hasOwnProperty.call(msgs,k)&&typeof msgs[k]==="string"};` +
  `var tr=function(el){var k=el.getAttribute("data-i18n");if(k&&has(k))el.textContent=msgs[k];` +
  `k=el.getAttribute("data-i18n-html");if(k&&has(k))el.innerHTML=msgs[k];` +
  `var a=el.getAttribute("data-i18n-attr");if(a){var ps=a.split(";");for(var i=0;i<ps.length;i++){var c=ps[i].indexOf(":");if(c<0)continue;` +
  `var an=ps[i].slice(0,c).trim(),ak=ps[i].slice(c+1).trim();if(an&&ak&&has(ak))el.setAttribute(an,msgs[ak]);}}};` +
  `var sel="[data-i18n],[data-i18n-html],[data-i18n-attr]";` +
  `var mo=new MutationObserver(function(list){for(var i=0;i<list.length;i++){var added=list[i].addedNodes;for(var n=0;n<added.length;n++){var el=added[n];if(el.nodeType!==1)continue;` +
  `if(el.matches(sel))tr(el);var d=el.querySelectorAll(sel);for(var q=0;q<d.length;q++)tr(d[q]);}}});` +
  `mo.observe(r,{childList:true,subtree:true});` +
  `document.addEventListener("DOMContentLoaded",function(){mo.disconnect()},{once:true});}}`;

/** The boot script: root attributes from storage, TV detection, receiver boot, locale, theme and accent. */
export const BOOT_SCRIPT =
  `(function(){var r=document.documentElement;var ls=localStorage,ss=sessionStorage;var webBuild=${j(WEB_BUILD)},appMode=${j(APP_MODE)};` +
  // Block one: the splash was already shown in this run.
  `try{if(ss.getItem("xt_splash_done")==="1")r.setAttribute("data-splash-done","")}catch(e){}` +
  // Block two: a TV seen before.
  `try{if(ls.getItem("xt_is_tv")==="1")r.setAttribute("data-tv","1")}catch(e){}` +
  // Block three.
  `try{` +
  FONT_SCALE +
  HOST_DESKTOP(true) +
  `var cw=Number(ls.getItem("xt_channels_w"));if(isFinite(cw)&&cw>=18&&cw<=60)r.style.setProperty("--xt-channels-w",cw+"rem");` +
  `var den=ls.getItem("xt_density");if(den==="compact"||den==="comfortable"){r.style.setProperty("--xt-density",den==="compact"?"0.75":"1.3");r.setAttribute("data-density",den);}` +
  `if(ls.getItem("xt_sidebar_collapsed")==="1")r.setAttribute("data-sidebar-collapsed","");` +
  // TV detection runs only while one of the three mode keys is unset; a value the user chose is never overwritten.
  `var pm=ls.getItem("xt_perf_mode"),rm=ls.getItem("xt_receiver_mode"),rb=ls.getItem("xt_receiver_boot");var tv=false;` +
  `if(pm===null||rm===null||rb===null){` +
  `try{var ab=window.XtAndroid;if(ab&&typeof ab.isTv==="function"&&ab.isTv()===true)tv=true}catch(e){}` +
  `if(!tv){try{var ua2=String(navigator.userAgent||"").toLowerCase();var tk=${j(tvUaTokens)};for(var t=0;t<tk.length;t++){if(ua2.indexOf(tk[t])>=0){tv=true;break}}}catch(e){}}` +
  `if(tv){r.setAttribute("data-tv","1");ls.setItem("xt_is_tv","1");}}` +
  `if(pm===null&&tv){ls.setItem("xt_perf_mode","1");ls.setItem("xt_perf_mode_auto","1");pm="1";}` +
  `if(pm==="1")r.setAttribute("data-perf-mode","on");` +
  `if(rm===null&&tv){ls.setItem("xt_receiver_mode","1");rm="1";}` +
  `if(rb===null&&tv){ls.setItem("xt_receiver_boot","1");rb="1";}` +
  `try{if(rm==="1"&&rb==="1"&&ss.getItem("xt_receiver_exited")!=="1"&&location.pathname!=="/receiver"){window.__xtReceiverBooting=true;location.replace("/receiver");}}catch(e){}` +
  OVERSCAN(false) +
  LOCALE(true) +
  `var th=ls.getItem("xt_theme");if(th===null)th="dark";if(th==="light"||th==="dark")r.style.setProperty("color-scheme",th);` +
  ACCENT +
  // Android status-bar hook; the bridge is absent on the desktop, so it does nothing there.
  `window.__applyAndroidStatusBar=function(){try{var sb=window.XtAndroidStatusBar;if(!sb||typeof sb.setLight!=="function")return;` +
  `var cs=r.style.getPropertyValue("color-scheme");var light=cs==="light"||(cs!=="dark"&&window.matchMedia&&window.matchMedia("(prefers-color-scheme: light)").matches);sb.setLight(!!light)}catch(e){}};` +
  `try{if(window.matchMedia)window.matchMedia("(prefers-color-scheme: light)").addEventListener("change",window.__applyAndroidStatusBar)}catch(e){}` +
  `window.__applyAndroidStatusBar();` +
  `}catch(e){}})();`;

/** The TV route redirect: sends a TV from a desktop page to its ten-foot counterpart. */
export const TV_ROUTE_SCRIPT =
  `(function(){try{var appMode=${j(APP_MODE)};` +
  `if(window.__xtReceiverBooting||appMode==="receiver"||document.documentElement.getAttribute("data-tv")!=="1")return;` +
  `var p=String(location.pathname||"").replace(/\\/+$/,"");if(!p)p="/";` +
  `var map=${j(tvRouteTable)};var to=Object.prototype.hasOwnProperty.call(map,p)?map[p]:null;` +
  `if(!to||p.indexOf("/tv")===0)return;` +
  `if(${j(TV_QUERY_TARGETS)}.indexOf(to)>=0)to+=location.search||"";` +
  `location.replace(to);}catch(e){}})();`;

/** First-run marker of the home and live TV pages: no playlist entries yet. */
export const FIRST_RUN_SCRIPT =
  `(function(){try{var raw=localStorage.getItem("xt_playlists");var doc=JSON.parse(raw==null?"{}":raw||"{}");` +
  `if(!doc||!Array.isArray(doc.entries)||doc.entries.length===0)document.documentElement.setAttribute("data-first-run","true");}catch(e){}})();`;

/** The receiver page's own boot script: no TV detection, no redirects, always dark. */
export const RECEIVER_BOOT_SCRIPT =
  `(function(){var r=document.documentElement;r.setAttribute("data-receiver-ui","1");` +
  `try{var ls=localStorage,ss=sessionStorage;` +
  FONT_SCALE +
  `if(ls.getItem("xt_perf_mode")==="1")r.setAttribute("data-perf-mode","on");` +
  `if(ls.getItem("xt_is_tv")==="1")r.setAttribute("data-tv","1");` +
  OVERSCAN(true) +
  LOCALE(false) +
  `r.style.setProperty("color-scheme","dark");` +
  HOST_DESKTOP(false) +
  `}catch(e){}})();`;

/** Ten-foot routes and the desktop pages a device that is no TV is sent to instead. */
export const classicRouteTable: Readonly<Record<string, string>> = Object.freeze({
  "/tv": "/",
  "/tv/live": "/livetv",
  "/tv/movies": "/movies",
  "/tv/movies/detail": "/movies/detail",
  "/tv/series": "/series",
  "/tv/series/detail": "/series/detail",
  "/tv/search": "/search",
  "/tv/downloads": "/downloads",
  "/tv/settings": "/settings",
  "/tv/login": "/login",
});

export const CLASSIC_QUERY_TARGETS: readonly string[] = Object.freeze(["/movies/detail", "/series/detail", "/search"]);

/**
 * The boot script of the TV shells: the TV check (a device that is no TV goes to
 * the desktop page), receiver boot, then size, performance mode, density, inset,
 * theme, accent and locale before first paint. Each storage step fails alone.
 */
export const TV_BOOT_SCRIPT =
  `(function(){var r=document.documentElement;r.setAttribute("data-tv-ui","1");var ls,ss;` +
  `try{ls=localStorage}catch(e){ls=null}try{ss=sessionStorage}catch(e){ss=null}` +
  `var tv=false;try{if(/(?:^|[?&])tv=1(?:&|$)/.test(String(location.search||"")))ls.setItem("xt_force_tv","1");}catch(e){}` +
  `try{if(ls.getItem("xt_is_tv")==="1")tv=true}catch(e){}` +
  `if(!tv){try{var ab=window.XtAndroid;if(ab&&typeof ab.isTv==="function"&&ab.isTv()===true)tv=true}catch(e){}}` +
  `if(!tv){try{if(ls.getItem("xt_force_tv")==="1")tv=true}catch(e){}}` +
  `if(!tv){try{var p=String(location.pathname||"").replace(/\\/+$/,"");if(!p)p="/";` +
  `var map=${j(classicRouteTable)};var to=Object.prototype.hasOwnProperty.call(map,p)?map[p]:"/";` +
  `if(${j(CLASSIC_QUERY_TARGETS)}.indexOf(to)>=0)to+=location.search||"";window.__xtTvLeaving=true;location.replace(to);}catch(e){}return}` +
  `r.setAttribute("data-tv","1");` +
  `try{if(ls.getItem("xt_receiver_mode")==="1"&&ls.getItem("xt_receiver_boot")==="1"&&ss.getItem("xt_receiver_exited")!=="1"){window.__xtReceiverBooting=true;location.replace("/receiver");return}}catch(e){}` +
  `try{${FONT_SCALE}}catch(e){}` +
  `try{if(ls.getItem("xt_perf_mode")==="1")r.setAttribute("data-perf-mode","on")}catch(e){}` +
  `try{var den=ls.getItem("xt_density");if(den==="compact"||den==="comfortable"){r.style.setProperty("--xt-density",den==="compact"?"0.75":"1.3");r.setAttribute("data-density",den);}}catch(e){}` +
  `try{${OVERSCAN(false)}}catch(e){}` +
  `try{var th=ls.getItem("xt_theme");if(th===null)th="dark";if(th==="light"||th==="dark")r.style.setProperty("color-scheme",th);}catch(e){}` +
  `try{${ACCENT}}catch(e){}` +
  `try{${LOCALE(false)}}catch(e){}` +
  `})();`;
