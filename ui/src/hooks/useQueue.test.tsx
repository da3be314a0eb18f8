import { act, renderHook } from "@testing-library/react";
import { setShell } from "../bridge/shell";
import { TestShell } from "../bridge/testShell";
import { doneResult, emitProgress, imageEntry, nextFrame } from "../test/fixtures";
import type { ImageEntry } from "../types";
import { useQueue } from "./useQueue";

const entry = imageEntry;
const result = doneResult;

let shell: TestShell;
beforeEach(() => setShell((shell = new TestShell())));

function setup(heic = true) {
  return renderHook(({ heicAvailable }) => useQueue(heicAvailable), { initialProps: { heicAvailable: heic } });
}

async function add(hook: ReturnType<typeof setup>, paths: string[], answer: ImageEntry[]) {
  shell.respond("expand_paths", answer);
  await act(() => hook.result.current.addPaths(paths));
}

const view = (hook: ReturnType<typeof setup>) =>
  hook.result.current.items.map((i) => [i.path, i.status, i.errorCode ?? null]);

describe("adding", () => {
  it("sends nothing for an empty list and adds nothing when the expansion fails", async () => {
    const hook = setup();
    await act(() => hook.result.current.addPaths([]));
    expect(shell.calls).toEqual([]);
    shell.respond("expand_paths", () => {
      throw "Permission denied (os error 13)";
    });
    await act(() => hook.result.current.addPaths(["/locked"]));
    expect(hook.result.current.items).toEqual([]);
  });

  it("classifies in order: animated, no format, HEIC without support, else ready", async () => {
    const hook = setup(false);
    await add(hook, ["/p"], [
      entry("/p/anim.gif", { format: "gif", animated: true }),
      entry("/p/anim.heic", { format: "heic", animated: true }),
      entry("/p/fake.jpg", { format: null }),
      entry("/p/photo.heic", { format: "heic" }),
      entry("/p/still.gif", { format: "gif" }),
    ]);
    expect(view(hook)).toEqual([
      ["/p/anim.gif", "unsupported", "animated_image"],
      ["/p/anim.heic", "unsupported", "animated_image"],
      ["/p/fake.jpg", "unsupported", "unsupported_format"],
      ["/p/photo.heic", "unsupported", "heic_unavailable"],
      ["/p/still.gif", "ready", null],
    ]);
    hook.rerender({ heicAvailable: true });
    await add(hook, ["/q.heic"], [entry("/q.heic", { format: "heic" })]);
    expect(view(hook).at(-1)).toEqual(["/q.heic", "ready", null]);
    expect(hook.result.current.items[0].name).toBe("anim.gif");
  });

  it("drops exact duplicates, within one answer and against the queue, but keeps paths differing in case", async () => {
    const hook = setup();
    const folder = [entry("/p/a.jpg", { root: "/p" }), entry("/p/IMG.jpg", { root: "/p" }), entry("/p/img.jpg", { root: "/p" })];
    await add(hook, ["/p", "/p/a.jpg"], [...folder, entry("/p/a.jpg")]);
    await add(hook, ["/p"], folder);
    expect(view(hook).map((v) => v[0])).toEqual(["/p/a.jpg", "/p/IMG.jpg", "/p/img.jpg"]);
    // the first entry of the answer wins
    expect(hook.result.current.items[0].root).toBe("/p");
  });

  it("de-duplicates each answer against the queue of the moment it arrives", async () => {
    const hook = setup();
    let first!: Promise<void>;
    let second!: Promise<void>;
    act(() => {
      first = hook.result.current.addPaths(["/one"]);
      second = hook.result.current.addPaths(["/two"]);
    });
    await act(async () => {
      shell.pending("expand_paths").resolve([entry("/x.jpg"), entry("/y.jpg")]);
      await first;
    });
    await act(async () => {
      shell.pending("expand_paths").resolve([entry("/y.jpg"), entry("/z.jpg")]);
      await second;
    });
    expect(view(hook).map((v) => v[0])).toEqual(["/x.jpg", "/y.jpg", "/z.jpg"]);
  });
});

describe("runs and results", () => {
  it("follows progress events, and the same result twice changes nothing", async () => {
    const hook = setup();
    await add(hook, ["/p"], [entry("/a.jpg"), entry("/b.jpg"), entry("/c.gif", { format: "gif", animated: true })]);
    await emitProgress(shell, { index: 0, total: 2, inputPath: "/a.jpg", result: null });
    expect(view(hook)[0]).toEqual(["/a.jpg", "processing", null]);
    const done = result("/a.jpg");
    await emitProgress(shell, { index: 0, total: 2, inputPath: "/a.jpg", result: done });
    const once = hook.result.current.items[0];
    act(() => hook.result.current.applyResults([done]));
    expect(hook.result.current.items[0]).toEqual(once);
    expect(once).toMatchObject({ status: "done", result: done });
    // events for unknown paths, other cases and unsupported entries change nothing
    await emitProgress(shell, { index: 1, total: 2, inputPath: "/A.JPG", result: null });
    await emitProgress(shell, { index: 1, total: 2, inputPath: "/c.gif", result: null });
    expect(view(hook).map((v) => v[1])).toEqual(["done", "ready", "unsupported"]);
  });

  it("applies the events of a frame together, and without frames (a hidden window) after a moment", async () => {
    const hook = setup();
    await add(hook, ["/p"], [entry("/a.jpg"), entry("/b.jpg")]);
    const before = hook.result.current.items;
    act(() => {
      shell.emit("batch-progress", { index: 0, total: 2, inputPath: "/a.jpg", result: null });
      shell.emit("batch-progress", { index: 1, total: 2, inputPath: "/b.jpg", result: null });
      shell.emit("batch-progress", { index: 0, total: 2, inputPath: "/a.jpg", result: result("/a.jpg") });
    });
    expect(hook.result.current.items).toBe(before);
    await act(nextFrame);
    expect(view(hook).map((v) => v[1])).toEqual(["done", "processing"]);
    expect(hook.result.current.stats).toMatchObject({ done: 1, finished: 1 });

    vi.stubGlobal("requestAnimationFrame", () => 1);
    vi.stubGlobal("cancelAnimationFrame", () => {});
    act(() => shell.emit("batch-progress", { index: 1, total: 2, inputPath: "/b.jpg", result: result("/b.jpg") }));
    await vi.waitFor(() => expect(view(hook)[1][1]).toBe("done"));
    vi.unstubAllGlobals();
  });

  it("merges error codes, and puts rows still at work back to ready", async () => {
    const hook = setup();
    await add(hook, ["/p"], [entry("/a.jpg"), entry("/b.jpg"), entry("/c.jpg")]);
    act(() => {
      shell.emit("batch-progress", { index: 0, total: 3, inputPath: "/a.jpg", result: null });
      shell.emit("batch-progress", { index: 1, total: 3, inputPath: "/b.jpg", result: null });
    });
    act(() =>
      hook.result.current.applyResults([
        result("/a.jpg", { status: "error", outputPath: null, errorCode: "cancelled", error: "Cancelled" }),
      ]),
    );
    expect(view(hook)).toEqual([
      ["/a.jpg", "error", "cancelled"],
      ["/b.jpg", "ready", null],
      ["/c.jpg", "ready", null],
    ]);
    expect(hook.result.current.items[0].error).toBe("Cancelled");
    // a later success clears the old error
    act(() => hook.result.current.applyResults([result("/a.jpg")]));
    expect(hook.result.current.items[0]).not.toHaveProperty("errorCode");
    expect(hook.result.current.items[0]).not.toHaveProperty("error");
  });

  it("prepares a run by resetting the chosen rows, never the unsupported ones", async () => {
    const hook = setup();
    await add(hook, ["/p"], [entry("/a.jpg"), entry("/b.jpg"), entry("/bad.jpg", { format: null })]);
    act(() => hook.result.current.applyResults([result("/a.jpg"), result("/b.jpg", { status: "skipped" })]));
    act(() => hook.result.current.prepareRun(["/a.jpg", "/bad.jpg"]));
    expect(view(hook)).toEqual([
      ["/a.jpg", "ready", null],
      ["/b.jpg", "skipped", null],
      ["/bad.jpg", "unsupported", "unsupported_format"],
    ]);
    expect(hook.result.current.items[0]).not.toHaveProperty("result");
  });

  it("counts the whole queue", async () => {
    const hook = setup();
    await add(hook, ["/p"], [
      entry("/p/a.jpg", { size: 1000, root: "/p" }),
      entry("/b.jpg", { size: 2000 }),
      entry("/c.jpg", { size: 3000 }),
      entry("/d.jpg", { size: 4000 }),
      entry("/e.jpg", { size: 500, format: null }),
    ]);
    act(() =>
      hook.result.current.applyResults([
        result("/p/a.jpg", { inputBytes: 1100, outputBytes: 300 }),
        result("/b.jpg", { inputBytes: null, outputBytes: null }),
        result("/c.jpg", { status: "skipped" }),
        result("/d.jpg", { status: "error", errorCode: "disk_full" }),
      ]),
    );
    expect(hook.result.current.stats).toEqual({
      totalBytes: 10500,
      processable: 4,
      done: 2,
      failed: 1,
      finished: 4,
      inputBytes: 1100 + 2000,
      outputBytes: 300,
      hasFolders: true,
    });
  });

  it("removes by exact path and clears", async () => {
    const hook = setup();
    await add(hook, ["/p"], [entry("/a.jpg"), entry("/A.jpg")]);
    act(() => hook.result.current.remove("/a.jpg"));
    expect(view(hook).map((v) => v[0])).toEqual(["/A.jpg"]);
    act(() => hook.result.current.clear());
    expect(hook.result.current.items).toEqual([]);
    expect(hook.result.current.stats.hasFolders).toBe(false);
  });

  it("ends its subscription when unmounted", async () => {
    const hook = setup();
    await act(async () => {});
    expect(shell.listenerCount("batch-progress")).toBe(1);
    hook.unmount();
    expect(shell.listenerCount("batch-progress")).toBe(0);
  });
});
