import { FolderOpen, X, Zap } from "lucide-react";
import { useLayoutEffect, useRef, type MouseEvent } from "react";
import type { Texts } from "../i18n/texts";

/** How long the cancel button ignores activation after it takes the start button's place. */
export const cancelArmDelayMs = 500;

/**
 * A cancel must be a deliberate act: the second click of a double click on the start button lands
 * on the cancel button that replaced it. Activation is ignored for a moment after the button
 * appears, and a click whose press began before it appeared is ignored too.
 */
function useDeliberateCancel(running: boolean) {
  const shownAt = useRef(0);
  const pressedAt = useRef(-Infinity);
  useLayoutEffect(() => {
    if (running) shownAt.current = Date.now();
  }, [running]);
  return {
    onPointerDown() {
      pressedAt.current = Date.now();
    },
    accepts(event: MouseEvent) {
      const now = Date.now();
      if (now - shownAt.current < cancelArmDelayMs) return false;
      // A keyboard activation has no press (detail 0).
      return event.detail === 0 || pressedAt.current >= shownAt.current;
    },
  };
}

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
  const guard = useDeliberateCancel(running);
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
      {/* One element for both, so the keyboard focus stays on it when a run starts. */}
      {running ? (
        <button type="button" className="primary-action cancel" disabled={cancelling} onPointerDown={guard.onPointerDown}
          onClick={(event) => {
            if (guard.accepts(event)) props.onCancel();
          }}>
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
