// The settings page's scripts, in their order: the cards controller (its
// start-up steps, then the cards in page order), the navigation, the motion
// layer and the search.
import { getSandboxKindSync } from "../platform/app-settings";
import { bindExternalLinks } from "../platform/external-link";
import { hasHost } from "../platform/host";
import { startAppearanceCards } from "./cards-appearance";
import { startAboutCards, startReleaseNotes } from "./cards-about";
import { startDangerCards } from "./cards-danger";
import { startDataCards, startPlaylistsCards } from "./cards-data";
import { startHelpCards } from "./cards-help";
import { startNetworkCards } from "./cards-network";
import { startWatchingCards } from "./cards-watching";
import { byId, show } from "./helpers";
import { revealIslandSlots } from "./island-slots";
import { startSettingsMotion } from "./motion";
import { startSettingsNav } from "./nav";
import { startSettingsSearch } from "./search";

const BANNER_KEY = "xt_console_signed";

/** Prints the console banner once per browser session. */
export function printConsoleBanner(): void {
  try {
    if (sessionStorage.getItem(BANNER_KEY)) return;
    sessionStorage.setItem(BANNER_KEY, "1");
  } catch {
    return;
  }
  console.log(
    "%cTolva IPTV%c Thanks for looking under the hood. %cMade with care for people who watch a lot of TV.",
    "background: oklch(0.5 0.2 330); color: white; padding: 4px 10px; border-radius: 6px; font-weight: 600",
    "color: inherit",
    "color: oklch(0.78 0.15 330); text-decoration: underline",
  );
}

function showLinuxPackageNotice(): void {
  const ua = navigator.userAgent;
  if (hasHost() && ua.includes("Linux") && !ua.includes("Android") && !getSandboxKindSync()) {
    show(byId("linux-appimage-notice"), true);
  }
}

type Starter = () => void;

function scheduleReleaseNotes(): void {
  const run = () => void startReleaseNotes();
  if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 500);
}

function startCardsController(): void {
  bindExternalLinks(document);
  showLinuxPackageNotice();
  printConsoleBanner();
  scheduleReleaseNotes();
  revealIslandSlots();
  const steps: Starter[] = [
    startPlaylistsCards,
    startAppearanceCards,
    startWatchingCards,
    startNetworkCards,
    startDataCards,
    startAboutCards,
    startHelpCards,
    startDangerCards,
    () => void import("./receiver-card").then((m) => m.startReceiverCard()),
    () => void import("./play-on-tv-card").then((m) => m.startPlayOnTvCard()),
  ];
  for (const step of steps) {
    try {
      step();
    } catch (e) {
      console.error("[settings] a card failed to start:", e);
    }
  }
}

function whenParsed(fn: () => void): void {
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", fn, { once: true });
  else fn();
}

export function startSettingsPage(): void {
  startCardsController();
  startSettingsNav();
  whenParsed(startSettingsMotion);
  whenParsed(startSettingsSearch);
}
