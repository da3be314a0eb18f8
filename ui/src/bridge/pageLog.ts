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

/**
 * Sends console errors, uncaught errors and policy violations to the shell, which prints them when
 * asked to. Answers the undoing of it.
 */
export function forwardPageLogs(win: Window): () => void {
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
  const onError = (event: ErrorEvent) =>
    pageLog("error", `${event.message} (${event.filename}:${event.lineno}:${event.colno})`);
  const onRejection = (event: PromiseRejectionEvent) => pageLog("error", `unhandled rejection: ${describe([event.reason])}`);
  const onViolation = (event: SecurityPolicyViolationEvent) =>
    pageLog("error", `blocked by ${event.violatedDirective}: ${event.blockedURI}`);
  win.addEventListener("error", onError);
  win.addEventListener("unhandledrejection", onRejection);
  win.document.addEventListener("securitypolicyviolation", onViolation);
  return () => {
    console.error = originalError;
    console.warn = originalWarn;
    win.removeEventListener("error", onError);
    win.removeEventListener("unhandledrejection", onRejection);
    win.document.removeEventListener("securitypolicyviolation", onViolation);
  };
}
