// A playlist whose password did not come back (a restore without its secrets)
// cannot give a film or episode its address: the pages name it and lead to
// where the password is entered.
import { getActiveEntry, type PlaylistEntry } from "../data/creds";
import { translate } from "../platform/i18n";

/** The active playlist when it is an Xtream playlist without a saved password. */
export async function playlistMissingPassword(): Promise<PlaylistEntry | null> {
  const entry = await getActiveEntry().catch(() => null);
  return entry && entry.type === "xtream" && !entry.password ? entry : null;
}

/** Where the playlist's password is entered. */
export function passwordEditHref(entry: PlaylistEntry): string {
  return `/login?edit=${encodeURIComponent(entry._id)}`;
}

export function playlistLabel(entry: PlaylistEntry): string {
  return entry.title || entry._id;
}

/** Fills a page's text with the reason (the playlist named by `key`) and a link to where the password is entered. */
export function showMissingPassword(target: HTMLElement, entry: PlaylistEntry, key: string): void {
  const link = document.createElement("a");
  link.className = "detail-plot-action";
  link.href = passwordEditHref(entry);
  link.textContent = translate("detail.error.enterPassword");
  target.replaceChildren(`${translate(key, { playlist: playlistLabel(entry) })} `, link);
  target.hidden = false;
}
