import { compareNatural, isNewerVersion } from "./version";

describe("isNewerVersion", () => {
  it.each([
    ["v0.2.0", "0.1.4", true], // one lower-case v is removed
    ["V1.0.0", "0.1.4", false], // an upper-case one is not: V1 counts as 0
    ["0.1.10", "0.1.9", true], // numbers, not text
    ["1.2", "1.2.0", false], // a missing number is 0
    ["0.1.4.1", "0.1.4", false], // a fourth number is ignored
    ["0.1.4-beta.1", "0.1.4", false], // a pre-release is older than its release
    ["0.1.4", "0.1.4-rc1", true],
    ["1.0.0-rc10", "1.0.0-rc9", true], // digit runs by value
    ["1.0.0-rc9", "1.0.0-rc10", false],
    ["0.1.4-beta-2", "0.1.4-beta-1", false], // both read as "beta"
    ["0.1.4", "0.1.4", false],
    ["0.1.3", "0.1.4", false],
    ["1.0.0", "0.9.99", true],
    ["0.1.x", "0.1.0", false], // a piece that is not a number is 0
    ["0.1.5", "", true],
    ["", "0.0.0", false],
    ["vv1.0.0", "0.0.1", false], // only one v goes
    ["1.0.0-beta", "1.0.0-alpha", true],
    ["1.0.0-", "1.0.0-rc1", true], // an empty pre-release is none
  ])("%s against %s: %s", (candidate, current, newer) => {
    expect(isNewerVersion(candidate, current)).toBe(newer);
  });

  it("does not depend on the user's locale", () => {
    const spy = vi.spyOn(String.prototype, "localeCompare").mockImplementation(() => {
      throw new Error("locale used");
    });
    expect(isNewerVersion("1.0.0-rc10", "1.0.0-rc9")).toBe(true);
    spy.mockRestore();
  });
});

describe("compareNatural", () => {
  it.each([
    ["rc10", "rc9", 1],
    ["rc01", "rc1", 0],
    ["a", "b", -1],
    ["beta2", "beta", 1],
    ["99999999999999999999", "99999999999999999998", 1],
  ])("%s against %s", (a, b, order) => {
    expect(compareNatural(a, b)).toBe(order);
  });
});
