// The "Add from website" dialog's sniffing step: the typed address checked,
// the page opened by the sniffer with its progress shown, and the streams it found.
import { translate } from "../../platform/i18n";
import { sniffPage } from "../../data/stream-sniffer";
import { startAutoProbes } from "./probe";
import type { Session } from "./session";
import { show } from "./view";

export async function startSniff(s: Session): Promise<void> {
  const field = s.d.querySelector<HTMLInputElement>(`#${s.id}-url`);
  const typed = (field?.value ?? "").trim();
  const normalised = /^https?:\/\//i.test(typed) ? typed : typed ? `https://${typed}` : "";
  let valid = "";
  try {
    const u = new URL(normalised);
    if (u.protocol === "http:" || u.protocol === "https:") valid = u.href;
  } catch {
    valid = "";
  }
  if (!valid) return show(s, { name: "input", url: typed, error: translate("sniffer.error.invalidUrl") });
  s.pageUrl = valid;
  show(s, { name: "progress", stage: "loading" });
  const result = await sniffPage(valid, {
    onProgress: (p) => {
      if (!s.closed && s.view.name === "progress" && s.view.stage !== p.stage) show(s, { name: "progress", stage: p.stage });
    },
  });
  if (s.closed) return;
  s.favicon = result.favicon;
  if (result.candidates.length) {
    s.candidates = result.candidates;
    s.selection.clear();
    s.labels.clear();
    s.inFlight.clear();
    s.authoritative.clear();
    s.masters.clear();
    s.probes.abort();
    s.probes = new AbortController();
    s.generation++;
    show(s, { name: "results" });
    startAutoProbes(s);
  } else {
    show(s, { name: "failure", reason: result.launchFailed ? "launch" : result.drmSeen ? "drm" : "empty" });
  }
}
