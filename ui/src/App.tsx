import { useCallback, useEffect, useRef, useState } from "react";
import { commands, openPath } from "./bridge/commands";
import { ActionDock } from "./components/ActionDock";
import { PreviewDialog } from "./components/PreviewDialog";
import { getShell, type DragDropEvent } from "./bridge/shell";
import { DropZone } from "./components/DropZone";
import { Notice } from "./components/Notice";
import { QueueCard } from "./components/QueueCard";
import { SettingsPanel } from "./components/SettingsPanel";
import { SideRail, type View } from "./components/SideRail";
import { TopBar } from "./components/TopBar";
import { useDiagnostics } from "./hooks/useDiagnostics";
import { useLatest } from "./hooks/useLatest";
import { usePreview } from "./hooks/usePreview";
import { useQueue } from "./hooks/useQueue";
import { useRunFlow } from "./hooks/useRunFlow";
import { useSettings } from "./hooks/useSettings";
import { useSubscription } from "./hooks/useSubscription";
import { useUpdater } from "./hooks/useUpdater";
import { initialLocale, saveLocale } from "./i18n/locale";
import { texts, type Locale } from "./i18n/texts";
import type { QueueEntry } from "./lib/queue";
import type { AppInfo } from "./types";
import { AboutView } from "./views/AboutView";
import { ProcessView } from "./views/ProcessView";

/** The file dialog's filter until the application information names the real list. */
export const fallbackExtensions = ["jpg", "jpeg", "png", "webp"];


function asPathList(answer: string | string[] | null): string[] {
  if (answer === null) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export function App() {
  const [locale, setLocale] = useState<Locale>(initialLocale);
  const [view, setView] = useState<View>("process");
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [dragging, setDragging] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);

  const t = texts[locale];
  const version = info?.version ?? "";
  const queue = useQueue(info?.heic ?? false);
  const settings = useSettings();
  const showNotice = useCallback((message: string) => setNotice(message), []);
  const run = useRunFlow({ queue, settings, locale, t, notify: showNotice });
  const running = run.running;
  const preview = usePreview(settings.options, locale);
  const update = useUpdater(version);
  const diagnostics = useDiagnostics(settings.output.outputDir, showNotice);

  // Each change to "available" announces the version, in the language of that moment.
  const [seenUpdateState, setSeenUpdateState] = useState(update.state);
  if (seenUpdateState !== update.state) {
    setSeenUpdateState(update.state);
    if (update.state === "available" && update.manifest) setNotice(t.updateAvailable(String(update.manifest.version)));
  }

  // Listeners live for the whole page but always reach the queue of the latest render.
  const addPaths = useLatest(queue.addPaths);

  useSubscription(() =>
    getShell().onDragDrop((event: DragDropEvent) => {
      if (event.kind === "over") setDragging(true);
      else if (event.kind === "leave") setDragging(false);
      else {
        setDragging(false);
        setView("process");
        void addPaths.current(event.paths);
      }
    }),
  );
  useSubscription(() =>
    getShell().listen("open-paths", (payload) => {
      if (!Array.isArray(payload)) return;
      setView("process");
      void addPaths.current(payload.filter((p): p is string => typeof p === "string"));
    }),
  );

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    commands.appInfo().then(setInfo, () => {});
  }, []);

  const startupAsked = useRef(false);
  useEffect(() => {
    if (!info || startupAsked.current) return;
    startupAsked.current = true;
    commands.startupPaths().then(
      (paths) => void addPaths.current(Array.isArray(paths) ? paths : []),
      () => {},
    );
  }, [info, addPaths]);

  const changeLocale = useCallback((next: Locale) => {
    setLocale(next);
    saveLocale(next);
  }, []);

  const open = useCallback((path: string, reveal: boolean) => openPath(path, reveal, showNotice), [showNotice]);

  const chooseFiles = useCallback(async () => {
    let answer: string | string[] | null;
    try {
      answer = await getShell().openDialog({
        multiple: true,
        filters: [{ name: t.images, extensions: info?.supportedExtensions ?? fallbackExtensions }],
      });
    } catch {
      return;
    }
    await addPaths.current(asPathList(answer));
  }, [t, info, addPaths]);

  const outputDir = settings.output.outputDir;
  const chooseFolder = useCallback(async () => {
    let answer: string | string[] | null;
    try {
      answer = await getShell().openDialog({ directory: true, ...(outputDir ? { defaultPath: outputDir } : {}) });
    } catch {
      return;
    }
    await addPaths.current(asPathList(answer).slice(0, 1));
  }, [addPaths, outputDir]);

  const openOutput = useCallback(() => {
    if (outputDir) open(outputDir, true);
  }, [outputDir, open]);

  const { runBatch } = run;
  const startAll = useCallback(() => void runBatch(false), [runBatch]);
  const retryFailed = useCallback(() => void runBatch(true), [runBatch]);
  const { check: checkForUpdate } = update;
  const checkUpdates = useCallback(() => checkForUpdate(true), [checkForUpdate]);
  const openRevealed = useCallback((path: string) => open(path, true), [open]);
  const { commitEdits } = settings;
  const { openPreview: showPreview } = preview;
  // A preview shows what a run would make: a size still being typed counts.
  const openPreview = useCallback(
    (entry: QueueEntry) => {
      commitEdits();
      showPreview(entry);
    },
    [commitEdits, showPreview],
  );

  const hasFiles = queue.items.length > 0;
  return (
    <div className={preview.state ? "app-shell dialog-open" : "app-shell"}>
      {notice !== null && <Notice message={notice} onClose={() => setNotice(null)} />}
      <SideRail t={t} view={view} version={version} onNavigate={setView} />
      <TopBar t={t} title={view === "about" ? t.navAbout : t.pageTitle} locale={locale} onLocale={changeLocale} />
      {view === "process" ? (
        <ProcessView
          t={t}
          hasFiles={hasFiles}
          dropZone={<DropZone t={t} dragging={dragging} onChooseFiles={chooseFiles} onChooseFolder={chooseFolder} />}
          work={
            <>
              <QueueCard t={t} locale={locale} items={queue.items} paths={queue.paths} stats={queue.stats} dragging={dragging}
                running={running} durationMs={run.durationMs} onChooseFiles={chooseFiles} onChooseFolder={chooseFolder}
                onClear={queue.clear} onRemove={queue.remove} onOpen={open} onOpenOutput={openOutput}
                onRetryFailed={retryFailed} onPreview={openPreview} />
              <SettingsPanel t={t} image={settings.image} output={settings.output} disabled={running}
                hasFolders={queue.stats.hasFolders} drafts={settings.drafts} onImage={settings.updateImage}
                onOutput={settings.updateOutput} onPreset={settings.applyPreset} onEdit={settings.editField}
                onCommit={settings.commitField} />
            </>
          }
          dock={
            <ActionDock t={t} elapsedSeconds={run.elapsedSeconds} finished={queue.stats.finished}
              count={queue.stats.processable} running={running} cancelling={run.cancelling} progress={run.progress}
              outputDir={outputDir} onChooseOutput={run.pickOutputFolder} onStart={startAll} onCancel={run.cancelBatch} />
          }
        />
      ) : (
        <AboutView t={t} version={version} heic={info?.heic ?? false} outputDir={outputDir}
          diagnosticsPath={diagnostics.diagnosticsPath} update={update}
          onExportDiagnostics={diagnostics.exportDiagnostics} onOpenPath={openRevealed}
          onCheckUpdates={checkUpdates} onInstallUpdate={update.install} />
      )}
      {preview.state && (
        <PreviewDialog t={t} name={preview.state.name} preview={preview.state.preview} error={preview.state.error}
          onClose={preview.closePreview} />
      )}
      <footer>
        <span>{t.originalsSafe}</span>
        <span>Fennow {version}</span>
      </footer>
    </div>
  );
}
