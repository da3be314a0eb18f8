import { Check, FolderOpen } from "lucide-react";
import type { Texts } from "../i18n/texts";
import { formatBytes, percentSaved, wholePercent } from "../lib/format";

interface ResultBarProps {
  t: Texts;
  done: number;
  inputBytes: number;
  outputBytes: number;
  durationMs: number;
  onOpenOutput(): void;
}

export function ResultBar({ t, done, inputBytes, outputBytes, durationMs, onOpenOutput }: ResultBarProps) {
  return (
    <div className="result-bar">
      <span className="result-check">
        <Check size={15} />
      </span>
      <div>
        <strong>{t.completed(done)}</strong>
        <span>{t.resultLine(formatBytes(inputBytes), formatBytes(outputBytes), (durationMs / 1000).toFixed(1))}</span>
      </div>
      <b>{t.savedPercent(wholePercent(percentSaved(inputBytes, outputBytes)))}</b>
      <button type="button" onClick={onOpenOutput}>
        <FolderOpen size={14} />
        {t.openOutput}
      </button>
    </div>
  );
}
