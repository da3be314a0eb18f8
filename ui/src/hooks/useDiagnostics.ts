import { useCallback, useState } from "react";
import { commands } from "../bridge/commands";
import { failureText } from "../bridge/shell";
import { useLatest } from "./useLatest";

/** The diagnostics export into the output folder; the last written path lives as long as the page. */
export function useDiagnostics(outputDir: string, notify: (message: string) => void) {
  const [diagnosticsPath, setDiagnosticsPath] = useState("");
  const latest = useLatest({ outputDir, notify });

  const exportDiagnostics = useCallback(async () => {
    const folder = latest.current.outputDir;
    if (!folder) return;
    try {
      setDiagnosticsPath(String(await commands.exportDiagnostics(folder)));
    } catch (failure) {
      latest.current.notify(failureText(failure));
    }
  }, [latest]);

  return { diagnosticsPath, exportDiagnostics };
}
