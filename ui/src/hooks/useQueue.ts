import { useCallback, useEffect, useReducer, useRef } from "react";
import { commands } from "../bridge/commands";
import { getShell } from "../bridge/shell";
import { emptyQueue, queueReducer, type ProgressEvent, type QueueAction, type QueueEntry, type QueueStats } from "../lib/queue";
import type { BatchProgress, ItemResult } from "../types";
import { useLatest } from "./useLatest";

export interface QueueState {
  items: readonly QueueEntry[];
  /** The paths in queue order: the same value while only statuses change. */
  paths: readonly string[];
  stats: QueueStats;
  addPaths(paths: readonly string[]): Promise<void>;
  prepareRun(paths: Iterable<string>): void;
  applyResults(results: readonly ItemResult[]): void;
  remove(path: string): void;
  clear(): void;
}

// Progress events wait for the next frame and are applied together; a hidden window gets no
// frames, so a timer takes them too.
export const progressDelayMs = 250;

export function useQueue(heicAvailable: boolean): QueueState {
  const [queue, dispatchNow] = useReducer(queueReducer, emptyQueue);
  // Classification happens when an expansion answers, with what is known about HEIC by then.
  const heic = useLatest(heicAvailable);
  const waiting = useRef<ProgressEvent[]>([]);
  const scheduled = useRef<{ frame: number | null; timer: ReturnType<typeof setTimeout> } | null>(null);

  const unschedule = useCallback(() => {
    const pending = scheduled.current;
    if (!pending) return;
    scheduled.current = null;
    if (pending.frame !== null) cancelAnimationFrame(pending.frame);
    clearTimeout(pending.timer);
  }, []);

  const flushProgress = useCallback(() => {
    unschedule();
    if (waiting.current.length === 0) return;
    const events = waiting.current;
    waiting.current = [];
    dispatchNow({ type: "progress", events });
  }, [unschedule]);

  // Every other change goes behind the events that came before it.
  const dispatch = useCallback(
    (action: QueueAction) => {
      flushProgress();
      dispatchNow(action);
    },
    [flushProgress],
  );

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let disposed = false;
    getShell()
      .listen("batch-progress", (payload) => {
        const progress = payload as BatchProgress | null;
        if (!progress || typeof progress.inputPath !== "string") return;
        waiting.current.push({ inputPath: progress.inputPath, result: progress.result ?? null });
        if (scheduled.current) return;
        scheduled.current = {
          frame: typeof requestAnimationFrame === "function" ? requestAnimationFrame(flushProgress) : null,
          timer: setTimeout(flushProgress, progressDelayMs),
        };
      })
      .then((stop) => {
        if (disposed) stop();
        else unlisten = stop;
      });
    return () => {
      disposed = true;
      unlisten?.();
      unschedule();
      waiting.current = [];
    };
  }, [flushProgress, unschedule]);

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
  }, [heic, dispatch]);

  const prepareRun = useCallback((paths: Iterable<string>) => dispatch({ type: "prepare", paths: new Set(paths) }), [dispatch]);
  const applyResults = useCallback((results: readonly ItemResult[]) => dispatch({ type: "results", results }), [dispatch]);
  const remove = useCallback((path: string) => dispatch({ type: "remove", path }), [dispatch]);
  const clear = useCallback(() => dispatch({ type: "clear" }), [dispatch]);

  return { items: queue.items, paths: queue.order.paths, stats: queue.stats, addPaths, prepareRun, applyResults, remove, clear };
}
