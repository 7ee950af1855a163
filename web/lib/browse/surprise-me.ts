// "Surprise me": a random title from what the grid shows, with a year bucket
// and an unwatched-only switch, opened or played from a small dialog.

import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { createPosterFallback } from "../shell/entry-card";
import { escapeHtml, formatRating } from "../platform/format";
import { translate } from "../platform/i18n";
import { ICON_CLOSE, ICON_DICE, ICON_REFRESH } from "../platform/icons";
import { logger } from "../platform/log";
import { getProgressFraction, getSeriesProgressSummary, hasSeriesWatchedOverride, type Id } from "../data/preferences";

export interface SurpriseEntry {
  id: Id;
  name?: string | null;
  logo?: string | null;
  year?: unknown;
  rating?: unknown;
  category?: string | null;
}

export interface SurpriseOptions {
  yearBucket: string | null;
  unwatchedOnly: boolean;
}

export const YEAR_BUCKETS: ReadonlyArray<{ id: string; label: string; from: number; to: number }> = [
  { id: "2020s", label: "2020s", from: 2020, to: 9999 },
  { id: "2010s", label: "2010s", from: 2010, to: 2019 },
  { id: "2000s", label: "2000s", from: 2000, to: 2009 },
  { id: "1990s", label: "1990s", from: 1990, to: 1999 },
  { id: "older", label: "", from: 0, to: 1989 },
];

export const SURPRISE_DIALOG_ID = "xt-surprise-dialog";
const RECENT_MAX = 8;

export function yearOf(value: unknown): number | null {
  const m = /(19|20)\d{2}/.exec(value === null || value === undefined ? "" : String(value));
  if (!m) return null;
  const y = Number(m[0]);
  return y >= 1900 && y <= 2999 ? y : null;
}

export function bucketOf(value: unknown): string | null {
  const y = yearOf(value);
  if (y === null) return null;
  return YEAR_BUCKETS.find((b) => y >= b.from && y <= b.to)?.id ?? null;
}

const storageKey = (kind: string, pid: string) => `xt_surprise:${kind}:${pid}`;

export function readSurpriseOptions(kind: string, pid: string): SurpriseOptions {
  const defaults: SurpriseOptions = { yearBucket: null, unwatchedOnly: false };
  if (!pid) return defaults;
  try {
    const raw = JSON.parse(localStorage.getItem(storageKey(kind, pid)) ?? "null") as Record<string, unknown> | null;
    if (!raw || typeof raw !== "object") return defaults;
    return { yearBucket: typeof raw.yearBucket === "string" ? raw.yearBucket : null, unwatchedOnly: raw.unwatchedOnly === true };
  } catch {
    return defaults;
  }
}

function storeSurpriseOptions(kind: string, pid: string, o: SurpriseOptions): void {
  if (!pid) return;
  try {
    localStorage.setItem(storageKey(kind, pid), JSON.stringify(o));
  } catch {
    // storage unavailable: the defaults apply next time
  }
}

export function isWatchedForSurprise(kind: string, pid: string, id: Id): boolean {
  if (!pid) return false;
  if (kind === "vod") return getProgressFraction(pid, "vod", id) > 0;
  return !!getSeriesProgressSummary(pid, id) || hasSeriesWatchedOverride(pid, id);
}

/** One pick: bucket and unwatched filters, recent picks avoided while others remain. */
export function pickSurprise<T extends SurpriseEntry>(
  pool: readonly T[],
  options: SurpriseOptions,
  recent: readonly string[],
  isWatched: (entry: T) => boolean,
  random: () => number = Math.random,
): T | null {
  let candidates = pool.filter((e) => (!options.yearBucket || bucketOf(e.year) === options.yearBucket) && (!options.unwatchedOnly || !isWatched(e)));
  if (!candidates.length) return null;
  const fresh = candidates.filter((e) => !recent.includes(String(e.id)));
  if (fresh.length) candidates = fresh;
  const at = Math.min(candidates.length - 1, Math.max(0, Math.floor(random() * candidates.length)));
  return candidates[at] ?? null;
}

export interface SurpriseMeOptions<T extends SurpriseEntry> {
  kind: "vod" | "series";
  triggerId: string;
  getPool(): readonly T[];
  getPlaylistId(): string;
}

export function createSurpriseMe<T extends SurpriseEntry>(o: SurpriseMeOptions<T>): { open(): void; destroy(): void } {
  const recent: string[] = [];
  let options: SurpriseOptions = { yearBucket: null, unwatchedOnly: false };
  let picked: T | null = null;
  let dialog: HTMLDialogElement | null = null;
  let detachNav: (() => void) | undefined;
  const detailPath = o.kind === "vod" ? "/movies/detail" : "/series/detail";

  function ensureDialog(): HTMLDialogElement {
    if (dialog && dialog.isConnected) return dialog;
    const d = document.createElement("dialog");
    d.id = SURPRISE_DIALOG_ID;
    d.className = "xt-dialog surprise-dialog";
    d.setAttribute("aria-labelledby", SURPRISE_DIALOG_ID + "-title");
    d.addEventListener("click", onClick);
    d.addEventListener("change", onChange);
    d.addEventListener("keydown", onDialogKey);
    d.addEventListener("cancel", (e) => {
      e.preventDefault();
      close();
    });
    document.body.append(d);
    dialog = d;
    return d;
  }

  function go(play: boolean): void {
    const target = picked;
    close();
    if (!target) return;
    location.assign(`${detailPath}?id=${encodeURIComponent(String(target.id))}${play ? "&autoplay=1" : ""}`);
  }

  function close(): void {
    detachNav?.();
    detachNav = undefined;
    if (dialog?.open) dialog.close();
  }

  function onClick(e: MouseEvent): void {
    const d = dialog;
    if (!d) return;
    if (e.target === d) {
      close();
      return;
    }
    const role = (e.target as Element | null)?.closest?.("[data-role]")?.getAttribute("data-role");
    if (role === "roll") roll();
    else if (role === "open") go(false);
    else if (role === "play") go(true);
    else if (role === "close") close();
  }

  function onChange(e: Event): void {
    const t = e.target as HTMLElement;
    const role = t.getAttribute("data-role");
    if (role === "year") options = { ...options, yearBucket: (t as HTMLSelectElement).value || null };
    else if (role === "unwatched") options = { ...options, unwatchedOnly: (t as HTMLInputElement).checked };
    else return;
    storeSurpriseOptions(o.kind, o.getPlaylistId(), options);
    roll();
  }

  function onDialogKey(e: KeyboardEvent): void {
    if (e.key !== "r" && e.key !== "R") return;
    const t = e.target as HTMLElement | null;
    if (t && (t.tagName === "SELECT" || t.tagName === "INPUT")) return;
    e.preventDefault();
    roll();
  }

  function roll(): void {
    const pid = o.getPlaylistId();
    const pool = o.getPool();
    picked = pickSurprise(pool, options, recent, (e) => isWatchedForSurprise(o.kind, pid, e.id));
    if (picked) {
      recent.push(String(picked.id));
      while (recent.length > RECENT_MAX) recent.shift();
    }
    logger.info("[xt:surprise] rolled", {
      kind: o.kind,
      poolSize: pool.length,
      picked: picked ? String(picked.id) : null,
      yearBucket: options.yearBucket,
      unwatchedOnly: options.unwatchedOnly,
    });
    draw(pool);
  }

  function draw(pool: readonly T[]): void {
    const d = ensureDialog();
    const p = picked;
    let result: string;
    if (p) {
      const meta = [yearOf(p.year) ?? (p.year ? String(p.year) : ""), formatRating(p.rating), p.category ?? ""].filter((s) => s !== "" && s !== null).map(String);
      const poster = p.logo
        ? `<img data-role="poster" class="surprise-dialog__poster" alt="" loading="lazy" referrerpolicy="no-referrer">`
        : `<div data-role="poster" class="surprise-dialog__poster surprise-dialog__poster--empty"></div>`;
      result = `${poster}<div class="surprise-dialog__text"><h3 class="surprise-dialog__name">${escapeHtml(p.name ?? "")}</h3><p class="surprise-dialog__meta">${escapeHtml(meta.join(" · "))}</p></div>`;
    } else {
      result = `<p class="surprise-dialog__empty">${escapeHtml(translate(pool.length ? "surprise.empty" : "surprise.emptyCatalog"))}</p>`;
    }
    let controls = "";
    if (pool.length) {
      const present = new Set(pool.map((e) => bucketOf(e.year)).filter((b): b is string => !!b));
      controls += `<label class="surprise-dialog__check"><input type="checkbox" data-role="unwatched"${options.unwatchedOnly ? " checked" : ""}> <span>${escapeHtml(translate("surprise.unwatchedOnly"))}</span></label>`;
      if (present.size) {
        const opts = [`<option value="">${escapeHtml(translate("surprise.yearAny"))}</option>`];
        for (const b of YEAR_BUCKETS) {
          if (!present.has(b.id)) continue;
          const label = b.id === "older" ? translate("surprise.yearOlder") : b.label;
          opts.push(`<option value="${b.id}"${options.yearBucket === b.id ? " selected" : ""}>${escapeHtml(label)}</option>`);
        }
        controls += `<label class="surprise-dialog__year"><span>${escapeHtml(translate("surprise.year"))}</span> <select data-role="year">${opts.join("")}</select></label>`;
      }
    }
    const footer =
      `<button type="button" class="surprise-dialog__btn" data-role="roll">${ICON_REFRESH}<span>${escapeHtml(translate("surprise.rollAgain"))}</span></button>` +
      (p && o.kind === "vod" ? `<button type="button" class="surprise-dialog__btn" data-role="play">${escapeHtml(translate("surprise.playNow"))}</button>` : "") +
      (p ? `<button type="button" class="surprise-dialog__btn surprise-dialog__btn--primary" data-role="open">${escapeHtml(translate("surprise.open"))}</button>` : "");
    d.innerHTML =
      `<div class="surprise-dialog__head"><span class="surprise-dialog__icon">${ICON_DICE}</span><h2 id="${SURPRISE_DIALOG_ID}-title" class="surprise-dialog__title">${escapeHtml(translate("surprise.dialogTitle"))}</h2>` +
      `<button type="button" class="surprise-dialog__close" data-role="close">${ICON_CLOSE}</button></div>` +
      `<div class="surprise-dialog__result" data-role="result">${result}</div>` +
      (controls ? `<div class="surprise-dialog__options">${controls}</div>` : "") +
      `<div class="surprise-dialog__foot">${footer}</div>`;
    d.querySelector("[data-role=close]")?.setAttribute("aria-label", translate("common.close"));
    const posterEl = d.querySelector<HTMLElement>("[data-role=poster]");
    if (posterEl instanceof HTMLImageElement && p?.logo) {
      posterEl.addEventListener(
        "error",
        () => {
          const box = document.createElement("div");
          box.dataset.role = "poster";
          box.className = "surprise-dialog__poster surprise-dialog__poster--empty";
          box.append(createPosterFallback(p?.name ?? ""));
          posterEl.replaceWith(box);
        },
        { once: true },
      );
      posterEl.src = String(p.logo);
    } else if (posterEl) posterEl.append(createPosterFallback(p?.name ?? ""));
    if (d.open) focusFirst(d);
  }

  function focusFirst(d: HTMLDialogElement): void {
    d.querySelector<HTMLElement>("[data-role=open], [data-role=roll], [data-role=close]")?.focus();
  }

  function open(): void {
    options = readSurpriseOptions(o.kind, o.getPlaylistId());
    const d = ensureDialog();
    roll();
    if (!d.open) {
      try {
        d.showModal();
      } catch (err) {
        logger.warn("[xt:surprise] showModal failed:", err);
        return;
      }
    }
    focusFirst(d);
    detachNav?.();
    detachNav = attachDialogSpatialNav(d, { defaultElement: "[data-role=roll], [data-role=open]" });
  }

  const trigger = document.getElementById(o.triggerId);
  const onTrigger = () => open();
  trigger?.addEventListener("click", onTrigger);
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "r" && e.key !== "R") return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (dialog?.open) return;
    const t = e.target as HTMLElement | null;
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
    if (document.querySelector("dialog[open]")) return;
    e.preventDefault();
    open();
  };
  document.addEventListener("keydown", onKey);

  return {
    open,
    destroy() {
      trigger?.removeEventListener("click", onTrigger);
      document.removeEventListener("keydown", onKey);
      close();
    },
  };
}
