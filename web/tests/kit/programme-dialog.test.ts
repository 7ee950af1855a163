import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { descriptionHtml, formatProgrammeLength, openProgrammeDialog } from "../../lib/kit/programme-dialog";

const MIN = 60_000;
const dialog = () => document.getElementById("programme-dialog") as HTMLDialogElement;
const role = (r: string) => dialog().querySelector<HTMLElement>(`[data-role="${r}"]`)!;
const shown = () => ["watch", "watch-from-start", "catchup"].filter((r) => !role(r).hidden);
const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

beforeEach(() => {
  document.body.innerHTML = "";
});
afterEach(() => {
  if (dialog()?.open) dialog().close();
});

describe("programme dialog", () => {
  it.each([
    [90, "1h 30m"],
    [60, "1h"],
    [120, "2h"],
    [45, "45m"],
    [1 / 3, ""],
    [-5, ""],
  ])("a programme of %d minutes has the length %j", (minutes, want) => expect(formatProgrammeLength(0, minutes * MIN)).toBe(want));

  it("description: runs of line breaks make paragraphs, markup is text, none gives the muted line", () => {
    expect(descriptionHtml("One\n\n\n\nTwo <b>bold</b>")).toBe('<p dir="auto">One</p><p dir="auto">Two &lt;b&gt;bold&lt;/b&gt;</p>');
    expect(descriptionHtml("")).toContain('class="muted"');
  });

  it.each([
    ["live with only a channel id", { start: -10, stop: 10, channelId: "7" }, ["watch"]],
    ["live with every callback", { start: -10, stop: 10, onWatch: () => {}, onWatchFromStart: () => {}, onCatchup: () => {} }, ["watch", "watch-from-start"]],
    ["ended without replay", { start: -30, stop: -10, channelId: "7" }, []],
    ["ended with replay", { start: -30, stop: -10, onCatchup: () => {} }, ["catchup"]],
    ["upcoming", { start: 10, stop: 30, channelId: "7", onWatch: () => {} }, []],
  ])("%s", async (_n, o, want) => {
    const now = Date.now();
    openProgrammeDialog({ title: "T", ...o, start: now + o.start * MIN, stop: now + o.stop * MIN });
    expect(dialog().open).toBe(true);
    expect(shown()).toEqual(want);
    expect(role("footer").hidden).toBe(want.length === 0);
    await frame();
    expect(document.activeElement).toBe(want.length ? role(want[0]!) : role("close"));
  });

  it("meta and time lines; reopening replaces the content and keeps it open; an action closes first", () => {
    const now = Date.now();
    openProgrammeDialog({ title: "", start: now - 10 * MIN, stop: now + 80 * MIN, channelName: "Das Erste", desc: "<script>x</script>" });
    expect(role("meta").textContent).toBe("Das Erste · Live now");
    expect(role("title").textContent).toBe("Untitled");
    expect(role("time").textContent).toMatch(/ · 1h 30m$/);
    expect(role("desc").querySelector("script")).toBeNull();
    const onCatchup = vi.fn(() => expect(dialog().open).toBe(false));
    openProgrammeDialog({ title: "Later", start: now - 60 * MIN, stop: now - 60 * MIN + 20_000, onCatchup });
    expect(dialog().open).toBe(true);
    expect(document.querySelectorAll("#programme-dialog")).toHaveLength(1);
    expect(role("title").textContent).toBe("Later");
    expect(role("time").textContent).not.toContain("·");
    expect(role("meta").textContent!.split(" · ")).toHaveLength(2);
    role("catchup").click();
    expect(onCatchup).toHaveBeenCalledOnce();
  });

  it("a language change refills the open dialog", async () => {
    const now = Date.now();
    openProgrammeDialog({ title: "T", start: now + MIN, stop: now + 2 * MIN });
    role("meta").textContent = "stale";
    document.dispatchEvent(new CustomEvent("xt:locale-changed"));
    expect(role("meta").textContent).toContain("Upcoming");
  });
});
