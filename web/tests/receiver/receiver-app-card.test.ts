// The receiver's get-the-app card: shown only for an http(s) address, and its
// QR code, rendered by librsvg and read back by zbar, is that address.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { appCardAddress, buildGetAppCard } from "../../lib/receiver/receiver-app-card";

const dir = mkdtempSync(path.join(os.tmpdir(), "tolva-app-card-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe("get-the-app card", () => {
  it.each([[""], ["   "], ["not an address"], ["javascript:alert(1)"], ["ftp://get.example/app"], ["data:text/html,<b>x</b>"]])(
    "no card for %j",
    (raw) => {
      expect(appCardAddress(raw)).toBeNull();
      expect(buildGetAppCard(raw)).toBeNull();
    },
  );

  it("an https address: the texts for translation, the address without its scheme, a QR code that reads back as the address", () => {
    const card = buildGetAppCard(" https://get.example/app?from=tv&x=<b> ")!;
    expect(card.querySelector(".receiver-getapp__title")!.getAttribute("data-i18n")).toBe("receiver.idle.getAppTitle");
    expect(card.querySelector(".receiver-getapp__hint")!.getAttribute("data-i18n")).toBe("receiver.idle.getAppHint");
    const href = "https://get.example/app?from=tv&x=%3Cb%3E";
    expect(card.querySelector(".receiver-getapp__address")!.textContent).toBe("get.example/app?from=tv&x=%3Cb%3E");
    expect(card.querySelector("b")).toBeNull();
    const svg = path.join(dir, "card.svg");
    const png = path.join(dir, "card.png");
    writeFileSync(svg, card.querySelector(".receiver-getapp__qr svg")!.outerHTML);
    execFileSync("rsvg-convert", ["-w", "400", "-h", "400", "-o", png, svg]);
    expect(execFileSync("zbarimg", ["--quiet", "--raw", png], { encoding: "utf8" }).trim()).toBe(href);
  });
});
