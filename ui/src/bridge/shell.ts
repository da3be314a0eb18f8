// The one seam between the page and whatever hosts it: the native window, or a test double.

export type DragDropKind = "over" | "leave" | "drop";

export interface DragDropEvent {
  kind: DragDropKind;
  paths: string[];
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string | null;
  filters?: DialogFilter[];
  /** The folder a folder dialog opens in, when it still exists. */
  defaultPath?: string;
}

export type Unlisten = () => void;

export interface Shell {
  /** Resolves with the command's answer; rejects with its error text (always a string). */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten>;
  /** null when cancelled, one path, or several when `multiple` was asked for. */
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
}

let current: Shell | null = null;

/** Installs the shell every command goes through (the native one at start-up, a double in tests). */
export function setShell(shell: Shell | null): void {
  current = shell;
}

export function getShell(): Shell {
  if (!current) throw new Error("no shell installed");
  return current;
}

/** Any rejection value as the plain text the page shows or parses. */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (failure === null || failure === undefined) return "";
  try {
    return String(failure);
  } catch {
    return "";
  }
}
