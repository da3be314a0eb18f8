import { act, fireEvent, render, screen } from "@testing-library/react";
import { App } from "./App";
import { cancelArmDelayMs } from "./components/ActionDock";
import { setShell } from "./bridge/shell";
import { TestShell } from "./bridge/testShell";
import { appInfo, doneResult, emitProgress, failedResult, imageEntry } from "./test/fixtures";
import type { ImageEntry } from "./types";

let shell: TestShell;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("fennow.locale", "en");
  setShell((shell = new TestShell()));
  shell.respond("app_info", appInfo);
});

const flush = () => act(async () => {});

/** The page with these entries queued at start-up and the output settings stored before. */
async function page(entries: ImageEntry[], output: Record<string, unknown> = { outputDir: "/out" }) {
  localStorage.setItem("fennow.output", JSON.stringify(output));
  shell.respond("startup_paths", entries.length ? ["/pictures"] : []).respond("expand_paths", entries);
  const view = render(<App />);
  await flush();
  return view;
}

const startButton = () => document.querySelector<HTMLButtonElement>(".action-dock .primary-action")!;
const click = (element: Element) => act(async () => void fireEvent.click(element));
const statuses = () => [...document.querySelectorAll(".file-state")].map((e) => e.className.replace("file-state ", ""));
const dockLine = () => document.querySelector(".dock-progress > span")?.textContent ?? null;
const notice = () => document.querySelector(".app-notice span")?.textContent ?? null;
const sentPaths = (n = 0) => shell.callsOf("process_images")[n].args.items.map((i: { path: string }) => i.path);

describe("the folder dialogs", () => {
  it("open in the chosen output folder", async () => {
    await page([imageEntry("/a.jpg")], { outputDir: "/home/ana/out" });
    await click(document.querySelector(".output-picker")!);
    await click(screen.getByText("Add folder"));
    expect(shell.dialogs).toEqual([
      { directory: true, title: "Choose output folder", defaultPath: "/home/ana/out" },
      { directory: true, defaultPath: "/home/ana/out" },
    ]);
  });
});

describe("starting a run", () => {
  it("asks for the output folder first, stores it and runs with it; a cancelled dialog changes nothing", async () => {
    await page([imageEntry("/a.jpg")], {});
    await click(startButton());
    expect(shell.dialogs).toEqual([{ directory: true, title: "Choose output folder" }]);
    expect(shell.callsOf("process_images")).toHaveLength(0);
    expect(startButton().textContent).toBe("Process 1 image");

    shell.answerDialog("/home/ana/out");
    await click(startButton());
    expect(shell.pending("process_images").args.output.outputDir).toBe("/home/ana/out");
    expect(JSON.parse(localStorage.getItem("fennow.output")!).outputDir).toBe("/home/ana/out");
    expect(document.querySelector(".output-picker strong")!.textContent).toBe("/home/ana/out");
  });

  it("starts one run for a double click, also while the folder dialog is open", async () => {
    await page([imageEntry("/a.jpg")], {});
    shell.answerDialog("/out");
    await act(async () => {
      fireEvent.click(startButton());
      fireEvent.click(startButton());
    });
    expect(shell.dialogs).toHaveLength(1);
    expect(shell.callsOf("process_images")).toHaveLength(1);
    // The double click's second half lands on the cancel button that took the start button's place.
    await act(async () => fireEvent.click(startButton(), { detail: 2 }));
    expect(shell.callsOf("cancel_processing")).toHaveLength(0);
    await act(async () => shell.pending("process_images").resolve({ results: [doneResult("/a.jpg")] }));
    await click(startButton());
    await click(startButton());
    expect(shell.callsOf("process_images")).toHaveLength(2);
  });

  it("sends every processable entry in queue order with the settings of the moment", async () => {
    localStorage.setItem("fennow.image", JSON.stringify({ format: "webp", quality: 70, targetKb: 500 }));
    await page(
      [
        imageEntry("/p/a.jpg", { root: "/p", relativePath: "a.jpg" }),
        imageEntry("/anim.gif", { format: "gif", animated: true }),
        imageEntry("/b.png", { format: "png" }),
      ],
      { outputDir: "   ", suffix: "-web", conflict: "skip", preserveStructure: true, keepModifiedTime: true },
    );
    await click(startButton());
    const { args } = shell.pending("process_images");
    expect(shell.dialogs).toHaveLength(0); // spaces count as a folder
    expect(args.items).toEqual([{ path: "/p/a.jpg", root: "/p" }, { path: "/b.png", root: null }]);
    expect(args.options).toEqual({
      format: "webp", quality: 70, targetBytes: 512000, resize: { mode: "none" }, metadata: "keepAll", background: "#ffffff",
    });
    expect(args.output).toEqual({
      outputDir: "   ", suffix: "-web", conflict: "skip", preserveStructure: true, keepModifiedTime: true,
    });
    await act(async () => shell.pending("process_images").reject("no_output|Output folder is required"));
    expect(notice()).toBe("Choose an output folder first");
    expect(statuses()).toEqual(["ready", "unsupported", "ready"]);
  });

  it("sends the folder structure only when some queued entry came from a folder", async () => {
    await page([imageEntry("/a.jpg"), imageEntry("/b.jpg")], { outputDir: "/out", preserveStructure: true });
    await click(startButton());
    expect(shell.pending("process_images").args.output.preserveStructure).toBe(false);
  });
});

describe("following a run", () => {
  // The elapsed seconds follow a fake clock, so a slow machine never sees a second tick by.
  beforeEach(() => void vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] }));
  afterEach(() => void vi.useRealTimers());
  const three = [imageEntry("/a.jpg"), imageEntry("/b.jpg"), imageEntry("/c.jpg"), imageEntry("/x.gif", { animated: true })];

  it("counts over the whole queue, takes results from events and the answer, and ends idle", async () => {
    const clock = vi.spyOn(performance, "now");
    await page(three);
    clock.mockReturnValue(1000);
    await click(startButton());
    expect(document.querySelector(".output-picker")!.hasAttribute("disabled")).toBe(true);
    expect(screen.getByText("Add images").closest("button")!.disabled).toBe(true);
    expect(document.querySelector(".settings-panel select")!.hasAttribute("disabled")).toBe(true);
    expect(document.querySelector(".remove-file")).toBeNull();
    expect(dockLine()).toBe("0 / 3 · 0s");

    await emitProgress(shell, { index: 0, total: 3, inputPath: "/a.jpg", result: null });
    expect(statuses()).toEqual(["processing", "ready", "ready", "unsupported"]);
    await emitProgress(shell, { index: 0, total: 3, inputPath: "/a.jpg", result: doneResult("/a.jpg") });
    await emitProgress(shell, { index: 1, total: 3, inputPath: "/b.jpg", result: failedResult("/b.jpg", "decode_failed") });
    expect(dockLine()).toBe("2 / 3 · 0s");
    expect(document.querySelector<HTMLElement>(".progress-track span")!.style.width).toBe(`${(2 / 3) * 100}%`);

    clock.mockReturnValue(3500);
    await act(async () =>
      shell.pending("process_images").resolve({
        results: [doneResult("/a.jpg"), failedResult("/b.jpg", "decode_failed"), doneResult("/c.jpg", { status: "skipped" })],
      }),
    );
    expect(statuses()).toEqual(["done", "error", "skipped", "unsupported"]);
    expect(dockLine()).toBeNull();
    expect(startButton().textContent).toBe("Process 3 images");
    expect(document.querySelector(".result-bar div span")!.textContent).toBe("1000 B → 400 B · 2.5s");
    expect(screen.getByText("The image is damaged or cannot be read", { exact: false })).toBeTruthy();
  });

  it("retries only the failed entries, counting the finished ones of the queue from the start", async () => {
    await page(three);
    await click(startButton());
    await act(async () =>
      shell.pending("process_images").resolve({
        results: [doneResult("/a.jpg"), failedResult("/b.jpg", "file_in_use"), doneResult("/c.jpg", { status: "skipped" })],
      }),
    );
    await click(screen.getByText("Retry failed"));
    expect(sentPaths(1)).toEqual(["/b.jpg"]);
    expect(dockLine()).toBe("2 / 3 · 0s");
    expect(statuses()).toEqual(["done", "ready", "skipped", "unsupported"]);
    await act(async () => shell.pending("process_images").resolve({ results: [doneResult("/b.jpg")] }));
    expect(screen.queryByText("Retry failed")).toBeNull();

    // a new start sends the done and skipped entries again
    await click(startButton());
    expect(sentPaths(2)).toEqual(["/a.jpg", "/b.jpg", "/c.jpg"]);
  });

  it("on a rejection keeps the results that arrived by event and puts the rest back", async () => {
    await page(three);
    await click(startButton());
    // No frame in between: the answer takes the events that came before it first.
    act(() => {
      shell.emit("batch-progress", { index: 0, total: 3, inputPath: "/a.jpg", result: doneResult("/a.jpg") });
      shell.emit("batch-progress", { index: 1, total: 3, inputPath: "/b.jpg", result: null });
    });
    await act(async () => shell.pending("process_images").reject("busy|A batch is already running"));
    expect(statuses()).toEqual(["done", "ready", "ready", "unsupported"]);
    expect(notice()).toBe("A batch is already running");
    expect(startButton().disabled).toBe(false);
  });

  it("ticks the elapsed seconds while running and starts again from 0", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    try {
      await page(three);
      await click(startButton());
      await act(async () => void vi.advanceTimersByTime(12_400));
      expect(dockLine()).toBe("0 / 3 · 12s");
      await act(async () => shell.pending("process_images").resolve({ results: [] }));
      await act(async () => void vi.advanceTimersByTime(5000));
      // The first frame of the new run already reads 0s: its text is never rewritten.
      const rewritten: (string | null)[] = [];
      const watcher = new MutationObserver((records) => rewritten.push(...records.map((r) => r.oldValue)));
      watcher.observe(document.querySelector(".dock-progress")!, { subtree: true, characterData: true, characterDataOldValue: true });
      await click(startButton());
      watcher.disconnect();
      expect(dockLine()).toBe("0 / 3 · 0s");
      expect(rewritten).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("cancelling", () => {
  const two = [imageEntry("/a.jpg"), imageEntry("/b.jpg"), imageEntry("/c.jpg")];
  const cancelButton = () => document.querySelector<HTMLButtonElement>(".primary-action.cancel")!;
  // The cancel button takes clicks only a moment after it has appeared.
  beforeEach(() => void vi.useFakeTimers({ toFake: ["Date"] }));
  afterEach(() => void vi.useRealTimers());
  const startAndWait = async () => {
    await click(startButton());
    vi.advanceTimersByTime(cancelArmDelayMs);
  };

  it("holds the cancelling state until the answer, which leaves never-started entries ready", async () => {
    await page(two);
    await startAndWait();
    shell.respond("cancel_processing", true);
    await act(async () => {
      fireEvent.click(cancelButton());
      fireEvent.click(cancelButton());
    });
    expect(shell.callsOf("cancel_processing")).toHaveLength(1);
    expect(cancelButton().disabled).toBe(true);
    expect(cancelButton().textContent).toBe("Cancelling…");
    await act(async () =>
      shell.pending("process_images").resolve({ results: [doneResult("/a.jpg"), failedResult("/b.jpg", "cancelled")] }),
    );
    expect(statuses()).toEqual(["done", "error", "ready"]);
    expect(screen.getByText("1000 B · JPEG · Cancelled")).toBeTruthy();
    expect(document.querySelector(".primary-action.cancel")).toBeNull();
  });

  it("makes the button usable again when the back end had no batch yet, and shows nothing", async () => {
    await page(two);
    await startAndWait();
    shell.respond("cancel_processing", false);
    await click(cancelButton());
    expect(cancelButton().disabled).toBe(false);
    expect(cancelButton().textContent).toBe("Cancel");
    expect(notice()).toBeNull();
  });

  it.each([
    ["en", "Could not cancel. Try again."],
    ["zh-CN", "取消请求失败，请重试"],
  ])("shows the fixed notice in %s when the cancel is refused, and the run goes on", async (locale, text) => {
    localStorage.setItem("fennow.locale", locale);
    await page(two);
    await startAndWait();
    shell.respond("cancel_processing", () => {
      throw "Processing state is unavailable";
    });
    await click(cancelButton());
    expect(notice()).toBe(text);
    expect(cancelButton().disabled).toBe(false);
    expect(shell.pending("process_images")).toBeTruthy();
  });
});
