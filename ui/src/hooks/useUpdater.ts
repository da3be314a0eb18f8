import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../bridge/commands";
import { getShell } from "../bridge/shell";
import { isNewerVersion } from "../lib/version";
import type { UpdateManifest } from "../types";
import { useLatest } from "./useLatest";
import { useSubscription } from "./useSubscription";

export type UpdateState = "idle" | "checking" | "current" | "available" | "downloading" | "error";

export interface Updater {
  state: UpdateState;
  manifest: UpdateManifest | null;
  progress: number;
  /** `userAsked` false is the silent check: its failure shows nothing. */
  check(userAsked: boolean): void;
  install(): void;
}

/** The silent check runs this long after the program's version becomes known. */
export const silentCheckDelayMs = 1500;

export function useUpdater(version: string): Updater {
  const [state, setStateValue] = useState<UpdateState>("idle");
  const [manifest, setManifestValue] = useState<UpdateManifest | null>(null);
  const [progress, setProgress] = useState(0);
  // Read by callbacks between renders, so a double click cannot start two downloads.
  const stateRef = useRef<UpdateState>("idle");
  const manifestRef = useRef<UpdateManifest | null>(null);
  const versionRef = useLatest(version);

  const setState = useCallback((next: UpdateState) => {
    stateRef.current = next;
    setStateValue(next);
  }, []);

  const check = useCallback(
    (userAsked: boolean) => {
      const running = versionRef.current;
      if (!running) return;
      setState("checking");
      commands.checkForUpdate().then(
        (answer) => {
          // A check that overlaps a download must not take the download's button away.
          if (stateRef.current === "downloading") return;
          manifestRef.current = answer;
          setManifestValue(answer);
          setState(isNewerVersion(String(answer?.version ?? ""), running) ? "available" : "current");
        },
        () => {
          if (stateRef.current === "downloading") return;
          setState(userAsked ? "error" : "idle");
        },
      );
    },
    [versionRef, setState],
  );

  const install = useCallback(() => {
    const held = manifestRef.current;
    if (!held || stateRef.current === "downloading") return;
    setProgress(0);
    setState("downloading");
    commands
      .downloadUpdate(held)
      .then((path) => commands.installUpdate(path))
      // On success the application ends; until then the page stays in "downloading".
      .catch(() => setState("error"));
  }, [setState]);

  useSubscription(() =>
    getShell().listen("update-download-progress", (payload) => {
      const percent = (payload as { percent?: unknown } | null)?.percent;
      if (typeof percent === "number" && Number.isFinite(percent)) setProgress(percent);
    }),
  );

  useEffect(() => {
    const timer = setTimeout(() => check(false), silentCheckDelayMs);
    return () => clearTimeout(timer);
  }, [version, check]);

  return { state, manifest, progress, check, install };
}
