import { describe, expect, it } from "vitest";
import { formatPairCode, formatReceiverAddress, rankReceiverAddresses } from "../../lib/cast/receiver-shared";

describe("receiver text helpers", () => {
  it.each([
    [["10.0.0.5", "192.168.1.4", "fe80::1", "169.254.3.3"], ["192.168.1.4", "10.0.0.5", "169.254.3.3"]],
    [["fd00::2"], ["fd00::2"]],
    [["100.64.0.1", "172.20.0.1", "10.1.1.1", "172.32.0.1"], ["10.1.1.1", "172.20.0.1", "100.64.0.1", "172.32.0.1"]],
    [["192.168.0.9", "192.168.0.2"], ["192.168.0.9", "192.168.0.2"]],
    [[], []],
  ])("rankReceiverAddresses(%j) → %j", (input, want) => expect(rankReceiverAddresses(input)).toEqual(want));

  it.each([
    ["012345", "012 345"],
    ["12345", "12345"],
    [null, ""],
    [undefined, ""],
  ])("formatPairCode(%s) → %s", (code, want) => expect(formatPairCode(code)).toBe(want));

  it("formatReceiverAddress", () => {
    expect(formatReceiverAddress("10.0.0.2", 47815)).toBe("10.0.0.2:47815");
    expect(formatReceiverAddress("10.0.0.2", 0)).toBe("10.0.0.2");
    expect(formatReceiverAddress("10.0.0.2")).toBe("10.0.0.2");
  });
});
