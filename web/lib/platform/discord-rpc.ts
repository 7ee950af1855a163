// Rich presence from the pages is switched off in this build: every call is
// accepted and nothing is sent, so the pages never reach the native presence
// commands.

export const discordRpcSupported = false;

export interface RichPresence {
  details?: string;
  state?: string;
  largeText?: string;
  startTimestamp?: number;
}

export async function setRichPresence(_presence: RichPresence): Promise<void> {}

export async function setIdleRichPresence(_playlistId: string, _title: string, _area: string): Promise<void> {}

export async function clearRichPresence(): Promise<void> {}

export async function disconnectRichPresence(): Promise<void> {}

const AREAS: Array<[RegExp, string]> = [
  [/^\/$/, "the hub"],
  [/^\/livetv(\/|$)/, "Live TV"],
  [/^\/movies(\/|$)/, "Movies"],
  [/^\/series(\/|$)/, "Series"],
  [/^\/epg(\/|$)/, "the EPG grid"],
  [/^\/search(\/|$)/, "Search"],
  [/^\/favorites(\/|$)/, "Favorites"],
  [/^\/recently-added(\/|$)/, "Recently Added"],
  [/^\/downloads(\/|$)/, "Downloads"],
  [/^\/settings(\/|$)/, "Settings"],
];

/** The area a page's path belongs to, as the idle presence names it. */
export function presenceArea(path: string): string {
  return AREAS.find(([re]) => re.test(path))?.[1] ?? "the catalog";
}
