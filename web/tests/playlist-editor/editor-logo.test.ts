import { beforeEach, describe, expect, it, vi } from "vitest";

const setCachedImage = vi.fn();
vi.mock("../../lib/kit/img-cache", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../lib/kit/img-cache")>()),
  setCachedImage: (...args: unknown[]) => setCachedImage(...args),
}));

const { channelLogo } = await import("../../lib/playlist-editor/page");

describe("playlist editor row logo", () => {
  beforeEach(() => setCachedImage.mockReset());

  it("loads the logo through the image cache as a logo, lazily and without referrer", () => {
    const box = channelLogo("https://img.example/logo.png");
    const img = box.querySelector("img")!;
    expect(box.className).toBe("editor-logo");
    expect(img).not.toBeNull();
    expect(img.loading).toBe("lazy");
    expect(img.referrerPolicy).toBe("no-referrer");
    expect(setCachedImage).toHaveBeenCalledWith(img, "https://img.example/logo.png", "logo");
  });

  it("keeps an empty box when there is no logo and drops the picture when it fails", () => {
    expect(channelLogo(null).querySelector("img")).toBeNull();
    expect(setCachedImage).not.toHaveBeenCalled();
    const box = channelLogo("https://img.example/broken.png");
    box.querySelector("img")!.dispatchEvent(new Event("error"));
    expect(box.querySelector("img")).toBeNull();
  });
});
