import { FolderOpen, X, Zap } from "lucide-react";
import type { Texts } from "../i18n/texts";

interface ActionDockProps {
  t: Texts;
  elapsedSeconds: number;
  finished: number;
  count: number;
  running: boolean;
  cancelling: boolean;
  progress: number;
  outputDir: string;
  onChooseOutput(): void;
  onStart(): void;
  onCancel(): void;
}

export function ActionDock(props: ActionDockProps) {
  const { t, running, cancelling, count, outputDir } = props;
  return (
    <section className="action-dock">
      <button type="button" className="output-picker" disabled={running} onClick={props.onChooseOutput}>
        <span className="folder-icon">
          <FolderOpen size={17} />
        </span>
        <span>
          <small>{t.output}</small>
          <strong title={outputDir || undefined}>{outputDir || t.chooseOutput}</strong>
        </span>
      </button>
      <div className="dock-progress">
        {running && (
          <>
            <span>
              {props.finished} / {count} · {props.elapsedSeconds}s
            </span>
            <div className="progress-track">
              <span style={{ width: `${props.progress}%` }} />
            </div>
          </>
        )}
      </div>
      {running ? (
        <button type="button" className="primary-action cancel" disabled={cancelling} onClick={props.onCancel}>
          <X size={17} />
          {cancelling ? t.cancelling : t.cancel}
        </button>
      ) : (
        <button type="button" className="primary-action" disabled={count === 0} onClick={props.onStart}>
          <Zap size={17} fill="currentColor" />
          {t.start(count)}
        </button>
      )}
    </section>
  );
}
