// The pairing screen's get-the-app card: a QR code of the product's download
// page with its address printed under it. The address is a build setting
// (PUBLIC_XT_DOWNLOAD_PAGE_URL); without it, or with anything but an http(s)
// address, the card is left out.
import { offerQrSvg } from "../provider/tolva-offers";
import { DOWNLOAD_PAGE_URL } from "../platform/update-check";

/** The address the card shows, or null when it shows no card. */
export function appCardAddress(raw: string | null | undefined): string | null {
  try {
    const u = new URL(String(raw ?? "").trim());
    return u.protocol === "https:" || u.protocol === "http:" ? u.href : null;
  } catch {
    return null;
  }
}

/** The card's element, its texts marked for the page's translation pass. */
export function buildGetAppCard(raw: string = DOWNLOAD_PAGE_URL): HTMLElement | null {
  const href = appCardAddress(raw);
  if (!href) return null;
  const card = document.createElement("aside");
  card.id = "receiver-getapp";
  card.className = "receiver-getapp";
  const qr = document.createElement("div");
  qr.className = "receiver-getapp__qr";
  qr.setAttribute("aria-hidden", "true");
  // Markup of our own encoder: module paths only, the address never enters it as text.
  qr.innerHTML = offerQrSvg(href, 112);
  const body = document.createElement("div");
  body.className = "receiver-getapp__text";
  const line = (cls: string, key: string | null, text: string) => {
    const p = document.createElement("p");
    p.className = cls;
    if (key) p.setAttribute("data-i18n", key);
    p.textContent = text;
    return p;
  };
  const address = line("receiver-getapp__address", null, href.replace(/^https?:\/\//, "").replace(/\/$/, ""));
  address.dir = "ltr";
  body.append(
    line("receiver-getapp__title", "receiver.idle.getAppTitle", "Don't have the app?"),
    line("receiver-getapp__hint", "receiver.idle.getAppHint", "Scan to get Tolva IPTV App for phone and desktop"),
    address,
  );
  card.append(qr, body);
  return card;
}
