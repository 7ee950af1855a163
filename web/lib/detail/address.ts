// The detail page's address: one-shot query values (autoplay, episode) are
// taken out once acted on, so a reload or Back does not act on them again.

/** The current history entry's address without the given query values; on a failure it keeps them. */
export function dropAddressParams(...names: string[]): void {
  try {
    const u = new URL(window.location.href);
    for (const name of names) u.searchParams.delete(name);
    const q = u.searchParams.toString();
    history.replaceState(history.state, "", u.pathname + (q ? `?${q}` : ""));
  } catch {
    // The address keeps its values.
  }
}
