// Which keys mean Back, and names for the remote-control keys that some TV
// browsers report only by key code.

const BACK_KEY_VALUES: ReadonlySet<string> = new Set(["Escape", "GoBack", "BrowserBack", "XF86Back"]);
const BACK_KEY_CODES: ReadonlySet<number> = new Set([10009, 461]);

/** Remote keys by key code, for events whose key value is empty or "Unidentified". */
export const REMOTE_KEY_NAMES: Readonly<Record<number, string>> = Object.freeze({
  10252: "MediaPlayPause",
  415: "MediaPlay",
  19: "MediaPause",
  413: "MediaStop",
  417: "MediaFastForward",
  412: "MediaRewind",
  427: "ChannelUp",
  428: "ChannelDown",
});

type KeyLike = Pick<KeyboardEvent, "key" | "keyCode"> | null | undefined;

/** True for the Back keys: Escape, GoBack, BrowserBack, XF86Back, and key codes 10009 and 461. */
export function isBackKey(e: KeyLike): boolean {
  if (!e) return false;
  return BACK_KEY_VALUES.has(e.key) || BACK_KEY_CODES.has(Number(e.keyCode));
}

/** The event's key value, or the remote key's name when the browser left the value empty or "Unidentified". */
export function normalizeKey(e: KeyLike): string {
  if (!e) return "";
  const key = typeof e.key === "string" ? e.key : "";
  if (key && key !== "Unidentified") return key;
  const named = REMOTE_KEY_NAMES[Number(e.keyCode)];
  return named ?? key;
}
