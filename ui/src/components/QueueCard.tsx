import { FolderOpen, Plus, RotateCcw } from "lucide-react";
import type { Locale, Texts } from "../i18n/texts";
import { formatBytes } from "../lib/format";
import type { QueueEntry, QueueStats } from "../lib/queue";
import { FileRow } from "./FileRow";
import { ResultBar } from "./ResultBar";

interface QueueCardProps {
  t: Texts;
  locale: Locale;
  items: readonly QueueEntry[];
  stats: QueueStats;
  dragging: boolean;
  running: boolean;
  durationMs: number;
  onChooseFiles(): void;
  onChooseFolder(): void;
  onClear(): void;
  onRemove(path: string): void;
  onOpen(path: string, reveal: boolean): void;
  onOpenOutput(): void;
  onRetryFailed?(): void;
  onPreview?(entry: QueueEntry): void;
}

export function QueueCard(props: QueueCardProps) {
  const { t, locale, items, stats, running } = props;
  return (
    <section className={props.dragging ? "queue-card dragging" : "queue-card"}>
      <div className="queue-head">
        <div>
          <strong>{t.queue}</strong>
          <span>{t.queueSummary(items.length, formatBytes(stats.totalBytes))}</span>
        </div>
        <div className="queue-actions">
          <button type="button" disabled={running} onClick={props.onChooseFiles}>
            <Plus size={15} />
            {t.addFiles}
          </button>
          <button type="button" disabled={running} onClick={props.onChooseFolder}>
            <FolderOpen size={15} />
            {t.addFolder}
          </button>
          {stats.failed > 0 && props.onRetryFailed && (
            <button type="button" disabled={running} onClick={props.onRetryFailed}>
              <RotateCcw size={14} />
              {t.retryFailed}
            </button>
          )}
          <button type="button" className="quiet-danger" disabled={running} onClick={props.onClear}>
            {t.clear}
          </button>
        </div>
      </div>
      <div className="file-list">
        {items.map((entry) => (
          <FileRow key={entry.path} entry={entry} t={t} locale={locale} running={running}
            onRemove={props.onRemove} onOpen={props.onOpen} onPreview={props.onPreview} />
        ))}
      </div>
      {stats.done > 0 && !running && (
        <ResultBar t={t} done={stats.done} inputBytes={stats.inputBytes} outputBytes={stats.outputBytes}
          durationMs={props.durationMs} onOpenOutput={props.onOpenOutput} />
      )}
    </section>
  );
}
