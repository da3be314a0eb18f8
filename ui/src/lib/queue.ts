import type { ImageEntry, ItemResult } from "../types";
import { fileName } from "./format";

export type EntryStatus = "ready" | "processing" | "done" | "skipped" | "error" | "unsupported";

export interface QueueEntry extends ImageEntry {
  name: string;
  status: EntryStatus;
  result?: ItemResult;
  errorCode?: string;
  error?: string;
}

export interface QueueStats {
  totalBytes: number;
  processable: number;
  done: number;
  failed: number;
  finished: number;
  inputBytes: number;
  outputBytes: number;
  hasFolders: boolean;
}

/** The entry as the queue lists it; the tests run in this order, so an animated HEIC is animated. */
export function classifyEntry(entry: ImageEntry, heicAvailable: boolean): QueueEntry {
  const name = fileName(entry.path);
  if (entry.animated) return { ...entry, name, status: "unsupported", errorCode: "animated_image" };
  if (!entry.format) return { ...entry, name, status: "unsupported", errorCode: "unsupported_format" };
  if (entry.format === "heic" && !heicAvailable)
    return { ...entry, name, status: "unsupported", errorCode: "heic_unavailable" };
  return { ...entry, name, status: "ready" };
}

export function mergeResult(entry: QueueEntry, result: ItemResult): QueueEntry {
  const merged: QueueEntry = { ...entry, status: result.status, result };
  delete merged.errorCode;
  delete merged.error;
  if (result.errorCode != null) merged.errorCode = result.errorCode;
  if (result.error != null) merged.error = result.error;
  return merged;
}

export function queueStats(items: readonly QueueEntry[]): QueueStats {
  const stats: QueueStats = {
    totalBytes: 0,
    processable: 0,
    done: 0,
    failed: 0,
    finished: 0,
    inputBytes: 0,
    outputBytes: 0,
    hasFolders: false,
  };
  for (const item of items) {
    stats.totalBytes += item.size;
    if (item.status !== "unsupported") stats.processable += 1;
    if (item.root) stats.hasFolders = true;
    if (item.status === "error") stats.failed += 1;
    if (item.status === "done" || item.status === "skipped" || item.status === "error") stats.finished += 1;
    if (item.status === "done") {
      stats.done += 1;
      stats.inputBytes += item.result?.inputBytes ?? item.size;
      stats.outputBytes += item.result?.outputBytes ?? 0;
    }
  }
  return stats;
}

export type QueueAction =
  | { type: "append"; entries: readonly ImageEntry[]; heicAvailable: boolean }
  | { type: "prepare"; paths: ReadonlySet<string> }
  | { type: "results"; results: readonly ItemResult[] }
  | { type: "progress"; inputPath: string; result: ItemResult | null }
  | { type: "remove"; path: string }
  | { type: "clear" };

/**
 * Paths are compared exactly: on this platform IMG.jpg and img.jpg are two files, and the answer
 * of an expansion is de-duplicated against the queue of the moment it arrives.
 */
export function queueReducer(items: QueueEntry[], action: QueueAction): QueueEntry[] {
  switch (action.type) {
    case "append": {
      const seen = new Set(items.map((item) => item.path));
      const added: QueueEntry[] = [];
      for (const entry of action.entries) {
        if (seen.has(entry.path)) continue;
        seen.add(entry.path);
        added.push(classifyEntry(entry, action.heicAvailable));
      }
      return added.length ? items.concat(added) : items;
    }
    case "prepare":
      return items.map((item) => {
        if (item.status === "unsupported" || !action.paths.has(item.path)) return item;
        const { result: _result, errorCode: _code, error: _error, ...rest } = item;
        return { ...rest, status: "ready" };
      });
    case "results": {
      const byPath = new Map(action.results.map((result) => [result.inputPath, result]));
      let changed = false;
      const next = items.map((item) => {
        const result = byPath.get(item.path);
        if (result && item.status !== "unsupported") {
          changed = true;
          return mergeResult(item, result);
        }
        if (item.status === "processing") {
          changed = true;
          return { ...item, status: "ready" as const };
        }
        return item;
      });
      return changed ? next : items;
    }
    case "progress": {
      const index = items.findIndex((item) => item.path === action.inputPath);
      if (index < 0 || items[index].status === "unsupported") return items;
      const item = items[index];
      const next = items.slice();
      next[index] = action.result ? mergeResult(item, action.result) : { ...item, status: "processing" };
      return next;
    }
    case "remove": {
      const next = items.filter((item) => item.path !== action.path);
      return next.length === items.length ? items : next;
    }
    case "clear":
      return items.length ? [] : items;
  }
}
