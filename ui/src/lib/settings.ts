import type { ConflictPolicy, MetadataPolicy, OutputFormat, OutputSettings, ProcessOptions, ResizeMode, ResizeModeName } from "../types";
import type { Texts } from "../i18n/texts";

export type PresetId = "shopify" | "wordpress" | "email" | "thumbnail" | "heicToJpg";

export interface ImageSettings {
  preset: "custom" | PresetId;
  format: OutputFormat;
  quality: number;
  targetKb: number | null;
  resize: ResizeMode;
  metadata: MetadataPolicy;
  background: string;
}

export const imageDefaults: ImageSettings = {
  preset: "custom",
  format: "original",
  quality: 82,
  targetKb: null,
  resize: { mode: "none" },
  metadata: "keepAll",
  background: "#ffffff",
};

export const outputDefaults: OutputSettings = {
  outputDir: "",
  suffix: "",
  conflict: "rename",
  preserveStructure: false,
  keepModifiedTime: false,
};

export interface Preset {
  id: PresetId;
  label: keyof Texts;
  format: OutputFormat;
  quality: number;
  resize: ResizeMode;
}

export const presets: readonly Preset[] = [
  { id: "shopify", label: "presetShopify", format: "jpeg", quality: 82, resize: { mode: "longEdge", pixels: 2048 } },
  { id: "wordpress", label: "presetWordpress", format: "webp", quality: 80, resize: { mode: "longEdge", pixels: 1920 } },
  { id: "email", label: "presetEmail", format: "jpeg", quality: 75, resize: { mode: "longEdge", pixels: 1280 } },
  { id: "thumbnail", label: "presetThumbnail", format: "webp", quality: 75, resize: { mode: "fit", width: 800, height: 800 } },
  { id: "heicToJpg", label: "presetHeicToJpg", format: "jpeg", quality: 90, resize: { mode: "none" } },
];

export function presetLabel(t: Texts, id: string): string {
  const preset = presets.find((p) => p.id === id);
  return preset ? (t[preset.label] as string) : t.presetCustom;
}

export const resizeDefaults: Record<ResizeModeName, ResizeMode> = {
  none: { mode: "none" },
  longEdge: { mode: "longEdge", pixels: 1920 },
  width: { mode: "width", pixels: 1200 },
  height: { mode: "height", pixels: 1200 },
  fit: { mode: "fit", width: 1200, height: 1200 },
  percent: { mode: "percent", percent: 50 },
};

export const resizeModes: readonly ResizeModeName[] = ["none", "longEdge", "width", "height", "fit", "percent"];
export const conflictPolicies: readonly ConflictPolicy[] = ["rename", "skip", "overwrite"];
export const metadataPolicies: readonly MetadataPolicy[] = ["keepAll", "stripGps", "stripAll"];

/** A number field's text made safe: empty, 0 or not a number give min; halves round up; then the range. */
export function clampInt(value: string | number, min: number, max: number): number {
  const n = Number(value);
  if (!n) return min; // 0, NaN and the empty field alike
  return Math.min(max, Math.max(min, Math.floor(n + 0.5)));
}

/** The number fields of the panel, each with its range. */
export type NumberFieldName = "targetKb" | "pixels" | "width" | "height" | "percent";
export type Drafts = Partial<Record<NumberFieldName, string>>;

export const numberRanges: Record<NumberFieldName, readonly [number, number]> = {
  targetKb: [10, 102400],
  pixels: [1, 30000],
  width: [1, 30000],
  height: [1, 30000],
  percent: [1, 100],
};

/**
 * The settings with the texts still being typed clamped into them. A draft counts only while its
 * field is shown: a target size that is on, a size field of the current mode.
 */
export function applyDrafts(image: ImageSettings, drafts: Drafts): ImageSettings {
  const value = (name: NumberFieldName) => {
    const text = drafts[name];
    return text === undefined ? undefined : clampInt(text, ...numberRanges[name]);
  };
  let next = image;
  const targetKb = value("targetKb");
  if (targetKb !== undefined && image.targetKb !== null) next = { ...next, targetKb };
  const resize = image.resize;
  const pick = (name: NumberFieldName, old: number) => value(name) ?? old;
  switch (resize.mode) {
    case "longEdge":
    case "width":
    case "height":
      if (drafts.pixels !== undefined) next = { ...next, resize: { mode: resize.mode, pixels: pick("pixels", resize.pixels) } };
      break;
    case "fit":
      if (drafts.width !== undefined || drafts.height !== undefined)
        next = { ...next, resize: { mode: "fit", width: pick("width", resize.width), height: pick("height", resize.height) } };
      break;
    case "percent":
      if (drafts.percent !== undefined) next = { ...next, resize: { mode: "percent", percent: pick("percent", resize.percent) } };
      break;
  }
  return next;
}

// The nine characters no file name may hold on the platforms the outputs travel to.
const forbiddenSuffixCharacters = /[\\/:*?"<>|]/g;

export function cleanSuffix(text: string): string {
  return text.replace(forbiddenSuffixCharacters, "").slice(0, 40);
}

/** The per-image options of a run or a preview, every key always present, in the back end's order. */
export function buildOptions(image: ImageSettings): ProcessOptions {
  return {
    format: image.format,
    quality: image.quality,
    targetBytes: image.targetKb ? Math.round(image.targetKb * 1024) : null,
    resize: image.resize,
    metadata: image.metadata,
    background: image.background,
  };
}

/** The output argument of a run: the folder it uses, and folder structure only when a queued item has one. */
export function buildOutput(output: OutputSettings, outputDir: string, hasFolders: boolean): OutputSettings {
  return { ...output, outputDir, preserveStructure: output.preserveStructure && hasFolders };
}
