import { useCallback, useEffect, useMemo, useReducer } from "react";
import { commands } from "../bridge/commands";
import { getShell } from "../bridge/shell";
import { queueReducer, queueStats, type QueueEntry, type QueueStats } from "../lib/queue";
import type { BatchProgress, ItemResult } from "../types";
import { useLatest } from "./useLatest";

export interface QueueState {
  items: QueueEntry[];
  stats: QueueStats;
  addPaths(paths: readonly string[]): Promise<void>;
  prepareRun(paths: Iterable<string>): void;
  applyResults(results: readonly ItemResult[]): void;
  remove(path: string): void;
  clear(): void;
}

export function useQueue(heicAvailable: boolean): QueueState {
  const [items, dispatch] = useReducer(queueReducer, [] as QueueEntry[]);
  // Classification happens when an expansion answers, with what is known about HEIC by then.
  const heic = useLatest(heicAvailable);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let disposed = false;
    getShell()
      .listen("batch-progress", (payload) => {
        const progress = payload as BatchProgress | null;
        if (!progress || typeof progress.inputPath !== "string") return;
        dispatch({ type: "progress", inputPath: progress.inputPath, result: progress.result ?? null });
      })
      .then((stop) => {
        if (disposed) stop();
        else unlisten = stop;
      });
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, []);

  const addPaths = useCallback(async (paths: readonly string[]) => {
    if (paths.length === 0) return;
    let entries;
    try {
      entries = await commands.expandPaths([...paths]);
    } catch {
      return; // a folder that cannot be listed fails the whole call; nothing is added
    }
    if (!Array.isArray(entries)) return;
    dispatch({ type: "append", entries, heicAvailable: heic.current });
  }, [heic]);

  const prepareRun = useCallback((paths: Iterable<string>) => dispatch({ type: "prepare", paths: new Set(paths) }), []);
  const applyResults = useCallback((results: readonly ItemResult[]) => dispatch({ type: "results", results }), []);
  const remove = useCallback((path: string) => dispatch({ type: "remove", path }), []);
  const clear = useCallback(() => dispatch({ type: "clear" }), []);

  const stats = useMemo(() => queueStats(items), [items]);

  return { items, stats, addPaths, prepareRun, applyResults, remove, clear };
}
