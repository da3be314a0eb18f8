// The JSON records the page exchanges with the back end.

export type OutputFormat = "original" | "jpeg" | "png" | "webp";
export type MetadataPolicy = "keepAll" | "stripGps" | "stripAll";
export type ConflictPolicy = "rename" | "overwrite" | "skip";

export type ResizeMode =
  | { mode: "none" }
  | { mode: "longEdge"; pixels: number }
  | { mode: "width"; pixels: number }
  | { mode: "height"; pixels: number }
  | { mode: "fit"; width: number; height: number }
  | { mode: "percent"; percent: number };

export type ResizeModeName = ResizeMode["mode"];

export interface ProcessOptions {
  format: OutputFormat;
  quality: number;
  targetBytes: number | null;
  resize: ResizeMode;
  metadata: MetadataPolicy;
  background: string;
}

export interface OutputSettings {
  outputDir: string;
  suffix: string;
  conflict: ConflictPolicy;
  preserveStructure: boolean;
  keepModifiedTime: boolean;
}

export interface QueueItem {
  path: string;
  root: string | null;
}

export type InputFormat = "jpeg" | "png" | "webp" | "bmp" | "tiff" | "gif" | "heic";

export interface ImageEntry {
  path: string;
  root: string | null;
  relativePath: string;
  size: number;
  format: InputFormat | null;
  animated: boolean;
}

export type ResultStatus = "done" | "skipped" | "error";

export interface ItemResult {
  inputPath: string;
  outputPath: string | null;
  status: ResultStatus;
  inputBytes: number | null;
  outputBytes: number | null;
  width: number | null;
  height: number | null;
  sourceWidth: number | null;
  sourceHeight: number | null;
  format: "jpg" | "png" | "webp" | null;
  qualityUsed: number | null;
  targetMet: boolean | null;
  colorConverted: boolean;
  alphaFlattened: boolean;
  errorCode: string | null;
  error: string | null;
  durationMs: number;
}

export interface ProcessResponse {
  results: ItemResult[];
}

export interface BatchProgress {
  index: number;
  total: number;
  inputPath: string;
  result: ItemResult | null;
}

export interface AppInfo {
  version: string;
  heic: boolean;
  supportedExtensions: string[];
}

export interface PreviewResponse {
  before: string;
  after: string;
  beforeBytes: number;
  afterBytes: number;
  width: number;
  height: number;
  sourceWidth: number;
  sourceHeight: number;
  format: "jpg" | "png" | "webp";
  qualityUsed: number | null;
  targetMet: boolean | null;
  alphaFlattened: boolean;
}

export interface UpdateManifest {
  schema: number;
  version: string;
  platform: string;
  url: string;
  sha256: string;
  bytes: number;
  publishedAt: string;
  [extra: string]: unknown;
}

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
  percent: number;
}
