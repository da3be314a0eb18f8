import { useVirtualizer } from "@tanstack/react-virtual";
import { FolderOpen, Plus, RotateCcw } from "lucide-react";
import { useCallback, useRef } from "react";
import type { Locale, Texts } from "../i18n/texts";
import { formatBytes } from "../lib/format";
import type { QueueEntry, QueueStats } from "../lib/queue";
import { FileRow, type FileRowProps } from "./FileRow";
import { ResultBar } from "./ResultBar";

interface QueueCardProps {
  t: Texts;
  locale: Locale;
  items: readonly QueueEntry[];
  /** The entries' paths in order, a new list only when the order changes. */
  paths: readonly string[];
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
          {/* The batch view's one level-one heading; the focus lands here when the drop zone gives way. */}
          <h1 tabIndex={-1}>{t.queue}</h1>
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
      <FileList items={items} paths={props.paths} t={t} locale={locale} running={running} onRemove={props.onRemove}
        onOpen={props.onOpen} onPreview={props.onPreview} />
      {stats.done > 0 && !running && (
        <ResultBar t={t} done={stats.done} inputBytes={stats.inputBytes} outputBytes={stats.outputBytes}
          durationMs={props.durationMs} onOpenOutput={props.onOpenOutput} />
      )}
    </section>
  );
}

type RowProps = Omit<FileRowProps, "entry" | "top">;

// Every row is one line of name and one of details, so all rows have the style sheet's height.
const rowHeight = 60;
const estimateSize = () => rowHeight;

/** Draws only the rows in view, so a queue of tens of thousands lists and scrolls at once. */
function FileList({ items, paths, ...rowProps }: RowProps & { items: readonly QueueEntry[]; paths: readonly string[] }) {
  const scroller = useRef<HTMLDivElement>(null);
  // A new key function makes the virtualizer lay out every row again: it changes only with the
  // order, not with each status a run brings.
  const getItemKey = useCallback((index: number) => paths[index], [paths]);
  // The page is not built with the React compiler, and the rows are drawn afresh from the
  // virtualizer on every render, so nothing memoises what it returns.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize,
    getItemKey,
    overscan: 6,
  });
  return (
    // Focusable, so the keyboard scrolls to rows that are not drawn yet (Tab reaches only drawn ones).
    <div className="file-list" ref={scroller} tabIndex={0}>
      <div className="file-rows" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((row) => (
          <FileRow key={row.key} entry={items[row.index]} top={row.start} {...rowProps} />
        ))}
      </div>
    </div>
  );
}
