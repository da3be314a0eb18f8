import { ShieldCheck } from "lucide-react";
import type { Updater } from "../hooks/useUpdater";
import type { Texts } from "../i18n/texts";
import { formatBytes } from "../lib/format";

interface AboutPanelProps {
  t: Texts;
  version: string;
  heic: boolean;
  outputDir: string;
  diagnosticsPath: string;
  update: Updater;
  onExportDiagnostics(): void;
  onOpenPath(path: string): void;
  onCheckUpdates(): void;
  onInstallUpdate(): void;
}

export function AboutPanel(props: AboutPanelProps) {
  const { t, update, diagnosticsPath } = props;
  return (
    <section className="panel-card">
      <div className="about-panel">
        <span className="about-icon active">
          <ShieldCheck size={30} />
        </span>
        <h2>{t.aboutTitle}</h2>
        <p>{t.aboutBody(props.version)}</p>
        <div className="legal-copy">
          <b>{t.privacyTitle}</b>
          <span>{t.privacyBody}</span>
          <b>{t.heicSupport}</b>
          <span>{props.heic ? t.heicOn : t.heicOff}</span>
        </div>
        <div className="update-row">
          <div>
            <strong>{t.updates}</strong>
            <UpdateStatus t={t} update={update} />
          </div>
          {update.state === "available" ? (
            <button type="button" className="primary-action small" onClick={props.onInstallUpdate}>
              {t.downloadInstall}
            </button>
          ) : (
            <button
              type="button"
              className="secondary-action"
              disabled={update.state === "checking" || update.state === "downloading"}
              onClick={props.onCheckUpdates}
            >
              {update.state === "checking" ? t.checking : t.checkUpdates}
            </button>
          )}
        </div>
        <button
          type="button"
          className="secondary-action wide"
          disabled={!props.outputDir}
          onClick={props.onExportDiagnostics}
        >
          {t.exportDiagnostics}
        </button>
        {diagnosticsPath && (
          <button type="button" className="tool-result" onClick={() => props.onOpenPath(diagnosticsPath)}>
            {diagnosticsPath}
          </button>
        )}
      </div>
    </section>
  );
}

function UpdateStatus({ t, update }: { t: Texts; update: Updater }) {
  switch (update.state) {
    case "current":
      return <span>{t.upToDate}</span>;
    case "available":
      return update.manifest ? (
        <span className="ok">
          {t.updateAvailable(String(update.manifest.version))} · {formatBytes(update.manifest.bytes)}
        </span>
      ) : null;
    case "downloading":
      return <span>{t.downloading(Math.round(update.progress))}</span>;
    case "error":
      return <span className="error">{t.updateFailed}</span>;
    default:
      return null;
  }
}

export function AboutView(props: AboutPanelProps) {
  return (
    <main className="main-stage panel-stage">
      <AboutPanel {...props} />
    </main>
  );
}
