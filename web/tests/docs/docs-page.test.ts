import { describe, expect, it } from "vitest";
import { sanitizePath, docsAccent, buildSrc, resolveTheme } from "../../lib/docs/docs-page";

describe("documentation frame address", () => {
  it.each([
    ["getting-started", "getting-started/"],
    ["guides/playlists/", "guides/playlists/"],
    ["../../etc/passwd", "etc/passwd/"],
    ["..%2F..%2Fname", "2F2Fname/"],
    ["//evil.example/x", "evilexample/x/"],
    ["", ""],
    [null, ""],
    ["a b<script>", "abscript/"],
  ])("p=%j is the path %j", (p, path) => {
    expect(sanitizePath(p)).toBe(path);
  });

  it.each<[string | null, boolean, string]>([
    [null, false, "dark"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
  ])("theme %j on a dark system %j is %s", (stored, dark, theme) => {
    expect(resolveTheme(stored, dark)).toBe(theme);
  });

  it("the accent goes along only when the site knows it and it is not the default", () => {
    expect(buildSrc("http://127.0.0.1:5/docs", "getting-started/", "dark", docsAccent("teal"))).toBe(
      "http://127.0.0.1:5/docs/getting-started/?embed=1&theme=dark",
    );
    expect(buildSrc("http://127.0.0.1:5", "", "light", docsAccent("violet"))).toBe("http://127.0.0.1:5/?embed=1&theme=light&accent=violet");
    expect(docsAccent("random")).toBe("fuchsia");
    expect(docsAccent(null)).toBe("fuchsia");
  });
});
