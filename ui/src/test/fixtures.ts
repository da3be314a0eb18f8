import { doneResult } from "../test-fixtures";
import type { PreviewResponse, UpdateManifest } from "../types";

export const appInfo = { version: "0.1.4", heic: true, supportedExtensions: ["jpg", "png", "heic"] };

export { imageEntry, doneResult as itemResult } from "../test-fixtures";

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
