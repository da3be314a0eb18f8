import { X } from "lucide-react";
import { useEffect } from "react";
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

export function PreviewDialog({ t, name, preview, error, onClose }: PreviewDialogProps) {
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
        className="comparison-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={t.previewTitle}
        onClick={(event) => event.stopPropagation()}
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
