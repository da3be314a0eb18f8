import { fileName, formatBytes, percentSaved, wholePercent } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [null, "0 B"],
    [undefined, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1535, "1 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [1310720, "1.3 MB"],
    [1572864, "1.5 MB"],
    [1073741823, "1024.0 MB"],
    [1073741824, "1.0 GB"],
    [2048 * 1073741824, "2048.0 GB"],
  ])("%s bytes give %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("fileName", () => {
  it.each([
    ["/home/ana/Pictures/a.jpg", "a.jpg"],
    ["a.jpg", "a.jpg"],
    ["/home/ana/Pictures/", ""],
    ["", ""],
    // a backslash is part of a file name here
    ["/home/ana/odd\\name.jpg", "odd\\name.jpg"],
    ["C:\\Users\\a.jpg", "C:\\Users\\a.jpg"],
  ])("%j gives %j", (path, name) => {
    expect(fileName(path)).toBe(name);
  });
});

describe("percentSaved", () => {
  it.each([
    [1000, 1200, 0],
    [0, 500, 0],
    [null, 500, 0],
    [1000, 250, 75],
    [1000, 0, 100],
    [3, 1, 100 - 100 / 3],
  ])("%s before and %s after give %s", (before, after, percent) => {
    expect(percentSaved(before, after)).toBeCloseTo(percent, 10);
  });

  it("is printed as a whole number, halves upward", () => {
    expect([wholePercent(49.5), wholePercent(49.49), wholePercent(0)]).toEqual([50, 49, 0]);
  });
});
