// The detail page's player extras: start-failure toasts, the inline trailer,
// the Play on TV button over a stand-in cast sender, the subtitle-delay control.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { scriptedHost } from "../support/scripted-host";
import type { CastSender } from "../../lib/player/vod-mount/extras";

let opened: string[];
let X: typeof import("../../lib/player/vod-mount/extras");
let youtubeVideoId: typeof import("../../lib/detail/detail-chrome").youtubeVideoId;

// The host is there before the modules load: they decide once whether they run in it.
beforeAll(async () => {
  scriptedHost().install();
  X = await import("../../lib/player/vod-mount/extras");
  ({ youtubeVideoId } = await import("../../lib/detail/detail-chrome"));
  // Loading the modules on a busy machine can outlast the default hook time.
}, 60000);

beforeEach(() => {
  const host = scriptedHost();
  host.answer = (cmd, args) => {
    if (cmd === "plugin:opener|open_url") opened.push(String(args.url));
    return null;
  };
  host.install();
  opened = [];
  document.body.innerHTML = "";
  localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  // Nothing here may open a browser window (it would fetch the address).
  vi.spyOn(window, "open").mockImplementation(() => {
    throw new Error("window.open called");
  });
  // The opener plugin is a "plugin:" command the scripted host answers itself; record it here.
  const inner = window.__XT_HOST__!.invoke;
  window.__XT_HOST__!.invoke = (cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd === "plugin:opener|open_url") {
      opened.push(String(args.url));
      return Promise.resolve(null);
    }
    return inner(cmd, args);
  };
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const toastTexts = () => [...document.querySelectorAll(".xt-toast")].map((t) => t.textContent?.trim());
const flush = async (n = 8) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};

describe("start-failure toasts", () => {
  it("titles, hints and the callback after each", () => {
    const after = vi.fn();
    const t = X.createVodErrorToasts(after);
    t.showContainerUnsupportedToast("mkv");
    t.showAudioUnsupportedToast("dts");
    t.showSourceUnavailableToast();
    expect(after).toHaveBeenCalledTimes(3);
    const texts = toastTexts();
    expect(texts[0]).toContain("The built-in player can't play MKV files on this platform.");
    // No external player is set up in a test page.
    expect(texts[0]).toContain("Set a default external player in Settings under Playback to play AVI files.");
    expect(texts[1]).toContain("can't decode DTS audio");
    expect(texts[2]).toContain("The provider isn't serving this file right now");
  });
});

describe("youtubeVideoId", () => {
  const cases: Array<[string, string]> = [
    ["dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=4", "dQw4w9WgXcQ"],
    ["https://youtu.be/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://m.youtube.com/shorts/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://www.youtube.com/v/dQw4w9WgXcQ", "dQw4w9WgXcQ"],
    ["https://vimeo.com/watch?v=dQw4w9WgXcQ", ""],
    ["https://www.youtube.com/watch?v=short", ""],
    ["javascript:alert(1)//dQw4w9WgXcQ", ""],
    ["", ""],
  ];
  it("reads ids from the site's address forms only", () => {
    for (const [input, id] of cases) expect([input, youtubeVideoId(input)]).toEqual([input, id]);
  });
});

function trailerPage() {
  document.body.innerHTML = `
    <button id="before">Trailer</button>
    <div id="poster"></div><div id="player" hidden></div>
    <div id="wrap" hidden><iframe id="frame"></iframe><button id="close">x</button><button id="ext">open</button></div>`;
  const $ = (id: string) => document.getElementById(id)!;
  const states: boolean[] = [];
  const player = X.createTrailerPlayer({
    wrapEl: $("wrap"),
    frameEl: $("frame") as HTMLIFrameElement,
    closeBtn: $("close"),
    externalBtn: $("ext"),
    posterEl: $("poster"),
    playerWrap: $("player"),
    onStateChange: (o) => void states.push(o),
  });
  return { player, $, states };
}

describe("trailer player", () => {
  it("opens inline for the video site, changes only the frame for a second trailer, and restores the hidden block", () => {
    X.setTrailerEmbedBase("http://127.0.0.1:7/");
    const { player, $, states } = trailerPage();
    $("before").focus();
    player.open("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "A film");
    expect($("frame").getAttribute("src")).toBe("http://127.0.0.1:7/embed/dQw4w9WgXcQ?autoplay=1&rel=0&enablejsapi=1");
    expect(($("frame") as HTMLIFrameElement).title).toBe("A film");
    expect([$("poster").hidden, $("player").hidden, $("wrap").hidden]).toEqual([true, true, false]);
    expect($("wrap").classList.contains("skel")).toBe(true);
    player.open("https://youtu.be/aaaaaaaaaaa", null);
    expect($("frame").getAttribute("src")).toContain("/embed/aaaaaaaaaaa?");
    expect(($("frame") as HTMLIFrameElement).title).toBe("Trailer");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(player.isOpen()).toBe(false);
    expect($("frame").hasAttribute("src")).toBe(false);
    expect([$("poster").hidden, $("wrap").hidden]).toEqual([false, true]);
    expect(document.activeElement).toBe($("before"));
    expect(states).toEqual([true, false]);
  });

  it("another site's trailer goes to the system browser; an onError message from the frame does too, others are ignored", async () => {
    X.setTrailerEmbedBase("http://127.0.0.1:7");
    const { player, $ } = trailerPage();
    player.open("http://127.0.0.1:9/trailer/123", "x");
    await flush();
    expect(opened).toEqual(["http://127.0.0.1:9/trailer/123"]);
    expect(player.isOpen()).toBe(false);
    player.open("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    const frame = $("frame") as HTMLIFrameElement;
    const send = (data: unknown, source: unknown) => window.dispatchEvent(new MessageEvent("message", { data, source: source as Window }));
    send(JSON.stringify({ event: "onError" }), window);
    send("not json", frame.contentWindow);
    send(JSON.stringify(["onError"]), frame.contentWindow);
    expect(player.isOpen()).toBe(true);
    send(JSON.stringify({ event: "onError", info: 150 }), frame.contentWindow);
    await flush();
    expect(player.isOpen()).toBe(false);
    expect(opened.at(-1)).toBe("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    expect(toastTexts().join()).toContain("Trailer can't be embedded here - opening in YouTube");
  });
});

describe("Play on TV", () => {
  function sender(): CastSender & { requests: unknown[] } {
    const requests: unknown[] = [];
    return {
      requests,
      isCastableSrc: (url) => /^https?:\/\//.test(url) && !/\/\/(127\.0\.0\.1|localhost)[:/]/.test(url),
      buildVodCastDescriptor: (o) => ({ v: 1, ...o }),
      playOnTv: async (o) => {
        requests.push({ request: o.buildDescriptor(), title: o.contentTitle, vod: o.vodContext });
        return false;
      },
    };
  }

  it("is shown in the host with a URL; a loopback URL still opens the picker, with no request", async () => {
    const s = sender();
    X.setCastSender(s);
    const button = document.createElement("button");
    document.body.append(button);
    let src: string | null = null;
    const stopLocal = vi.fn();
    const bound = X.bindPlayOnTvButton(button, { getSrc: () => src, getTitle: () => "Film", getResumeSeconds: () => 30, getCastContext: () => ({ vodContext: { id: 1 } }), beforeCast: stopLocal });
    expect(button.hidden).toBe(true);
    src = "http://192.0.2.10:8080/movie/1.mp4";
    bound.refresh();
    expect(button.hidden).toBe(false);
    button.click();
    await flush();
    src = "http://127.0.0.1:9/movie/1.mp4";
    button.click();
    await flush();
    expect(s.requests).toEqual([
      { request: { v: 1, src: "http://192.0.2.10:8080/movie/1.mp4", title: "Film", logo: undefined, resumeSeconds: 30, durationSeconds: undefined }, title: "Film", vod: { id: 1 } },
      { request: null, title: "Film", vod: { id: 1 } },
    ]);
    bound.dispose();
    expect(X.bindPlayOnTvButton(null, {}).refresh()).toBeUndefined();
  });
});

describe("subtitle delay", () => {
  it("formats offsets", () => {
    expect([0, 0.3, -1.2, -0.04, 2.25].map(X.formatSubtitleOffset)).toEqual(["+0.0s", "+0.3s", "-1.2s", "+0.0s", "+2.3s"]);
  });

  function control() {
    let offset: number | null = null;
    const button = document.createElement("button");
    document.body.append(button);
    const video = document.createElement("video");
    const c = X.createSubtitleDelayControl({
      dialogId: "xt-subdelay",
      button,
      nudge: (d) => (offset === null ? null : (offset = Math.round((offset + d) * 1000) / 1000)),
      getMediaElement: () => video,
    });
    return { c, button, showing: (on: boolean) => void (offset = on ? (offset ?? 0) : null), offset: () => offset };
  }
  const key = (k: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) => {
    const e = new KeyboardEvent("keydown", { key: k, ...init });
    Object.defineProperty(e, "target", { value: target });
    return e;
  };

  it("the button is hidden while no subtitle shows, and z then does nothing; two quick nudges leave one toast", () => {
    vi.useFakeTimers();
    const { c, button, showing, offset } = control();
    c.setup();
    expect(button.hidden).toBe(true);
    c.handleKeydown(key("z"));
    expect(offset()).toBeNull();
    showing(true);
    vi.advanceTimersByTime(5000);
    expect(button.hidden).toBe(false);
    c.handleKeydown(key("x"));
    c.handleKeydown(key("X"));
    expect(offset()).toBe(0.2);
    const live = [...document.querySelectorAll(".xt-toast:not(.is-leaving)")].map((t) => t.textContent);
    expect(live).toHaveLength(1);
    expect(live[0]).toContain("Subtitle delay +0.2s");
    // Held modifiers and editable targets are left alone.
    const input = document.createElement("input");
    for (const e of [key("z", { ctrlKey: true }), key("z", { altKey: true }), key("z", { metaKey: true }), key("z", {}, input)]) c.handleKeydown(e);
    expect(offset()).toBe(0.2);
    c.teardown();
  });

  it("the dialog nudges, resets and disables reset near zero", () => {
    const { c, button, showing, offset } = control();
    showing(true);
    c.setup();
    button.click();
    const d = document.getElementById("xt-subdelay") as HTMLDialogElement;
    expect(d.getAttribute("aria-labelledby")).toBe("xt-subdelay-title");
    const role = (r: string) => d.querySelector<HTMLButtonElement>(`[data-role="${r}"]`)!;
    expect(role("value").textContent).toBe("+0.0s");
    expect(role("reset").disabled).toBe(true);
    role("minus").click();
    role("minus").click();
    role("minus").click();
    expect(role("value").textContent).toBe("-0.3s");
    expect(role("reset").disabled).toBe(false);
    role("reset").click();
    expect(offset()).toBe(0);
    expect(role("reset").disabled).toBe(true);
    // Keys inside the open dialog are the dialog's.
    c.handleKeydown(key("z", {}, role("plus")));
    expect(offset()).toBe(0);
    c.teardown();
  });
});
