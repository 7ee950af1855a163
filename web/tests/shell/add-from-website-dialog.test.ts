import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { scriptedHost, type ScriptedHost } from "../support/scripted-host";

type Dialog = typeof import("../../lib/shell/add-from-website-dialog");

let host: ScriptedHost;
let m: Dialog;
const probeAnswers = new Map<string, { status: number; contentType: string | null; body: string }>();

beforeEach(async () => {
  document.body.innerHTML = "";
  probeAnswers.clear();
  host = scriptedHost();
  host.answer = (cmd, args) => {
    if (cmd === "probe_manifest") {
      const a = probeAnswers.get(String(args.url));
      if (!a) throw "TIMEOUT:deadline exceeded";
      return a;
    }
    return null;
  };
  host.install();
  vi.resetModules();
  m = await import("../../lib/shell/add-from-website-dialog");
});

afterEach(() => {
  document.querySelector<HTMLDialogElement>("dialog[open]")?.close();
  delete (window as { __XT_HOST__?: unknown }).__XT_HOST__;
});

const tick = async (n = 8) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setTimeout(r, 0));
};
const dlg = () => document.getElementById("add-from-website-dialog") as HTMLDialogElement;
const q = <T extends HTMLElement = HTMLElement>(sel: string) => dlg().querySelector<T>(sel);
const click = (sel: string) => q(sel)!.click();

async function sniff(url: string, events: Array<[string, unknown]>) {
  const closed = m.openAddFromWebsiteDialog();
  q<HTMLInputElement>("#add-from-website-dialog-url")!.value = url;
  click('[data-role="start"]');
  await tick();
  for (const [name, payload] of events) host.emit(name, payload);
  host.emit("xt:sniff-done", { favicon: "https://site.example/icon.png" });
  await tick();
  return { closed };
}

const probed = () => host.calls.filter((c) => c.cmd === "probe_manifest").map((c) => c.args.url);

describe("the page-side host check", () => {
  it.each([
    ["https://cdn.example/a.m3u8", true],
    ["http://203.0.113.10/a.m3u8", true],
    ["https://[2001:db8::1]/a.m3u8", true],
    ["https://[64:ff9b::808:808]/a", true],
    ["https://[fec0::1]/a", true],
    ["https://192.168.1.4/a.m3u8", false],
    ["http://10.0.0.5/a", false],
    ["http://0x7f.1/a", false],
    ["http://0177.0.0.1/a", false],
    ["http://127.1/a", false],
    ["http://2130706433/a", false],
    ["http://100.127.255.255/a", false],
    ["http://100.128.0.0/a", true],
    ["http://172.31.0.1/a", false],
    ["http://172.32.0.1/a", true],
    ["http://198.19.255.255/a", false],
    ["http://169.254.169.254/a", false],
    ["http://tv.local/a", false],
    ["http://tv.local./a", false],
    ["http://a.localhost/a", false],
    ["http://localhost/a", false],
    ["http://[::1]/a", false],
    ["http://[::]/a", false],
    ["http://[fe80::1]/a", false],
    ["http://[fd00::1]/a", false],
    ["http://[ff02::1]/a", false],
    ["http://[::ffff:10.1.2.3]/a", false],
    ["http://[64:ff9b::a01:203]/a", false],
    ["http://[::a01:203]/a", false],
    ["ftp://cdn.example/a", false],
    ["not a url", false],
  ])("%s → %s", (url, want) => {
    expect(m.isPublicProbeUrl(url)).toBe(want);
  });

  it("shortens in the middle", () => {
    expect(m.shortenMiddle("abcdefghij", 44)).toBe("abcdefghij");
    const long = "x".repeat(30) + "y".repeat(30);
    const short = m.shortenMiddle(long, 44);
    expect(Array.from(short)).toHaveLength(44);
    expect(short.startsWith("x".repeat(22) + "…")).toBe(true);
    expect(short.endsWith("y".repeat(21))).toBe(true);
    expect(m.candidateShortName("https://cdn.example/live/ch1/index.m3u8")).toBe("ch1/index.m3u8");
    expect(m.candidateShortName("https://cdn.example/a.m3u8")).toBe("a.m3u8");
    expect(m.candidateShortName("https://cdn.example/")).toBe("cdn.example");
  });
});

describe("openAddFromWebsiteDialog", () => {
  it("refuses an empty address and sniffs a bare one over https", async () => {
    const closed = m.openAddFromWebsiteDialog();
    click('[data-role="start"]');
    expect(q('[data-role="error"]')!.textContent).toBe("Enter a valid page URL.");
    q<HTMLInputElement>("#add-from-website-dialog-url")!.value = "  site.example/watch ";
    click('[data-role="start"]');
    await tick();
    expect(host.calls.find((c) => c.cmd === "sniff_page")!.args.url).toBe("https://site.example/watch");
    expect(q('[data-role="progress"]')!.dataset.stage).toBe("loading");
    // A second opening while one is open shows nothing more.
    await m.openAddFromWebsiteDialog();
    expect(document.querySelectorAll("dialog")).toHaveLength(1);
    // Closing while loading stops the native sniff and drops its answer.
    click('[data-role="cancel"]');
    await closed;
    expect(host.count("cancel_sniff")).toBeGreaterThanOrEqual(1);
    host.emit("xt:sniff-candidate", { url: "https://cdn.example/late.m3u8" });
    expect(dlg().open).toBe(false);
  });

  it("shows the DRM message for a page that found nothing but asked for a key system", async () => {
    await sniff("https://site.example/", [["xt:sniff-drm", null]]);
    expect(q('[data-role="failure"]')!.dataset.reason).toBe("drm");
    expect(q('[data-role="failure"]')!.textContent).toBe("That stream is DRM-protected and can't be extracted.");
    // Back goes to the address again.
    click('[data-role="back"]');
    expect(q<HTMLInputElement>("#add-from-website-dialog-url")!.value).toBe("https://site.example/");
  });

  it("shows the candidates when a page found streams and asked for DRM", async () => {
    await sniff("https://site.example/", [
      ["xt:sniff-drm", null],
      ["xt:sniff-candidate", { url: "https://cdn.example/v.mpd" }],
    ]);
    expect(dlg().querySelectorAll(".xt-afw__row")).toHaveLength(1);
    expect(q('[data-kind="dash"]')!.textContent).toBe("DASH");
  });

  it("shows the empty and launch texts", async () => {
    await sniff("https://site.example/", []);
    expect(q('[data-role="failure"]')!.dataset.reason).toBe("empty");
    click('[data-role="cancel"]');
    host.answer = (cmd) => {
      if (cmd === "sniff_page") throw "OTHER:the main loop did not answer";
      return null;
    };
    const closed = m.openAddFromWebsiteDialog();
    q<HTMLInputElement>("#add-from-website-dialog-url")!.value = "https://site.example/";
    click('[data-role="start"]');
    await tick();
    expect(q('[data-role="failure"]')!.dataset.reason).toBe("launch");
    click('[data-role="cancel"]');
    await closed;
  });

  it("probes three HLS candidates on public hosts, then on demand", async () => {
    const urls = [1, 2, 3, 4, 5].map((n) => `https://cdn.example/s${n}/index.m3u8`);
    await sniff("https://site.example/", [
      ...urls.map((url): [string, unknown] => ["xt:sniff-candidate", { url, userAgent: "UA", referer: "https://site.example/" }]),
      ["xt:sniff-candidate", { url: "http://192.168.1.4/lan.m3u8" }],
      ["xt:sniff-candidate", { url: "http://tv.local/x.m3u8" }],
      ["xt:sniff-candidate", { url: "http://[fe80::1]/x.m3u8" }],
    ]);
    expect(probed()).toEqual(urls.slice(0, 3));
    expect(host.calls.find((c) => c.cmd === "probe_manifest")!.args).toEqual({
      url: urls[0],
      userAgent: "UA",
      referer: "https://site.example/",
      timeoutMs: 4000,
      maxBytes: 2097152,
    });
    const row = (i: number) => dlg().querySelectorAll<HTMLElement>(".xt-afw__row")[i]!;
    row(3).dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    await tick();
    expect(probed()).toEqual(urls.slice(0, 4));
    // A failed probe is not retried; local hosts are never probed.
    for (const i of [0, 5, 6, 7]) row(i).dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    q<HTMLElement>('[data-role="pick"][data-index="6"]')!.focus();
    await tick();
    expect(probed()).toEqual(urls.slice(0, 4));
    expect(q('[data-role="quality"]')).toBeNull();
  });

  it("labels a master and its siblings, query-less matches included", async () => {
    const master = "https://cdn.example/live/master.m3u8";
    probeAnswers.set(master, {
      status: 200,
      contentType: "application/vnd.apple.mpegurl",
      body: [
        "#EXTM3U",
        '#EXT-X-MEDIA:TYPE=AUDIO,LANGUAGE="de",NAME="Deutsch",URI="audio/de.m3u8"',
        '#EXT-X-MEDIA:TYPE=AUDIO,LANGUAGE="und",NAME="Commentary",URI="audio/c.m3u8"',
        "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720",
        "720/index.m3u8",
        "#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080",
        "1080/index.m3u8",
      ].join("\n"),
    });
    probeAnswers.set("https://cdn.example/live/720/index.m3u8?token=abc", { status: 200, contentType: "text/plain", body: "#EXTM3U\n#EXTINF:4,\ns.ts\n" });
    await sniff("https://site.example/", [
      ["xt:sniff-candidate", { url: "https://cdn.example/live/720/index.m3u8?token=abc" }],
      ["xt:sniff-candidate", { url: master }],
      ["xt:sniff-candidate", { url: "https://cdn.example/live/audio/de.m3u8" }],
      ["xt:sniff-candidate", { url: "https://cdn.example/live/audio/c.m3u8" }],
    ]);
    await tick();
    const chips = () => [...dlg().querySelectorAll(".xt-afw__row")].map((r) => r.querySelector('[data-role="quality"]')?.textContent ?? null);
    const names = [...dlg().querySelectorAll(".xt-afw__name")].map((n) => n.textContent);
    expect(names[0]).toBe("live/master.m3u8");
    const byName = (name: string) => chips()[names.indexOf(name)];
    expect(byName("live/master.m3u8")).toBe("1080p · 6.0 Mbps");
    expect(byName("720/index.m3u8")).toBe("Video · 720p · 2.5 Mbps");
    expect(byName("audio/de.m3u8")).toBe("Audio · DE");
    expect(byName("audio/c.m3u8")).toBe("Audio · Commentary");
    expect(dlg().querySelectorAll('[data-role="master"]')).toHaveLength(1);
  });

  it("adds the selected streams to a custom playlist in list order", async () => {
    const add = await import("../../lib/shell/add-to-custom-dialog");
    const many = vi.spyOn(add, "addManyToCustomPlaylist").mockResolvedValue(true);
    const { closed } = await sniff("https://site.example/", [
      ["xt:sniff-candidate", { url: "https://cdn.example/a/one.m3u8", userAgent: "UA", referer: "R" }],
      ["xt:sniff-candidate", { url: "https://cdn.example/b/two.mpd" }],
    ]);
    expect(q<HTMLButtonElement>('[data-role="add-selected"]')!.hidden).toBe(true);
    click('[data-role="select"][data-index="1"]');
    click('[data-role="select"][data-index="0"]');
    expect(q<HTMLButtonElement>('[data-role="add-selected"]')!.textContent).toBe("Add 2 to custom playlist");
    click('[data-role="add-selected"]');
    await closed;
    expect(many).toHaveBeenCalledWith([
      {
        source: { kind: "direct", url: "https://cdn.example/a/one.m3u8", userAgent: "UA", referer: "R", manifestType: null, drmScheme: null, licenseKey: null },
        init: { name: "a/one.m3u8", logo: "https://site.example/icon.png" },
      },
      {
        source: { kind: "direct", url: "https://cdn.example/b/two.mpd", userAgent: null, referer: null, manifestType: "mpd", drmScheme: null, licenseKey: null },
        init: { name: "b/two.mpd", logo: "https://site.example/icon.png" },
      },
    ]);
  });

  it("keeps the selection and its count when the list is shown again", async () => {
    await sniff("https://site.example/", [
      ["xt:sniff-candidate", { url: "https://cdn.example/a/one.m3u8" }],
      ["xt:sniff-candidate", { url: "https://cdn.example/b/two.mpd" }],
    ]);
    click('[data-role="select"][data-index="1"]');
    click('[data-role="pick"][data-index="0"]');
    click('[data-role="back"]');
    const add = q<HTMLButtonElement>('[data-role="add-selected"]')!;
    expect([add.hidden, add.textContent]).toEqual([false, "Add 1 to custom playlist"]);
    expect(q<HTMLInputElement>('[data-role="select"][data-index="1"]')!.checked).toBe(true);
  });

  it("saves one stream as a playlist under the typed name or the host", async () => {
    const sniffer = await import("../../lib/data/stream-sniffer");
    const save = vi.spyOn(sniffer, "saveSniffedStream").mockResolvedValue({ _id: "x" } as never);
    const { closed } = await sniff("https://site.example/watch", [["xt:sniff-candidate", { url: "https://cdn.example/a/one.m3u8" }]]);
    click('[data-role="pick"]');
    expect(q<HTMLInputElement>("#add-from-website-dialog-name")!.value).toBe("cdn.example");
    expect(q<HTMLImageElement>('[data-role="logo"]')!.alt).toBe("Site icon");
    q<HTMLInputElement>("#add-from-website-dialog-name")!.value = "  ";
    click('[data-role="save"]');
    await closed;
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ url: "https://cdn.example/a/one.m3u8" }), {
      title: "cdn.example",
      sourcePageUrl: "https://site.example/watch",
      favicon: "https://site.example/icon.png",
    });
  });

  it("escapes what the page reported", async () => {
    await sniff("https://site.example/", [["xt:sniff-candidate", { url: 'https://cdn.example/"><img src=x onerror=alert(1)>.m3u8' }]]);
    expect(dlg().querySelector("img[src=x]")).toBeNull();
    expect(q(".xt-afw__name")!.textContent).toContain("<img");
  });
});
