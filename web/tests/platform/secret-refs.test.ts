import { describe, expect, it } from "vitest";
import { protectSecrets, protectSecretsInSlices, resetSecretsForTests, revealSecrets, revealSecretsInPlace } from "../../lib/platform/secret-refs";

const M = (i: number) => `\u0001xs:${i}\u0001`;

describe("revealing stored records", () => {
  it("gives back what was protected, for each credential position and around them", () => {
    resetSecretsForTests();
    const data = [
      { url: "http://h.example/live/alice/pw1/1.ts", name: "One" },
      { url: "HTTP://h.example:8080/LIVE/alice/pw1/2.m3u8?token=a&password=pw1#t", name: "Two" },
      { url: "http://alice:pw2@h.example/live/alice/pw1/3.ts?password=pw3", name: "Three" },
      { url: "http://h.example/alice/pw1/44", logo: "http://cdn.example/live/a/b/c.png" },
      { url: "http://h.example/alice/pw2/45#t", logo: "http://cdn.example/a/b/45.png" },
      { url: "http://h.example/alice/pw3/46.MKV?x=1", logo: "http://cdn.example/a/b/46.jpg?w=1" },
      { url: " http://h.example/timeshift/alice/pw1/60/2026-12-16:10-00/5.ts", catchup: null },
      { url: "http://h.example/live/alice/pw1/6.ts\nnext", password: "pw4" },
    ];
    const stored = protectSecrets("p", data);
    expect(JSON.stringify(stored)).not.toMatch(/pw[1-4]/);
    expect(revealSecrets("p", stored)).toEqual(data);
    // A record's own copy is revealed where it stands, with the same result.
    const copy = structuredClone(stored);
    expect(revealSecretsInPlace("p", copy)).toBe(copy);
    expect(copy).toEqual(data);
    expect(revealSecretsInPlace("p", { nested: { list: [[structuredClone(stored)[0]]] } })).toEqual({ nested: { list: [[data[0]]] } });
  });

  it("a long list marked a slice at a time equals one marked at once; a list with nothing to mark comes back as it is", async () => {
    const list = Array.from({ length: 23 }, (_, i) => (i % 4 === 0 ? { logo: `http://cdn.example/${i}.png` } : { url: `http://h.example/live/alice/pw${i % 3}/${i}.ts` }));
    resetSecretsForTests();
    const whole = protectSecrets("p", list);
    resetSecretsForTests();
    let pauses = 0;
    const sliced = await protectSecretsInSlices("p", list, 5, async () => void pauses++);
    expect(pauses).toBe(4);
    expect(sliced).toEqual(whole);
    expect(sliced[4]).toBe(list[4]);
    const plain = list.filter((r) => "logo" in r);
    expect(await protectSecretsInSlices("p", plain, 2, async () => {})).toBe(plain);
  });

  it("leaves markers that a playlist put outside credential positions as they are", () => {
    resetSecretsForTests();
    const stored = protectSecrets("p", [{ url: "http://h.example/live/alice/secret/1.ts" }]);
    expect(JSON.stringify(stored)).toContain(M(0).replace(/\u0001/g, "\\u0001"));
    const forged = [
      { name: `Channel ${M(0)}` },
      { url: `http://h.example/live/${M(0)}/x/1.ts` },
      { url: `http://h.example/live/alice/${M(0)}` },
      { url: `http://${M(0)}@h.example/live/alice/${M(0)}/1.ts` },
      { url: `http://h.example/live/alice/${M(0)}/1.ts?token=${M(0)}` },
      { url: `http://h.example/movie/alice/x${M(0)}/1.ts` },
      { password: `http://h.example/live/alice/${M(0)}/1.ts` },
    ];
    const inPlace = revealSecretsInPlace("p", structuredClone(forged));
    expect(revealSecrets("p", forged)).toEqual(inPlace);
    expect(inPlace).toEqual([
      { name: `Channel ${M(0)}` },
      { url: `http://h.example/live/${M(0)}/x/1.ts` },
      { url: `http://h.example/live/alice/${M(0)}` },
      { url: `http://${M(0)}@h.example/live/alice/secret/1.ts` },
      { url: `http://h.example/live/alice/secret/1.ts?token=${M(0)}` },
      { url: `http://h.example/movie/alice/x${M(0)}/1.ts` },
      { password: `http://h.example/live/alice/${M(0)}/1.ts` },
    ]);
  });
});
