// The cast picker panel with an in-memory source: batches, groups, search, back, activation.
import { afterEach, describe, expect, it, vi } from "vitest";
import { mountCastPickerPanel, type CastPickerGroup, type CastPickerItem, type CastPickerSource } from "../../lib/cast/tv-cast-picker-panel";

const labels = {
  heading: "Channels",
  searchPlaceholder: "Search channels",
  results: "Results",
  backToGroups: "Back to groups",
  loading: "Loading channels…",
  empty: "No channels in this playlist.",
  noMatch: "No channels match.",
  failed: "Couldn't load the channel list.",
  tuneFailed: "Couldn't switch to that channel.",
};
const items = (n: number, prefix = "c"): CastPickerItem[] => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i + 1}`, title: `Channel <${i + 1}>` }));

function source(groups: CastPickerGroup[] | Error, over: Partial<CastPickerSource> = {}): CastPickerSource & { calls: Array<[string, string[]]> } {
  const calls: Array<[string, string[]]> = [];
  return {
    labels,
    calls,
    load: () => (groups instanceof Error ? Promise.reject(groups) : Promise.resolve(groups)),
    search: (q) => (groups instanceof Error ? [] : groups.flatMap((g) => g.items)).filter((i) => i.title.includes(q)),
    playingId: () => "c2",
    activate: async (item, ids) => {
      calls.push([item.id, ids]);
      return true;
    },
    ...over,
  };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
let box: HTMLElement;
function mount(src: CastPickerSource, extra: { onBack?: () => void; onTuneEnd?: (ok: boolean) => void } = {}) {
  box = document.createElement("div");
  document.body.append(box);
  return mountCastPickerPanel(box, { source: src, onBack: extra.onBack ?? (() => {}), onTuneEnd: extra.onTuneEnd });
}
const role = (r: string) => box.querySelector<HTMLElement>(`[data-role="${r}"]`)!;
const rows = () => [...box.querySelectorAll<HTMLButtonElement>(".channel-row")];
const groupButtons = () => [...box.querySelectorAll<HTMLButtonElement>("[data-group-key]")];
const loaded = () => vi.waitFor(() => expect(role("panel-status").textContent).not.toBe(labels.loading));

afterEach(() => {
  box?.remove();
  document.querySelectorAll("#_xt_toast_container").forEach((t) => t.remove());
});

describe("cast picker panel", () => {
  it("a single group opens at once in batches of 40; focusing the 40th row renders the next 40; Back there leaves", async () => {
    const onBack = vi.fn();
    mount(source([{ key: "s1", label: "Season 1", items: items(250) }]), { onBack });
    expect(role("panel-status").textContent).toBe(labels.loading);
    await vi.waitFor(() => expect(rows()).toHaveLength(40));
    expect(role("panel-heading").textContent).toBe("Season 1");
    expect(role("panel-count").textContent).toBe("250");
    expect(rows()[0]!.textContent).toBe("Channel <1>");
    expect(rows()[1]!.dataset.nowPlaying).toBe("true");
    expect(role("panel-sentinel")).not.toBeNull();
    rows()[39]!.focus();
    expect(rows()).toHaveLength(80);
    for (let i = 0; i < 5; i++) rows().at(-1)!.focus();
    expect(rows()).toHaveLength(250);
    expect(box.querySelector('[data-role="panel-sentinel"]')).toBeNull();
    expect(role("panel-back").getAttribute("aria-label")).toBe("Back to groups");
    role("panel-back").click();
    expect(onBack).toHaveBeenCalledOnce();
  });

  it("groups first; a query is cleared before going back to the groups, and the groups leave the panel", async () => {
    const onBack = vi.fn();
    const panel = mount(
      source([
        { key: "__all__", label: "All <b>", items: items(3) },
        { key: "News", label: "News", items: items(1) },
      ]),
      { onBack },
    );
    await vi.waitFor(() => expect(groupButtons()).toHaveLength(2));
    expect(groupButtons()[0]!.textContent).toContain("All <b>");
    expect(groupButtons()[0]!.querySelector("b")).toBeNull();
    expect(role("panel-back").getAttribute("aria-label")).toBe("Back to controls");
    groupButtons()[0]!.click();
    expect(rows().map((r) => r.dataset.itemId)).toEqual(["c1", "c2", "c3"]);
    expect(document.activeElement).toBe(rows()[0]);
    const search = role("panel-search") as HTMLInputElement;
    search.value = "<3>";
    search.dispatchEvent(new Event("input"));
    await vi.waitFor(() => expect(role("panel-heading").textContent).toBe("Results"));
    expect(rows().map((r) => r.dataset.itemId)).toEqual(["c3"]);
    search.value = "none";
    search.dispatchEvent(new Event("input"));
    await vi.waitFor(() => expect(role("panel-status").textContent).toBe(labels.noMatch));
    expect(panel.goBack()).toBe(true);
    expect(search.value).toBe("");
    expect(role("panel-heading").textContent).toBe("All <b>");
    expect(panel.goBack()).toBe(true);
    expect(groupButtons()).toHaveLength(2);
    expect(panel.goBack()).toBe(false);
    role("panel-back").click();
    expect(onBack).toHaveBeenCalledOnce();
  });

  it("a second choice while one tunes does nothing; a failed tune toasts and reports false", async () => {
    let release: (ok: boolean) => void = () => {};
    const src = source([{ key: "g", label: "G", items: items(3) }]);
    src.activate = (item, ids) => {
      src.calls.push([item.id, ids]);
      return new Promise((r) => (release = r));
    };
    const ends: boolean[] = [];
    mount(src, { onTuneEnd: (ok) => ends.push(ok) });
    await vi.waitFor(() => expect(rows()).toHaveLength(3));
    rows()[2]!.click();
    rows()[0]!.click();
    expect(src.calls).toEqual([["c3", ["c1", "c2", "c3"]]]);
    release(false);
    await vi.waitFor(() => expect(ends).toEqual([false]));
    await vi.waitFor(() => expect(document.body.textContent).toContain(labels.tuneFailed));
    rows()[0]!.click();
    release(true);
    await vi.waitFor(() => expect(ends).toEqual([false, true]));
    expect(src.calls.map((c) => c[0])).toEqual(["c3", "c1"]);
  });

  it.each([
    ["a failed load", new Error("boom"), labels.failed],
    ["no groups", [], labels.empty],
  ])("%s shows its status", async (_n, groups, status) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    mount(source(groups as CastPickerGroup[] | Error));
    await loaded();
    expect(role("panel-status").textContent).toBe(status);
    expect(role("panel-status").hidden).toBe(false);
  });

  it("without a search the search row hides; destroy during the load leaves the container empty", async () => {
    let finish: (g: CastPickerGroup[]) => void = () => {};
    const panel = mount(source([], { search: undefined, load: () => new Promise((r) => (finish = r)) }));
    expect(role("panel-search-row").hidden).toBe(true);
    panel.destroy();
    finish([{ key: "g", label: "G", items: items(2) }]);
    await sleep(10);
    expect(box.childElementCount).toBe(0);
  });

  it("a logo that fails to load is removed; a row without a logo member has no logo cell", async () => {
    mount(source([{ key: "g", label: "G", items: [{ id: "a", title: "A", logoUrl: "http://127.0.0.1:9/missing.png" }, { id: "b", title: "B" }] }]));
    await vi.waitFor(() => expect(rows()).toHaveLength(2));
    const img = rows()[0]!.querySelector("img")!;
    expect(img.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(img.loading).toBe("lazy");
    img.dispatchEvent(new Event("error"));
    expect(rows()[0]!.querySelector("img")).toBeNull();
    expect(rows()[0]!.querySelector(".xt-cpp-logo")).not.toBeNull();
    expect(rows()[1]!.querySelector(".xt-cpp-logo")).toBeNull();
  });
});
