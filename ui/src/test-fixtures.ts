import type { ImageEntry, ItemResult } from "./types";

export const imageEntry = (path: string, patch: Partial<ImageEntry> = {}): ImageEntry => ({
  path,
  root: null,
  relativePath: path.slice(path.lastIndexOf("/") + 1),
  size: 1000,
  format: "jpeg",
  animated: false,
  ...patch,
});

export const doneResult = (inputPath: string, patch: Partial<ItemResult> = {}): ItemResult => ({
  inputPath,
  outputPath: `/out/${inputPath.slice(inputPath.lastIndexOf("/") + 1)}`,
  status: "done",
  inputBytes: 1000,
  outputBytes: 400,
  width: 10,
  height: 10,
  sourceWidth: 10,
  sourceHeight: 10,
  format: "jpg",
  qualityUsed: 82,
  targetMet: null,
  colorConverted: false,
  alphaFlattened: false,
  errorCode: null,
  error: null,
  durationMs: 5,
  ...patch,
});
