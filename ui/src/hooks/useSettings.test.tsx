import { act, renderHook } from "@testing-library/react";
import { imageDefaults, outputDefaults } from "../lib/settings";
import { useSettings } from "./useSettings";

beforeEach(() => localStorage.clear());

const stored = (name: string) => JSON.parse(localStorage.getItem(`fennow.${name}`) ?? "null");

describe("loading and saving", () => {
  it("starts from the defaults and writes them back", () => {
    const { result } = renderHook(() => useSettings());
    expect(result.current.image).toEqual(imageDefaults);
    expect(result.current.output).toEqual(outputDefaults);
    expect(stored("image")).toEqual(imageDefaults);
    expect(stored("output")).toEqual(outputDefaults);
  });

  it("merges a stored record shallowly, unchecked, and repairs one that is not an object", () => {
    localStorage.setItem("fennow.image", JSON.stringify({ quality: 20, format: "png", extra: "kept" }));
    localStorage.setItem("fennow.output", '"not an object"');
    const { result } = renderHook(() => useSettings());
    expect(result.current.image).toMatchObject({ quality: 20, format: "png", resize: { mode: "none" }, extra: "kept" });
    expect(result.current.options.quality).toBe(20);
    expect(stored("output")).toEqual(outputDefaults);
  });

  it("replaces text that is not JSON with the defaults", () => {
    localStorage.setItem("fennow.image", "{broken");
    renderHook(() => useSettings());
    expect(stored("image")).toEqual(imageDefaults);
  });

  it("keeps every change for the next start", () => {
    const first = renderHook(() => useSettings());
    act(() => first.result.current.updateImage({ format: "webp", targetKb: 300 }));
    act(() => first.result.current.updateOutput({ outputDir: "/home/ana/out", suffix: "-web" }));
    first.unmount();
    const second = renderHook(() => useSettings());
    expect(second.result.current.image).toMatchObject({ format: "webp", targetKb: 300 });
    expect(second.result.current.output).toMatchObject({ outputDir: "/home/ana/out", suffix: "-web" });
    expect(second.result.current.options.targetBytes).toBe(307200);
  });
});

describe("presets", () => {
  it("a preset sets format, quality and size and keeps the rest; a manual change makes it custom", () => {
    const { result } = renderHook(() => useSettings());
    act(() => result.current.updateImage({ targetKb: 200, metadata: "stripAll", background: "#000000" }));
    act(() => result.current.applyPreset("thumbnail"));
    expect(result.current.image).toEqual({
      preset: "thumbnail",
      format: "webp",
      quality: 75,
      targetKb: 200,
      resize: { mode: "fit", width: 800, height: 800 },
      metadata: "stripAll",
      background: "#000000",
    });
    act(() => result.current.updateImage({ format: "webp" }));
    expect(result.current.image.preset).toBe("custom");
    expect(result.current.image.format).toBe("webp");
  });

  it("choosing custom, or an unknown id, only sets the preset", () => {
    const { result } = renderHook(() => useSettings());
    act(() => result.current.applyPreset("email"));
    const before = result.current.image;
    act(() => result.current.applyPreset("custom"));
    expect(result.current.image).toEqual({ ...before, preset: "custom" });
    act(() => result.current.applyPreset("nonsense"));
    expect(result.current.image).toEqual({ ...before, preset: "custom" });
  });

  it("an output change leaves the preset alone, and options follow only the image settings", () => {
    const { result } = renderHook(() => useSettings());
    act(() => result.current.applyPreset("shopify"));
    const options = result.current.options;
    act(() => result.current.updateOutput({ conflict: "skip" }));
    expect(result.current.image.preset).toBe("shopify");
    expect(result.current.options).toBe(options);
    expect(options).toEqual({
      format: "jpeg",
      quality: 82,
      targetBytes: null,
      resize: { mode: "longEdge", pixels: 2048 },
      metadata: "keepAll",
      background: "#ffffff",
    });
  });
});
