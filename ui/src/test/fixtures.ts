import { act } from "@testing-library/react";
import { progressDelayMs } from "../hooks/useQueue";
import type { ImageEntry, ItemResult, PreviewResponse, UpdateManifest } from "../types";

export const appInfo = { version: "0.1.4", heic: true, supportedExtensions: ["jpg", "png", "heic"] };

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

export const failedResult = (inputPath: string, errorCode: string, error = "details") =>
  doneResult(inputPath, {
    status: "error", outputPath: null, outputBytes: null, width: null, height: null, format: null,
    qualityUsed: null, errorCode, error,
  });

export const previewAnswer = (patch: Partial<PreviewResponse> = {}): PreviewResponse => ({
  before: "data:image/jpeg;base64,AAAA",
  after: "data:image/webp;base64,BBBB",
  beforeBytes: 2097152,
  afterBytes: 524288,
  width: 2048,
  height: 1536,
  sourceWidth: 4032,
  sourceHeight: 3024,
  format: "webp",
  qualityUsed: 80,
  targetMet: null,
  alphaFlattened: false,
  ...patch,
});

export const manifest = (version: string, patch: Partial<UpdateManifest> = {}): UpdateManifest => ({
  schema: 1,
  version,
  platform: "linux-x86_64",
  url: `https://downloads.example/Fennow-${version}.bin`,
  sha256: "ab".repeat(32),
  bytes: 5242880,
  publishedAt: "2026-12-01T00:00:00Z",
  ...patch,
});

/**
 * Waits for the page's next animation frame, which applies the progress events that came before it;
 * where the frames stand still (jsdom draws them on an interval, which some tests fake), for the
 * timer that takes the events then.
 */
export const nextFrame = () =>
  new Promise<void>((resolve) => {
    requestAnimationFrame(() => resolve());
    setTimeout(resolve, progressDelayMs + 50);
  });

/** Sends a `batch-progress` event and lets the frame that applies it run. */
export const emitProgress = (shell: { emit(event: string, payload: unknown): void }, payload: unknown) =>
  act(async () => {
    shell.emit("batch-progress", payload);
    await nextFrame();
  });
