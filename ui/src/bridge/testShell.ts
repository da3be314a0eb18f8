import type { DragDropEvent, DragDropKind, OpenDialogOptions, Shell, Unlisten } from "./shell";
import { failureText } from "./shell";

type Responder = (args: Record<string, any>) => unknown;

export interface RecordedCall {
  command: string;
  args: Record<string, any>;
  resolve(value: unknown): void;
  reject(error: string): void;
}

/**
 * A scripted shell for tests: commands answer from responders or wait until the test settles
 * them, events and drops are emitted by hand, dialogs answer from a queue. Like the native one it
 * sends arguments as JSON (so what cannot cross the bridge fails here too) and rejects with text.
 */
export class TestShell implements Shell {
  readonly calls: RecordedCall[] = [];
  readonly dialogs: OpenDialogOptions[] = [];
  private readonly responders = new Map<string, Responder>();
  private readonly subscribers = new Map<string, Set<(payload: unknown) => void>>();
  private readonly dragHandlers = new Set<(event: DragDropEvent) => void>();
  private readonly dialogAnswers: (string | string[] | null)[] = [];

  /** Answers every later call of the command with the responder's value (a throw rejects). */
  respond(command: string, responder: Responder): this;
  respond(command: string, value: unknown): this;
  respond(command: string, responder: unknown): this {
    this.responders.set(command, typeof responder === "function" ? (responder as Responder) : () => responder);
    return this;
  }

  callsOf(command: string): RecordedCall[] {
    return this.calls.filter((c) => c.command === command);
  }

  /** The oldest call of the command not settled yet. */
  pending(command: string): RecordedCall {
    const call = this.unsettled.find((c) => c.command === command);
    if (!call) throw new Error(`no pending ${command} call`);
    return call;
  }

  private unsettled: RecordedCall[] = [];

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    let sent: Record<string, any>;
    try {
      sent = JSON.parse(JSON.stringify(args));
    } catch (error) {
      return Promise.reject(failureText(error));
    }
    return new Promise((resolve, reject) => {
      const call: RecordedCall = {
        command,
        args: sent,
        resolve: (value) => {
          this.unsettled = this.unsettled.filter((c) => c !== call);
          resolve(value);
        },
        reject: (error) => {
          this.unsettled = this.unsettled.filter((c) => c !== call);
          reject(error);
        },
      };
      this.calls.push(call);
      this.unsettled.push(call);
      const responder = this.responders.get(command);
      if (!responder) return;
      Promise.resolve()
        .then(() => responder(sent))
        .then(call.resolve, (error: unknown) => call.reject(failureText(error)));
    });
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    let set = this.subscribers.get(event);
    if (!set) this.subscribers.set(event, (set = new Set()));
    const entry = (payload: unknown) => handler(payload);
    set.add(entry);
    return Promise.resolve(() => void set.delete(entry));
  }

  onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
    const entry = (event: DragDropEvent) => handler(event);
    this.dragHandlers.add(entry);
    return Promise.resolve(() => void this.dragHandlers.delete(entry));
  }

  /** Queues the answer of the next open dialog (null: cancelled). */
  answerDialog(answer: string | string[] | null): this {
    this.dialogAnswers.push(answer);
    return this;
  }

  openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
    this.dialogs.push(options);
    return Promise.resolve(this.dialogAnswers.length ? this.dialogAnswers.shift()! : null);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.subscribers.get(event) ?? [])]) handler(JSON.parse(JSON.stringify(payload)));
  }

  drag(kind: DragDropKind, paths: string[] = []): void {
    for (const handler of [...this.dragHandlers]) handler({ kind, paths });
  }

  listenerCount(event: string): number {
    return event === "drag-drop" ? this.dragHandlers.size : (this.subscribers.get(event)?.size ?? 0);
  }
}
