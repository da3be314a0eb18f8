import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { pageReady } from "./bridge/commands";
import { forwardPageLogs } from "./bridge/pageLog";
import { setShell } from "./bridge/shell";
import { createWebKitShell, type HostWindow } from "./bridge/webkitShell";
import "./styles.css";

// The event hook must exist before the first command, so the shell can answer with events at once.
setShell(createWebKitShell(window as unknown as HostWindow));
forwardPageLogs(window);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The frame holding the first render is painted before a task queued from its animation callback runs.
requestAnimationFrame(() => setTimeout(() => pageReady(performance.now()), 0));
