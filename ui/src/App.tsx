import { useCallback, useEffect, useRef, useState } from "react";
import { commands, openPath } from "./bridge/commands";
import { getShell, type DragDropEvent, type Unlisten } from "./bridge/shell";
import { DropZone } from "./components/DropZone";
import { Notice } from "./components/Notice";
import { QueueCard } from "./components/QueueCard";
import { SettingsPanel } from "./components/SettingsPanel";
import { SideRail, type View } from "./components/SideRail";
import { TopBar } from "./components/TopBar";
import { useQueue } from "./hooks/useQueue";
import { useSettings } from "./hooks/useSettings";
import { initialLocale, saveLocale } from "./i18n/locale";
import { texts, type Locale } from "./i18n/texts";
import type { AppInfo } from "./types";
import { ProcessView } from "./views/ProcessView";

/** The file dialog's filter until the application information names the real list. */
export const fallbackExtensions = ["jpg", "jpeg", "png", "webp"];

/** Subscribes once; a subscription that resolves after unmounting is ended at once. */
function useSubscription(subscribe: () => Promise<Unlisten>) {
  const subscribeRef = useRef(subscribe);
  useEffect(() => {
    let disposed = false;
    let stop: Unlisten | null = null;
    subscribeRef.current().then((unlisten) => {
      if (disposed) unlisten();
      else stop = unlisten;
    });
    return () => {
      disposed = true;
      stop?.();
    };
  }, []);
}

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
  // Driven by the batch run flow.
  const [running] = useState(false);
  const [durationMs] = useState(0);

  const t = texts[locale];
  const version = info?.version ?? "";
  const queue = useQueue(info?.heic ?? false);
  const settings = useSettings();

  // Listeners live for the whole page but always reach the queue of the latest render.
  const addPaths = useRef(queue.addPaths);
  addPaths.current = queue.addPaths;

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
  }, [info]);

  const changeLocale = useCallback((next: Locale) => {
    setLocale(next);
    saveLocale(next);
  }, []);

  const showNotice = useCallback((message: string) => setNotice(message), []);
  const open = useCallback((path: string, reveal: boolean) => openPath(path, reveal, showNotice), [showNotice]);

  const chooseFiles = useCallback(async () => {
    let answer: string | string[] | null = null;
    try {
      answer = await getShell().openDialog({
        multiple: true,
        filters: [{ name: t.images, extensions: info?.supportedExtensions ?? fallbackExtensions }],
      });
    } catch {
      return;
    }
    await addPaths.current(asPathList(answer));
  }, [t, info]);

  const chooseFolder = useCallback(async () => {
    let answer: string | string[] | null = null;
    try {
      answer = await getShell().openDialog({ directory: true });
    } catch {
      return;
    }
    await addPaths.current(asPathList(answer).slice(0, 1));
  }, []);

  const outputDir = settings.output.outputDir;
  const openOutput = useCallback(() => {
    if (outputDir) open(outputDir, true);
  }, [outputDir, open]);

  const hasFiles = queue.items.length > 0;
  return (
    <div className="app-shell">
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
              <QueueCard t={t} locale={locale} items={queue.items} stats={queue.stats} dragging={dragging}
                running={running} durationMs={durationMs} onChooseFiles={chooseFiles} onChooseFolder={chooseFolder}
                onClear={queue.clear} onRemove={queue.remove} onOpen={open} onOpenOutput={openOutput} />
              <SettingsPanel t={t} image={settings.image} output={settings.output} disabled={running}
                hasFolders={queue.stats.hasFolders} onImage={settings.updateImage} onOutput={settings.updateOutput}
                onPreset={settings.applyPreset} />
            </>
          }
        />
      ) : (
        <main className="main-stage panel-stage" />
      )}
      <footer>
        <span>{t.originalsSafe}</span>
        <span>Fennow {version}</span>
      </footer>
    </div>
  );
}
