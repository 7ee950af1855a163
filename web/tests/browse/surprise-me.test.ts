import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { bucketOf, createSurpriseMe, pickSurprise, readSurpriseOptions, SURPRISE_DIALOG_ID, yearOf } from "../../lib/browse/surprise-me";
import { ensureLoaded, setProgress } from "../../lib/data/preferences";

beforeEach(async () => {
  await ensureLoaded();
  localStorage.clear();
  document.body.replaceChildren();
});

describe("surprise picks", () => {
  it.each([
    ["1999", 1999, "1990s"],
    ["released 2021-05", 2021, "2020s"],
    ["1899", null, null],
    ["", null, null],
    ["abc", null, null],
    ["1975", 1975, "older"],
    [2012, 2012, "2010s"],
  ])("year %j → %j in %j", (text, year, bucket) => {
    expect(yearOf(text)).toBe(year);
    expect(bucketOf(text)).toBe(bucket);
  });

  it("drops titles outside the bucket, without a year, and watched ones", () => {
    const pool = [{ id: 1, year: "1995" }, { id: 2, year: "" }, { id: 3, year: "1991" }];
    const got = pickSurprise(pool, { yearBucket: "1990s", unwatchedOnly: true }, [], (e) => e.id === 1, () => 0);
    expect(got?.id).toBe(3);
    expect(pickSurprise([{ id: 2, year: "" }], { yearBucket: "1990s", unwatchedOnly: false }, [], () => false)).toBeNull();
  });

  it("three titles: three rolls give three different ones, then all three again", () => {
    const pool = [{ id: 1 }, { id: 2 }, { id: 3 }];
    const recent: string[] = [];
    const seen = new Set<number>();
    for (let i = 0; i < 3; i++) {
      const p = pickSurprise(pool, { yearBucket: null, unwatchedOnly: false }, recent, () => false, () => 0.99)!;
      seen.add(p.id);
      recent.push(String(p.id));
    }
    expect(seen.size).toBe(3);
    expect(pickSurprise(pool, { yearBucket: null, unwatchedOnly: false }, recent, () => false, () => 0)?.id).toBe(1);
  });

  it("reads stored options and ignores a bad bucket", () => {
    localStorage.setItem("xt_surprise:vod:p1", JSON.stringify({ yearBucket: 7, unwatchedOnly: true }));
    expect(readSurpriseOptions("vod", "p1")).toEqual({ yearBucket: null, unwatchedOnly: true });
    localStorage.setItem("xt_surprise:vod:p1", "{bad");
    expect(readSurpriseOptions("vod", "p1")).toEqual({ yearBucket: null, unwatchedOnly: false });
    expect(readSurpriseOptions("vod", "")).toEqual({ yearBucket: null, unwatchedOnly: false });
  });
});

describe("surprise dialog", () => {
  const mount = (kind: "vod" | "series", pool: Array<{ id: number; name: string; year?: string; logo?: string | null }>) => {
    const b = document.createElement("button");
    b.id = "trigger";
    document.body.append(b);
    return createSurpriseMe({ kind, triggerId: "trigger", getPool: () => pool, getPlaylistId: () => "p1" });
  };

  it("shows the pick as text, the play button only for films, no year select without years", () => {
    const s = mount("vod", [{ id: 5, name: "<img src=x onerror=alert(1)>", year: "" }]);
    s.open();
    const d = document.getElementById(SURPRISE_DIALOG_ID)!;
    expect(d.querySelector(".surprise-dialog__name")!.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(d.querySelector("img[src=x]")).toBeNull();
    expect(d.querySelector("[data-role=play]")).not.toBeNull();
    expect(d.querySelector("[data-role=year]")).toBeNull();
    expect(d.querySelector("[data-role=unwatched]")).not.toBeNull();
    s.destroy();
    document.getElementById(SURPRISE_DIALOG_ID)?.remove();
    const t = mount("series", [{ id: 6, name: "Show", year: "2011" }]);
    t.open();
    expect(document.querySelector(`#${SURPRISE_DIALOG_ID} [data-role=play]`)).toBeNull();
    expect(document.querySelector(`#${SURPRISE_DIALOG_ID} [data-role=year]`)?.textContent).toBe("Any2010s");
    t.destroy();
  });

  it("a stored bucket no title has shows the empty text; an empty pool the catalogue text", () => {
    localStorage.setItem("xt_surprise:vod:p1", JSON.stringify({ yearBucket: "1990s", unwatchedOnly: false }));
    const s = mount("vod", [{ id: 1, name: "A", year: "" }]);
    s.open();
    expect(document.querySelector(`#${SURPRISE_DIALOG_ID} [data-role=result]`)!.textContent).toMatch(/^Nothing matches/);
    s.destroy();
    document.getElementById(SURPRISE_DIALOG_ID)?.remove();
    const e = mount("vod", []);
    e.open();
    expect(document.querySelector(`#${SURPRISE_DIALOG_ID} [data-role=result]`)!.textContent).toBe("Nothing to pick from yet.");
    expect(document.querySelector(`#${SURPRISE_DIALOG_ID} [data-role=unwatched]`)).toBeNull();
    e.destroy();
  });

  it("unwatched only never picks a film with 5 % progress", () => {
    setProgress("p1", "vod", 1, 5, 100);
    localStorage.setItem("xt_surprise:vod:p1", JSON.stringify({ yearBucket: null, unwatchedOnly: true }));
    const s = mount("vod", [{ id: 1, name: "Started" }, { id: 2, name: "Fresh" }]);
    for (let i = 0; i < 6; i++) {
      s.open();
      expect(document.querySelector(`#${SURPRISE_DIALOG_ID} .surprise-dialog__name`)!.textContent).toBe("Fresh");
    }
    s.destroy();
    document.getElementById(SURPRISE_DIALOG_ID)?.remove();
  });

  it("r on the page opens it, r in an input types", () => {
    const s = mount("vod", [{ id: 1, name: "A" }]);
    const input = document.createElement("input");
    document.body.append(input);
    const typed = new KeyboardEvent("keydown", { key: "r", bubbles: true, cancelable: true });
    input.dispatchEvent(typed);
    expect(typed.defaultPrevented).toBe(false);
    const key = new KeyboardEvent("keydown", { key: "r", bubbles: true, cancelable: true });
    document.body.dispatchEvent(key);
    expect(key.defaultPrevented).toBe(true);
    expect(document.getElementById(SURPRISE_DIALOG_ID)).not.toBeNull();
    s.destroy();
    document.getElementById(SURPRISE_DIALOG_ID)?.remove();
  });
});
