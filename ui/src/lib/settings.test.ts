import { buildOptions, buildOutput, clampInt, cleanSuffix, imageDefaults, outputDefaults, type ImageSettings } from "./settings";

describe("clampInt", () => {
  it.each([
    ["", 10, 102400, 10],
    ["0", 10, 102400, 10],
    ["abc", 1, 30000, 1],
    ["1e", 1, 30000, 1],
    ["-3", 1, 30000, 1],
    ["2.5", 1, 30000, 3],
    ["2.49", 1, 30000, 2],
    ["40000", 1, 30000, 30000],
    ["150", 1, 100, 100],
    ["1", 10, 102400, 10],
    ["105", 10, 102400, 105],
    [" 12 ", 1, 100, 12],
  ])("%j in %i..%i gives %i", (text, min, max, value) => {
    expect(clampInt(text, min, max)).toBe(value);
  });
});

describe("buildOptions", () => {
  const image = (patch: Partial<ImageSettings>): ImageSettings => ({ ...imageDefaults, ...patch });

  it("sends all six keys in the back end's order, and not the preset or the kilobytes", () => {
    const options = buildOptions(image({ preset: "email", targetKb: 500 }));
    expect(Object.keys(options)).toEqual(["format", "quality", "targetBytes", "resize", "metadata", "background"]);
    expect(options.targetBytes).toBe(512000);
  });

  it.each([
    [null, null],
    [0, null],
    [10, 10240],
    [102400, 104857600],
  ])("targetKb %j gives targetBytes %j", (targetKb, targetBytes) => {
    expect(buildOptions(image({ targetKb })).targetBytes).toBe(targetBytes);
  });

  it("keeps quality and target size for PNG, and stored values unchecked", () => {
    expect(buildOptions(image({ format: "png", quality: 20, targetKb: 300 }))).toMatchObject({
      format: "png",
      quality: 20,
      targetBytes: 307200,
    });
  });

  it.each([
    { mode: "none" },
    { mode: "longEdge", pixels: 2048 },
    { mode: "width", pixels: 1200 },
    { mode: "height", pixels: 900 },
    { mode: "fit", width: 800, height: 600 },
    { mode: "percent", percent: 50 },
  ] as const)("passes the resize mode $mode through whole", (resize) => {
    expect(buildOptions(image({ resize })).resize).toEqual(resize);
  });
});

describe("buildOutput", () => {
  it.each([
    [true, true, true],
    [true, false, false],
    [false, true, false],
  ])("structure setting %s with folder items %s sends %s", (setting, hasFolders, sent) => {
    const output = buildOutput({ ...outputDefaults, preserveStructure: setting }, "/out", hasFolders);
    expect(output.preserveStructure).toBe(sent);
    expect(output.outputDir).toBe("/out");
  });

  it("carries stored keys the defaults lack", () => {
    const stored = { ...outputDefaults, legacy: 1 } as typeof outputDefaults;
    expect(buildOutput(stored, "/out", false)).toHaveProperty("legacy", 1);
  });
});

describe("cleanSuffix", () => {
  it.each([
    ["-web?", "-web"],
    ['a\\b/c:d*e?f"g<h>i|j', "abcdefghij"],
    ["x".repeat(50), "x".repeat(40)],
    ["_small 2", "_small 2"],
  ])("%j is kept as %j", (typed, kept) => {
    expect(cleanSuffix(typed)).toBe(kept);
  });
});
