import { afterEach, describe, expect, it, vi } from "vitest";
import type { DownloadRecord } from "../../lib/data/downloads";
import view, { downloadActions, downloadStatusLine, downloadSubtitle, orderDownloads } from "../../lib/tv/tv-downloads";

const rec = (id: string, status: DownloadRecord["status"], extra: Partial<DownloadRecord> = {}): DownloadRecord => ({
  id,
  url: `http://127.0.0.1/${id}.mp4`,
  title: `Title ${id}`,
  path: `/tmp/${id}.mp4`,
  bytesDone: 0,
  bytesTotal: 0,
  status,
  startedAt: 0,
  error: "",
  source: null,
  ...extra,
});

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe("order and texts", () => {
  it("active by rank with list order kept, then finished newest first", () => {
    const list = [
      rec("d1", "done", { startedAt: 1 }),
      rec("e", "error"),
      rec("q1", "queued"),
      rec("d2", "done", { startedAt: 5 }),
      rec("dl", "downloading"),
      rec("q2", "queued"),
      rec("p", "paused"),
      rec("s", "stalled"),
    ];
    expect(orderDownloads(list).map((r) => r.id)).toEqual(["dl", "s", "q1", "q2", "p", "e", "d2", "d1"]);
  });

  it.each([
    [{ kind: "episode", seriesName: "Show", season: 1, episode: 2 }, "Show · S1E2"],
    [{ kind: "episode", seriesName: "Show" }, "Show"],
    [{ kind: "episode", season: 3 }, "S3"],
    [{ kind: "episode", episode: 4 }, "E4"],
    [{ kind: "vod", seriesName: "x" }, ""],
    [null, ""],
  ])("subtitle of %j is %j", (source, text) => {
    expect(downloadSubtitle({ source: source as DownloadRecord["source"] })).toBe(text);
  });

  it.each([
    [rec("a", "downloading", { bytesDone: 512, bytesTotal: 1024 }), 2048, "Downloading 50% · 2.0 KB/s"],
    [rec("a", "downloading", { bytesDone: 512, bytesTotal: 0 }), 0, "Downloading"],
    [rec("a", "done", { bytesTotal: 1572864 }), 0, "Done · 1.5 MB"],
    [rec("a", "done"), 0, "Done"],
    [rec("a", "error", { error: "HTTP 404" }), 0, "Error · HTTP 404"],
    [rec("a", "stalled"), 100, "Stalled"],
    [rec("a", "queued"), 0, "Queued"],
  ])("status line %#", (r, speed, text) => {
    expect(downloadStatusLine(r, speed)).toBe(text);
  });

  it.each([
    ["downloading", ["pause", "remove"]],
    ["queued", ["pause", "remove"]],
    ["paused", ["resume", "remove"]],
    ["stalled", ["resume", "remove"]],
    ["error", ["retry", "remove"]],
    ["done", ["remove"]],
  ])("actions of %s", (status, actions) => {
    expect(downloadActions(status)).toEqual(actions);
  });
});

describe("the view", () => {
  it("coalesces a burst of events into one render after 250 ms; a finished row moves down and gains its menu", async () => {
    localStorage.setItem("xt_downloads", JSON.stringify([]));
    const root = document.createElement("div");
    document.body.append(root);
    const unmount = view.mount(root, { view: "downloads", url: new URL("http://x/tv/downloads") });
    await vi.waitFor(() => expect(root.querySelector(".tv-downloads-count")!.textContent).toBe("0 downloads"));
    expect(root.querySelector<HTMLElement>(".tv-downloads-empty")!.hidden).toBe(false);
    vi.useFakeTimers();
    const send = (list: DownloadRecord[]) => document.dispatchEvent(new CustomEvent("xt:downloads-changed", { detail: list }));
    send([rec("a", "downloading", { bytesDone: 1, bytesTotal: 4 }), rec("b", "downloading", { bytesDone: 2, bytesTotal: 4 })]);
    send([rec("a", "downloading", { bytesDone: 2, bytesTotal: 4 }), rec("b", "downloading", { bytesDone: 3, bytesTotal: 4 })]);
    vi.advanceTimersByTime(200);
    expect(root.querySelectorAll("[data-id]")).toHaveLength(0);
    vi.advanceTimersByTime(60);
    expect([...root.querySelectorAll("[data-id]")].map((r) => r.getAttribute("data-id"))).toEqual(["a", "b"]);
    const rowA = root.querySelector("[data-id='a']");
    expect(root.querySelector("[data-id='a'] [data-role='status']")!.textContent).toBe("Downloading 50%");
    send([rec("a", "done", { bytesDone: 4, bytesTotal: 4, startedAt: 1 }), rec("b", "downloading", { bytesDone: 3, bytesTotal: 4 })]);
    vi.advanceTimersByTime(250);
    expect([...root.querySelectorAll("[data-id]")].map((r) => r.getAttribute("data-id"))).toEqual(["b", "a"]);
    expect(root.querySelector("[data-id='a']")).toBe(rowA);
    expect(root.querySelector("[data-id='a'] [data-focus-key='dl-menu:a']")).not.toBeNull();
    expect(root.querySelector("[data-id='b'] [data-focus-key^='dl-menu:']")).toBeNull();
    unmount();
    send([rec("c", "queued")]);
    vi.advanceTimersByTime(500);
    expect(root.children).toHaveLength(0);
  });
});
