import { X } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent } from "react";
import type { Texts } from "../i18n/texts";
import { formatBytes, percentSaved, wholePercent } from "../lib/format";
import type { PreviewResponse } from "../types";

interface PreviewDialogProps {
  t: Texts;
  name: string;
  preview: PreviewResponse | null;
  error: string;
  onClose(): void;
}

const focusable = "button:not(:disabled), [href], input:not(:disabled), select:not(:disabled), [tabindex]:not([tabindex='-1'])";

/** Tab and Shift+Tab go round the dialog's own controls. */
function keepTabInside(event: ReactKeyboardEvent<HTMLElement>) {
  if (event.key !== "Tab") return;
  const controls = [...event.currentTarget.querySelectorAll<HTMLElement>(focusable)];
  if (controls.length === 0) return;
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = document.activeElement;
  const leaving = event.shiftKey ? active === first || !controls.includes(active as HTMLElement) : active === last;
  if (!leaving) return;
  event.preventDefault();
  (event.shiftKey ? last : first).focus();
}

export function PreviewDialog({ t, name, preview, error, onClose }: PreviewDialogProps) {
  const dialog = useRef<HTMLElement>(null);
  // The dialog takes the focus while it is open and hands it back to what opened it, or, when that
  // is gone (a row that scrolled away or started processing), to the queue's heading.
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dialog.current?.querySelector<HTMLElement>("header button")?.focus();
    return () => {
      if (opener?.isConnected && opener !== document.body) opener.focus();
      else document.querySelector<HTMLElement>(".queue-head h1")?.focus();
    };
  }, []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div className="comparison-backdrop" onClick={onClose}>
      <section
        ref={dialog}
        className="comparison-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={t.previewTitle}
        onClick={(event) => event.stopPropagation()}
        onKeyDown={keepTabInside}
      >
        <header>
          <div>
            <strong>{t.previewTitle}</strong>
            <small>{name}</small>
          </div>
          <button type="button" aria-label={t.close} onClick={onClose}>
            <X size={18} />
          </button>
        </header>
        {!preview && !error && <div className="comparison-status">{t.previewing}</div>}
        {error && <div className="comparison-status error">{error}</div>}
        {preview && <Comparison t={t} preview={preview} />}
      </section>
    </div>
  );
}

function Comparison({ t, preview }: { t: Texts; preview: PreviewResponse }) {
  const saved = wholePercent(percentSaved(preview.beforeBytes, preview.afterBytes));
  return (
    <>
      <div className="comparison-labels">
        <b>
          {t.original} · {preview.sourceWidth}×{preview.sourceHeight} · {formatBytes(preview.beforeBytes)}
        </b>
        <b>
          {t.result} · {String(preview.format ?? "").toUpperCase()} {preview.width}×{preview.height} ·{" "}
          {formatBytes(preview.afterBytes)}
          <em>−{saved}%</em>
        </b>
      </div>
      <div className="comparison-images">
        <span>
          <img src={preview.before} alt={t.original} decoding="async" />
        </span>
        <span className="checker">
          <img src={preview.after} alt={t.result} decoding="async" />
        </span>
      </div>
      {preview.targetMet === false && <div className="comparison-status warn">{t.targetMissed}</div>}
      {preview.alphaFlattened === true && <div className="comparison-status">{t.alphaFlattened}</div>}
    </>
  );
}
