import type { DragDropEvent, DragDropKind, OpenDialogOptions, Shell, Unlisten } from "./shell";
import { failureText } from "./shell";

// What the native window provides: a message handler whose postMessage answers an envelope as its
// JSON text (parsed here, so that its members keep the order they were written in).
interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

export interface HostWindow {
  webkit?: { messageHandlers?: { fennow?: MessageHandler } };
  __fennow?: { dispatch(name: string, payload: unknown): void };
}

type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };

export const NOT_IN_SHELL = "The Fennow window is not available";

function readEnvelope(reply: unknown): Envelope | null {
  let value = reply;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (typeof value !== "object" || value === null || !("ok" in value)) return null;
  return value as Envelope;
}

const dragKinds: readonly DragDropKind[] = ["over", "leave", "drop"];

/**
 * The shell over WebKit's script message handler. Events come in through
 * `window.__fennow.dispatch`, which this installs at once so that no event sent
 * before the first subscription finds the hook missing.
 */
export function createWebKitShell(host: HostWindow): Shell {
  const subscribers = new Map<string, Set<(payload: unknown) => void>>();

  host.__fennow = {
    dispatch(name: string, payload: unknown) {
      const handlers = subscribers.get(name);
      if (!handlers) return;
      for (const handler of [...handlers]) {
        try {
          handler(payload);
        } catch (error) {
          // One faulty subscriber must not keep the event from the others.
          console.error(`handler of ${name} failed:`, error);
        }
      }
    },
  };

  function subscribe(event: string, handler: (payload: unknown) => void): Unlisten {
    let handlers = subscribers.get(event);
    if (!handlers) subscribers.set(event, (handlers = new Set()));
    // A wrapper per subscription, so the same function subscribed twice is two subscriptions.
    const entry = (payload: unknown) => handler(payload);
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
    };
  }

  async function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    const handler = host.webkit?.messageHandlers?.fennow;
    if (!handler) throw NOT_IN_SHELL;
    let message: string;
    try {
      message = JSON.stringify({ cmd: command, args });
    } catch (error) {
      throw `Arguments of ${command} cannot be sent: ${failureText(error)}`;
    }
    let reply: unknown;
    try {
      reply = await handler.postMessage(message);
    } catch (error) {
      throw failureText(error);
    }
    const envelope = readEnvelope(reply);
    if (!envelope) throw `Unreadable answer to ${command}`;
    if (envelope.ok) return envelope.value ?? null;
    throw failureText(envelope.error);
  }

  return {
    invoke,
    listen(event, handler) {
      return Promise.resolve(subscribe(event, handler));
    },
    onDragDrop(handler) {
      return Promise.resolve(
        subscribe("drag-drop", (payload) => {
          const event = readDragDrop(payload);
          if (event) handler(event);
        }),
      );
    },
    async openDialog(options: OpenDialogOptions) {
      const answer = await invoke("open_dialog", {
        directory: options.directory ?? false,
        multiple: options.multiple ?? false,
        title: options.title ?? null,
        filters: options.filters ?? [],
        ...(options.defaultPath ? { defaultPath: options.defaultPath } : {}),
      });
      if (typeof answer === "string") return answer;
      if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === "string");
      return null;
    },
  };
}

function readDragDrop(payload: unknown): DragDropEvent | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { kind, paths } = payload as { kind?: unknown; paths?: unknown };
  if (!dragKinds.includes(kind as DragDropKind)) return null;
  const list = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
  return { kind: kind as DragDropKind, paths: list };
}
