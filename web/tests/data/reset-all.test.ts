import "fake-indexeddb/auto";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/data/backup-snapshot", () => ({ saveBackupSnapshot: vi.fn(async () => { throw new Error("disk full"); }) }));

import { resetEverything } from "../../lib/data/reset-all";
import { logger } from "../../lib/platform/log";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  sessionStorage.clear();
});

describe("reset everything", () => {
  it("a failed snapshot is logged as '<tag> reset backup snapshot failed:' and the wipe goes on", async () => {
    const warn = vi.spyOn(logger, "warn").mockImplementation(() => {});
    localStorage.setItem("xt_favorites", "[1]");
    sessionStorage.setItem("xt_session", "1");
    await resetEverything("[tv:settings]");
    expect(warn).toHaveBeenCalledWith("[tv:settings] reset backup snapshot failed:", expect.objectContaining({ message: "disk full" }));
    expect(localStorage.length).toBe(0);
    expect(sessionStorage.length).toBe(0);
  });
});
