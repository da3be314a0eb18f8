import { Sparkles } from "lucide-react";
import { useLayoutEffect, useRef, type ReactNode } from "react";
import type { Texts } from "../i18n/texts";

interface ProcessViewProps {
  t: Texts;
  hasFiles: boolean;
  /** The queue card and the settings panel, shown while the queue holds entries. */
  work: ReactNode;
  dropZone: ReactNode;
  /** Closes the stage in both states. */
  dock?: ReactNode;
}

export function ProcessView({ t, hasFiles, work, dropZone, dock }: ProcessViewProps) {
  const stage = useRef<HTMLElement>(null);
  const hadFiles = useRef(hasFiles);
  // The drop zone and the queue replace each other; the focus they held would fall to the page's
  // body, so it moves to what took their place.
  useLayoutEffect(() => {
    if (hadFiles.current === hasFiles) return;
    hadFiles.current = hasFiles;
    const active = document.activeElement;
    if (active && active !== document.body) return;
    stage.current?.querySelector<HTMLElement>(hasFiles ? ".queue-head h1" : ".drop-primary")?.focus();
  }, [hasFiles]);
  return (
    <main ref={stage} className={hasFiles ? "main-stage has-files" : "main-stage is-empty"}>
      {hasFiles ? (
        <div className="work-area">{work}</div>
      ) : (
        <div className="empty-stage">
          <section className="hero">
            <span className="eyebrow">
              <Sparkles size={13} />
              {t.eyebrow}
            </span>
            <h1>{t.heroTitle}</h1>
            <p>{t.heroSubtitle}</p>
          </section>
          {dropZone}
        </div>
      )}
      {dock}
    </main>
  );
}
