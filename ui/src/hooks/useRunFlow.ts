import { useCallback, useEffect, useRef, useState } from "react";
import { commands, parseError } from "../bridge/commands";
import { getShell } from "../bridge/shell";
import { errorText, type Locale, type Texts } from "../i18n/texts";
import type { QueueEntry, QueueStats } from "../lib/queue";
import type { OutputSettings, ProcessOptions } from "../types";
import { useLatest } from "./useLatest";
import type { QueueState } from "./useQueue";
import type { SettingsState } from "./useSettings";

export interface RunFlow {
  running: boolean;
  cancelling: boolean;
  elapsedSeconds: number;
  durationMs: number;
  /** Finished over processable, over the whole queue. */
  progress: number;
  runBatch(onlyFailed: boolean): Promise<void>;
  cancelBatch(): Promise<void>;
  pickOutputFolder(): Promise<string | null>;
}

export interface RunFlowInputs {
  queue: QueueState;
  settings: SettingsState;
  locale: Locale;
  t: Texts;
  notify(message: string): void;
}

/** Fixed texts of a refused cancel; they stand outside the text tables. */
export function cancelFailedText(locale: Locale): string {
  return locale === "zh-CN" ? "取消请求失败，请重试" : "Could not cancel. Try again.";
}

export function progressPercent(items: readonly QueueEntry[], stats: QueueStats): number {
  if (items.length === 0) return 0;
  return (stats.finished / Math.max(1, stats.processable)) * 100;
}

function chooseEntries(items: readonly QueueEntry[], onlyFailed: boolean): QueueEntry[] {
  return items.filter((item) => (onlyFailed ? item.status === "error" : item.status !== "unsupported"));
}

export function useRunFlow(inputs: RunFlowInputs): RunFlow {
  const [running, setRunning] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [elapsedSeconds, setElapsedSeconds] = useState(0);
  const [durationMs, setDurationMs] = useState(0);

  // Handlers read the latest render through this, never a closure from an older one.
  const latest = useLatest(inputs);
  // Set synchronously on the first start, so a second click before the next render is refused;
  // it also covers the output dialog, which a double click would otherwise open twice.
  const busy = useRef(false);
  // From the reset of the entries until the results are merged: what a cancel may act on.
  const active = useRef(false);
  const cancelAsked = useRef(false);
  const runNumber = useRef(0);

  const pickOutputFolder = useCallback(async (): Promise<string | null> => {
    let answer: string | string[] | null;
    try {
      const current = latest.current.settings.output.outputDir;
      answer = await getShell().openDialog({
        directory: true,
        title: latest.current.t.chooseOutput,
        ...(current ? { defaultPath: current } : {}),
      });
    } catch {
      return null;
    }
    const folder = Array.isArray(answer) ? (answer[0] ?? null) : answer;
    if (!folder) return null;
    latest.current.settings.updateOutput({ outputDir: folder });
    return folder;
  }, [latest]);

  const runBatch = useCallback(
    async (onlyFailed: boolean) => {
      if (busy.current) return;
      const chosen = chooseEntries(latest.current.queue.items, onlyFailed);
      if (chosen.length === 0) return;
      busy.current = true;
      try {
        latest.current.settings.commitEdits();
        let outputDir = latest.current.settings.output.outputDir;
        if (!outputDir) {
          outputDir = (await pickOutputFolder()) ?? "";
          if (!outputDir) return;
        }
        const { queue, settings } = latest.current;
        const started = performance.now();
        runNumber.current += 1;
        active.current = true;
        cancelAsked.current = false;
        // With the start, so the first frame of a run never shows the last run's seconds.
        setElapsedSeconds(0);
        setRunning(true);
        setCancelling(false);
        queue.prepareRun(chosen.map((entry) => entry.path));

        const options: ProcessOptions = settings.options;
        const output: OutputSettings = {
          ...settings.output,
          outputDir,
          preserveStructure: Boolean(settings.output.preserveStructure) && queue.stats.hasFolders,
        };
        const items = chosen.map((entry) => ({ path: entry.path, root: entry.root ?? null }));
        try {
          const results = await commands.process(items, options, output);
          latest.current.queue.applyResults(Array.isArray(results) ? results : []);
        } catch (failure) {
          latest.current.queue.applyResults([]);
          const { code, details } = parseError(failure);
          latest.current.notify(errorText(latest.current.locale, code, details));
        }
        active.current = false;
        setDurationMs(performance.now() - started);
        setRunning(false);
        setCancelling(false);
      } finally {
        busy.current = false;
      }
    },
    [latest, pickOutputFolder],
  );

  const cancelBatch = useCallback(async () => {
    if (!active.current || cancelAsked.current) return;
    const run = runNumber.current;
    cancelAsked.current = true;
    setCancelling(true);
    let stopped: boolean;
    try {
      stopped = (await commands.cancel()) === true;
    } catch {
      if (run !== runNumber.current || !active.current) return;
      cancelAsked.current = false;
      setCancelling(false);
      latest.current.notify(cancelFailedText(latest.current.locale));
      return;
    }
    // Refused (no batch had registered yet): the button is usable again, nothing is shown.
    if (!stopped && run === runNumber.current && active.current) {
      cancelAsked.current = false;
      setCancelling(false);
    }
  }, [latest]);

  useEffect(() => {
    if (!running) return;
    const since = Date.now();
    const timer = setInterval(() => setElapsedSeconds(Math.floor((Date.now() - since) / 1000)), 1000);
    return () => clearInterval(timer);
  }, [running]);

  const progress = progressPercent(inputs.queue.items, inputs.queue.stats);
  return { running, cancelling, elapsedSeconds, durationMs, progress, runBatch, cancelBatch, pickOutputFolder };
}
