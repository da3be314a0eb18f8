import { pageLog } from "./commands";
import { failureText } from "./shell";

function describe(values: unknown[]): string {
  return values
    .map((value) => {
      if (typeof value === "string") return value;
      if (value instanceof Error) return value.stack ?? value.message;
      try {
        return JSON.stringify(value);
      } catch {
        return failureText(value);
      }
    })
    .join(" ");
}

/** Sends console errors, uncaught errors and policy violations to the shell, which prints them when asked to. */
export function forwardPageLogs(win: Window): void {
  const originalError = console.error.bind(console);
  const originalWarn = console.warn.bind(console);
  console.error = (...values: unknown[]) => {
    originalError(...values);
    pageLog("error", describe(values));
  };
  console.warn = (...values: unknown[]) => {
    originalWarn(...values);
    pageLog("warn", describe(values));
  };
  win.addEventListener("error", (event) => {
    pageLog("error", `${event.message} (${event.filename}:${event.lineno}:${event.colno})`);
  });
  win.addEventListener("unhandledrejection", (event) => {
    pageLog("error", `unhandled rejection: ${describe([event.reason])}`);
  });
  win.document.addEventListener("securitypolicyviolation", (event) => {
    pageLog("error", `blocked by ${event.violatedDirective}: ${event.blockedURI}`);
  });
}
