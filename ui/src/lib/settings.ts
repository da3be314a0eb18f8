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
