import type {
  AppInfo,
  ImageEntry,
  ItemResult,
  OutputSettings,
  PreviewResponse,
  ProcessOptions,
  ProcessResponse,
  QueueItem,
  UpdateManifest,
} from "../types";
import { failureText, getShell } from "./shell";

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return getShell().invoke(command, args) as Promise<T>;
}

/** One operation per back-end command; each answers the command's pending reply. */
export const commands = {
  appInfo: () => call<AppInfo>("app_info"),
  startupPaths: () => call<string[]>("startup_paths"),
  expandPaths: (paths: string[]) => call<ImageEntry[]>("expand_paths", { paths }),
  preview: (path: string, options: ProcessOptions) => call<PreviewResponse>("preview_image", { path, options }),
  process: async (items: QueueItem[], options: ProcessOptions, output: OutputSettings): Promise<ItemResult[]> => {
    const answer = await call<ProcessResponse>("process_images", {
      items: items.map(({ path, root }) => ({ path, root })),
      options,
      output,
    });
    return answer.results;
  },
  cancel: () => call<boolean>("cancel_processing"),
  openResult: (path: string, reveal = false) => call<null>("open_result", { path, reveal }),
  exportDiagnostics: (outputDir: string) => call<string>("export_diagnostics", { outputDir }),
  checkForUpdate: () => call<UpdateManifest>("check_for_update"),
  downloadUpdate: (manifest: UpdateManifest) => call<string>("download_update", { manifest }),
  installUpdate: (path: string) => call<null>("install_update", { path }),
};

export interface ParsedError {
  code: string;
  details: string;
}

/** Splits "code|message" at the first bar; anything else is a processing_error with its whole text. */
export function parseError(failure: unknown): ParsedError {
  const text = failureText(failure);
  const bar = text.indexOf("|");
  if (bar > 0) return { code: text.slice(0, bar), details: text.slice(bar + 1) };
  return { code: "processing_error", details: text };
}

/** Opens (or reveals) a result without waiting; a failure goes to the notice in the back end's words. */
export function openPath(path: string, reveal: boolean, notify: (message: string) => void): void {
  commands.openResult(path, reveal).catch((failure: unknown) => notify(failureText(failure)));
}

export type LogLevel = "error" | "warn" | "info";

/** Hands a message to the shell's log; never fails and never logs its own failure (no loops). */
export function pageLog(level: LogLevel, message: string): void {
  try {
    getShell()
      .invoke("page_log", { level, message })
      .catch(() => {});
  } catch {
    // no shell yet
  }
}

export function pageReady(firstPaintMs: number): void {
  try {
    getShell()
      .invoke("page_ready", { firstPaintMs })
      .catch(() => {});
  } catch {
    // no shell yet
  }
}
