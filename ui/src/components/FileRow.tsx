import { Check, ExternalLink, Eye, FolderSearch, Image, Minus, Trash2, TriangleAlert, X } from "lucide-react";
import { memo } from "react";
import { errorText, type Locale, type Texts } from "../i18n/texts";
import { formatBytes, percentSaved, wholePercent } from "../lib/format";
import type { QueueEntry } from "../lib/queue";

export interface FileRowProps {
  entry: QueueEntry;
  /** Offset from the list's top: only the rows in view are drawn. */
  top: number;
  t: Texts;
  locale: Locale;
  running: boolean;
  onRemove(path: string): void;
  onOpen(path: string, reveal: boolean): void;
  onPreview?(entry: QueueEntry): void;
}

export const FileRow = memo(function FileRow(props: FileRowProps) {
  const { entry, t, locale, running, onRemove, onOpen, onPreview } = props;
  const { status, result } = entry;
  const outputPath = status === "done" ? result?.outputPath : null;
  const showSaved = status === "done" && result?.outputBytes != null;
  return (
    <div className="file-row" style={{ transform: `translateY(${props.top}px)` }}>
      <FileState status={status} />
      <div className="file-copy">
        <strong title={entry.path}>{entry.relativePath || entry.name}</strong>
        <FileMeta entry={entry} t={t} locale={locale} />
      </div>
      {showSaved && (
        <span className="saved-badge">−{wholePercent(percentSaved(result.inputBytes, result.outputBytes))}%</span>
      )}
      {status === "processing" && (
        <span className="working">
          <i />
          {t.processing}
        </span>
      )}
      <div className="result-actions">
        {onPreview && status !== "unsupported" && status !== "processing" && (
          <button type="button" title={t.preview} onClick={() => onPreview(entry)}>
            <Eye size={14} />
          </button>
        )}
        {outputPath && (
          <>
            <button type="button" title={t.openFile} onClick={() => onOpen(outputPath, false)}>
              <ExternalLink size={14} />
            </button>
            <button type="button" title={t.showInFolder} onClick={() => onOpen(outputPath, true)}>
              <FolderSearch size={14} />
            </button>
          </>
        )}
      </div>
      {!running && (
        <button type="button" className="remove-file" aria-label={t.remove} onClick={() => onRemove(entry.path)}>
          <Trash2 size={15} />
        </button>
      )}
    </div>
  );
});

export function FileState({ status }: { status: QueueEntry["status"] }) {
  const icon =
    status === "done" ? <Check size={16} />
    : status === "error" ? <X size={16} />
    : status === "skipped" ? <Minus size={16} />
    : status === "unsupported" ? <TriangleAlert size={15} />
    : <Image size={16} />;
  return <span className={`file-state ${status}`}>{icon}</span>;
}

/** The detail line of a row: size, input format, and what the run made of it. */
export function fileMetaText(entry: QueueEntry, t: Texts, locale: Locale): string {
  const parts = [formatBytes(entry.size)];
  if (entry.format) parts.push(entry.format.toUpperCase());
  const result = entry.result;
  if (entry.status === "done" && result) {
    parts.push(`→ ${(result.format ?? "").toUpperCase()} ${result.width ?? ""}×${result.height ?? ""}`);
    if (result.outputBytes != null) parts.push(formatBytes(result.outputBytes));
    if (result.targetMet === false) parts.push(t.targetMissed);
    if (result.colorConverted) parts.push(t.colorConverted);
    if (result.alphaFlattened) parts.push(t.alphaFlattened);
  } else if (entry.status === "skipped") {
    parts.push(t.skippedExisting);
  } else if (entry.status === "error" || entry.status === "unsupported") {
    parts.push(errorText(locale, entry.errorCode, entry.error));
  }
  return parts.join(" · ");
}

function FileMeta({ entry, t, locale }: { entry: QueueEntry; t: Texts; locale: Locale }) {
  const text = fileMetaText(entry, t, locale);
  // The line is cut with an ellipsis; the whole text stays readable as its tooltip.
  return <span title={text}>{text}</span>;
}
