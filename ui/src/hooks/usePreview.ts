import { useCallback, useRef, useState } from "react";
import { commands, parseError } from "../bridge/commands";
import { errorText, type Locale } from "../i18n/texts";
import type { QueueEntry } from "../lib/queue";
import type { PreviewResponse, ProcessOptions } from "../types";
import { useLatest } from "./useLatest";

export interface PreviewState {
  name: string;
  preview: PreviewResponse | null;
  error: string;
}

export interface PreviewFlow {
  state: PreviewState | null;
  openPreview(entry: QueueEntry): void;
  closePreview(): void;
}

/** The preview dialog's state; the options and the locale are read when a request starts or fails. */
export function usePreview(options: ProcessOptions, locale: Locale): PreviewFlow {
  const [state, setState] = useState<PreviewState | null>(null);
  const latest = useLatest({ options, locale });
  // Every open and close starts a new request number; an answer for an older one is dropped.
  const request = useRef(0);

  const openPreview = useCallback((entry: QueueEntry) => {
    const id = ++request.current;
    setState({ name: entry.name, preview: null, error: "" });
    commands.preview(entry.path, latest.current.options).then(
      (preview) => {
        if (id === request.current) setState((old) => (old ? { ...old, preview } : old));
      },
      (failure: unknown) => {
        if (id !== request.current) return;
        const { code, details } = parseError(failure);
        const error = errorText(latest.current.locale, code, details);
        setState((old) => (old ? { ...old, error } : old));
      },
    );
  }, [latest]);

  const closePreview = useCallback(() => {
    request.current += 1;
    setState(null);
  }, []);

  return { state, openPreview, closePreview };
}
