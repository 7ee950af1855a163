// The maker's subscription offers: a small JSON feed of plans and contact
// links, validated strictly, cached for six hours, with built-in defaults
// for the first paint and every failure. Links open in the user's browser;
// QR codes of them are drawn as SVG. The feed address, the default links and
// the allowed hosts of each link kind are build settings (empty by default:
// no request is made and empty links hide their buttons).
import qrcode from "qrcode-generator";
import { openExternal } from "../platform/external-link";

export type OfferLinkKind = "plans" | "whatsapp" | "telegram" | "trial";

export interface OfferPlan {
  id: string;
  name: string;
  price: string;
  wasPrice?: string;
  perMonth?: string;
  connections?: number;
  badge?: string;
}

export interface OfferLinks {
  plans: string;
  whatsapp: string;
  telegram: string;
  trial?: string;
}

export interface Offers {
  title: string;
  subtitle: string;
  note: string;
  plans: OfferPlan[];
  links: OfferLinks;
}

export const OFFERS_MAX_AGE_MS = 21_600_000;
export const OFFERS_FETCH_TIMEOUT_MS = 6_000;
export const MAX_OFFER_PLANS = 6;
const LINK_MAX = 500;
const CACHE_KEY = "tolva.offers.v1";

const env = (import.meta.env ?? {}) as Record<string, unknown>;
const setting = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const hostList = (v: unknown) =>
  setting(v)
    .split(",")
    .map((h) => h.trim().toLowerCase())
    .filter(Boolean);

export const OFFERS_FEED_URL = setting(env.PUBLIC_XT_OFFERS_FEED_URL);

const siteHosts = hostList(env.PUBLIC_XT_OFFERS_SITE_HOSTS);
const whatsappHosts = hostList(env.PUBLIC_XT_OFFERS_WHATSAPP_HOSTS);
const telegramHosts = hostList(env.PUBLIC_XT_OFFERS_TELEGRAM_HOSTS);

/** Allowed host names per link kind. */
export const OFFER_LINK_HOSTS: Readonly<Record<OfferLinkKind, readonly string[]>> = Object.freeze({
  plans: siteHosts,
  whatsapp: whatsappHosts,
  telegram: telegramHosts,
  trial: [...siteHosts, ...whatsappHosts, ...telegramHosts],
});

const DEFAULT_TITLE = "Get Tolva IPTV";
const DEFAULT_SUBTITLE = "Free 24-hour trial. Plans for every budget.";

export const DEFAULT_OFFERS: Offers = Object.freeze({
  title: DEFAULT_TITLE,
  subtitle: DEFAULT_SUBTITLE,
  note: "",
  plans: [],
  links: {
    plans: setting(env.PUBLIC_XT_OFFERS_PLANS_URL),
    whatsapp: setting(env.PUBLIC_XT_OFFERS_WHATSAPP_URL),
    telegram: setting(env.PUBLIC_XT_OFFERS_TELEGRAM_URL),
    ...(setting(env.PUBLIC_XT_OFFERS_TRIAL_URL) ? { trial: setting(env.PUBLIC_XT_OFFERS_TRIAL_URL) } : {}),
  },
}) as Offers;

export function cleanOfferText(value: unknown, max: number): string | null {
  if (typeof value !== "string") return null;
  const s = value.replace(/\s+/g, " ").trim();
  return s && s.length <= max ? s : null;
}

export function validateOfferLink(value: unknown, kind: OfferLinkKind, hosts = OFFER_LINK_HOSTS): string | null {
  if (typeof value !== "string" || value.length > LINK_MAX) return null;
  let u: URL;
  try {
    u = new URL(value);
  } catch {
    return null;
  }
  if (u.protocol !== "https:" || u.username || u.password) return null;
  return hosts[kind].includes(u.hostname.toLowerCase()) ? u.href : null;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

export function validateOffers(value: unknown, hosts = OFFER_LINK_HOSTS): Offers | null {
  if (!isObject(value) || value.schema !== 1) return null;
  const links = isObject(value.links) ? value.links : {};
  const plansLink = validateOfferLink(links.plans, "plans", hosts);
  const whatsapp = validateOfferLink(links.whatsapp, "whatsapp", hosts);
  const telegram = validateOfferLink(links.telegram, "telegram", hosts);
  if (!plansLink || !whatsapp || !telegram) return null;
  const trial = links.trial === undefined ? null : validateOfferLink(links.trial, "trial", hosts);
  const plans: OfferPlan[] = [];
  for (const raw of (Array.isArray(value.plans) ? value.plans : []).slice(0, MAX_OFFER_PLANS)) {
    if (!isObject(raw)) continue;
    const id = cleanOfferText(raw.id, 20);
    const name = cleanOfferText(raw.name, 40);
    const price = cleanOfferText(raw.price, 20);
    if (!id || !name || !price) continue;
    const plan: OfferPlan = { id, name, price };
    const wasPrice = cleanOfferText(raw.wasPrice, 20);
    if (wasPrice) plan.wasPrice = wasPrice;
    const perMonth = cleanOfferText(raw.perMonth, 30);
    if (perMonth) plan.perMonth = perMonth;
    const c = raw.connections;
    if (typeof c === "number" && Number.isInteger(c) && c > 0 && c < 10) plan.connections = c;
    const badge = cleanOfferText(raw.badge, 30);
    if (badge) plan.badge = badge;
    plans.push(plan);
  }
  return {
    title: cleanOfferText(value.title, 60) ?? DEFAULT_TITLE,
    subtitle: cleanOfferText(value.subtitle, 140) ?? DEFAULT_SUBTITLE,
    note: cleanOfferText(value.note, 200) ?? "",
    plans,
    links: { plans: plansLink, whatsapp, telegram, ...(trial ? { trial } : {}) },
  };
}

interface CacheRecord {
  at: number;
  offers: Offers;
}

function readCache(): CacheRecord | null {
  try {
    const raw = localStorage.getItem(CACHE_KEY);
    if (!raw) return null;
    const rec = JSON.parse(raw) as Partial<CacheRecord>;
    if (!isObject(rec) || typeof rec.at !== "number") return null;
    const offers = validateOffers({ ...(rec.offers as object), schema: 1 });
    return offers ? { at: rec.at, offers } : null;
  } catch {
    return null;
  }
}

export function getOffersSync(): Offers {
  return readCache()?.offers ?? DEFAULT_OFFERS;
}

let inFlight: Promise<Offers> | null = null;

export function loadOffers(fetcher: typeof fetch = (...a) => fetch(...a), now: () => number = Date.now): Promise<Offers> {
  const cached = readCache();
  if (cached && now() - cached.at < OFFERS_MAX_AGE_MS) return Promise.resolve(cached.offers);
  if (inFlight) return inFlight;
  const attempt = (async () => {
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), OFFERS_FETCH_TIMEOUT_MS);
    try {
      if (!OFFERS_FEED_URL) throw new Error("no offers feed in this build");
      const res = await fetcher(OFFERS_FEED_URL, { cache: "no-cache", signal: ctl.signal });
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      const offers = validateOffers(await res.json());
      if (!offers) throw new Error("invalid offers");
      try {
        localStorage.setItem(CACHE_KEY, JSON.stringify({ at: now(), offers }));
      } catch {
        // ignored
      }
      return offers;
    } catch {
      return cached?.offers ?? DEFAULT_OFFERS;
    } finally {
      clearTimeout(timer);
      inFlight = null;
    }
  })();
  inFlight = attempt;
  return attempt;
}

export async function openOfferLink(offers: Offers, kind: OfferLinkKind): Promise<void> {
  const url = offers.links[kind] || DEFAULT_OFFERS.links[kind];
  if (url) await openExternal(url);
}

export function offerQrSvg(text: string, size = 256): string {
  const qr = qrcode(0, "M");
  qr.addData(text, "Byte");
  qr.make();
  const n = qr.getModuleCount();
  let d = "";
  for (let r = 0; r < n; r++) for (let c = 0; c < n; c++) if (qr.isDark(r, c)) d += `M${c + 4} ${r + 4}h1v1h-1z`;
  const box = n + 8;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${box} ${box}" width="${size}" height="${size}" ` +
    `shape-rendering="crispEdges" role="img"><rect width="${box}" height="${box}" fill="#fff"/><path fill="#0b0f14" d="${d}"/></svg>`
  );
}
