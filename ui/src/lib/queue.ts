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

/** Whether the entry holds this result already: the answer of a run repeats what its events brought. */
function holdsResult(entry: QueueEntry, result: ItemResult): boolean {
  const held = entry.result;
  if (!held || entry.status !== result.status) return false;
  const keys = Object.keys(result) as (keyof ItemResult)[];
  return keys.length === Object.keys(held).length && keys.every((key) => held[key] === result[key]);
}

/** What one entry adds to the counts that change with its status. */
function countStatus(stats: QueueStats, item: QueueEntry, sign: 1 | -1): void {
  if (item.status === "error") stats.failed += sign;
  if (item.status === "done" || item.status === "skipped" || item.status === "error") stats.finished += sign;
  if (item.status === "done") {
    stats.done += sign;
    stats.inputBytes += sign * (item.result?.inputBytes ?? item.size);
    stats.outputBytes += sign * (item.result?.outputBytes ?? 0);
  }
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
    countStatus(stats, item, 1);
  }
  return stats;
}

/**
 * The queue with a position per path, so that a progress event finds its row without a search
 * and a batch of events costs one copy of the list however long it is.
 */
export interface QueueModel {
  items: readonly QueueEntry[];
  order: QueueOrder;
  stats: QueueStats;
}

/** The paths in queue order and the position of each; a new value only when the order changes. */
export interface QueueOrder {
  paths: readonly string[];
  positions: ReadonlyMap<string, number>;
}

export const emptyQueue: QueueModel = { items: [], order: { paths: [], positions: new Map() }, stats: queueStats([]) };

function orderOf(items: readonly QueueEntry[]): QueueOrder {
  const paths = items.map((item) => item.path);
  return { paths, positions: new Map(paths.map((path, at) => [path, at])) };
}

function modelOf(items: readonly QueueEntry[], order: QueueOrder = orderOf(items)): QueueModel {
  return { items, order, stats: queueStats(items) };
}

export interface ProgressEvent {
  inputPath: string;
  result: ItemResult | null;
}

export type QueueAction =
  | { type: "append"; entries: readonly ImageEntry[]; heicAvailable: boolean }
  | { type: "prepare"; paths: ReadonlySet<string> }
  | { type: "results"; results: readonly ItemResult[] }
  /** `batch-progress` events in the order they came, applied as one step. */
  | { type: "progress"; events: readonly ProgressEvent[] }
  | { type: "remove"; path: string }
  | { type: "clear" };

/**
 * Paths are compared exactly: on this platform IMG.jpg and img.jpg are two files, and the answer
 * of an expansion is de-duplicated against the queue of the moment it arrives.
 */
export function queueReducer(queue: QueueModel, action: QueueAction): QueueModel {
  const { items } = queue;
  switch (action.type) {
    case "append": {
      const positions = new Map(queue.order.positions);
      const added: QueueEntry[] = [];
      for (const entry of action.entries) {
        if (positions.has(entry.path)) continue;
        positions.set(entry.path, items.length + added.length);
        added.push(classifyEntry(entry, action.heicAvailable));
      }
      if (added.length === 0) return queue;
      return modelOf(items.concat(added), { paths: queue.order.paths.concat(added.map((item) => item.path)), positions });
    }
    case "prepare":
      return modelOf(
        items.map((item) => {
          if (item.status === "unsupported" || !action.paths.has(item.path)) return item;
          const { result: _result, errorCode: _code, error: _error, ...rest } = item;
          return { ...rest, status: "ready" };
        }),
        queue.order,
      );
    case "results": {
      const byPath = new Map(action.results.map((result) => [result.inputPath, result]));
      let changed = false;
      const next = items.map((item) => {
        const result = byPath.get(item.path);
        if (result && item.status !== "unsupported") {
          if (holdsResult(item, result)) return item;
          changed = true;
          return mergeResult(item, result);
        }
        if (item.status === "processing") {
          changed = true;
          return { ...item, status: "ready" as const };
        }
        return item;
      });
      return changed ? modelOf(next, queue.order) : queue;
    }
    case "progress": {
      // Only the counts a status change can move are kept up to date here, entry by entry.
      let next: QueueEntry[] | null = null;
      let stats = queue.stats;
      for (const event of action.events) {
        const at = queue.order.positions.get(event.inputPath);
        if (at === undefined) continue;
        const item = (next ?? items)[at];
        if (item.status === "unsupported") continue;
        if (!next) {
          next = items.slice();
          stats = { ...stats };
        }
        const updated: QueueEntry = event.result ? mergeResult(item, event.result) : { ...item, status: "processing" };
        countStatus(stats, item, -1);
        countStatus(stats, updated, 1);
        next[at] = updated;
      }
      return next ? { items: next, order: queue.order, stats } : queue;
    }
    case "remove": {
      const next = items.filter((item) => item.path !== action.path);
      return next.length === items.length ? queue : modelOf(next);
    }
    case "clear":
      return items.length ? emptyQueue : queue;
  }
}
