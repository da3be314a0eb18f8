import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { App } from "./App";
import { setShell } from "./bridge/shell";
import { TestShell } from "./bridge/testShell";
import { doneResult, emitProgress, imageEntry } from "./test/fixtures";
import type { ImageEntry } from "./types";

const entry = (path: string, patch: Partial<ImageEntry> = {}) => imageEntry(path, { size: 2048, ...patch });

const info = { version: "0.1.4", heic: true, supportedExtensions: ["jpg", "png", "heic"] };

let shell: TestShell;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("fennow.locale", "en");
  setShell((shell = new TestShell()));
  // each expansion answers one entry per given path
  shell.respond("expand_paths", ({ paths }) =>
    (paths as string[]).map((p) => entry(p, p.endsWith(".heic") ? { format: "heic" } : {})),
  );
});

const flush = () => act(async () => {});
const rows = () => [...document.querySelectorAll(".file-row strong")].map((e) => e.textContent);

describe("start-up", () => {
  it("asks for the start-up paths only once the application information has arrived", async () => {
    // The silent update check waits on a timer; held here, so a slow machine cannot let it in.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    onTestFinished(() => void vi.useRealTimers());
    render(<App />);
    await flush();
    expect(shell.calls.map((c) => c.command)).toEqual(["app_info"]);
    expect(document.querySelector(".rail-version")!.textContent).toBe("Version ");
    shell.respond("startup_paths", ["/home/ana/a.jpg"]);
    await act(async () => shell.pending("app_info").resolve(info));
    await flush();
    expect(shell.calls.map((c) => c.command)).toEqual(["app_info", "startup_paths", "expand_paths"]);
    expect(rows()).toEqual(["a.jpg"]);
    expect(document.querySelector(".rail-version")!.textContent).toBe("Version 0.1.4");
    expect(screen.getByText("Fennow 0.1.4")).toBeTruthy();
  });

  it("gives up silently when the application information fails, and sends nothing for no start-up paths", async () => {
    shell.respond("app_info", () => {
      throw "Command app_info not found";
    });
    const first = render(<App />);
    await flush();
    expect(shell.calls.map((c) => c.command)).toEqual(["app_info"]);
    expect(document.querySelector(".app-notice")).toBeNull();
    first.unmount();

    shell.calls.length = 0;
    shell.respond("app_info", info).respond("startup_paths", []);
    render(<App />);
    await flush();
    expect(shell.calls.map((c) => c.command)).toEqual(["app_info", "startup_paths"]);
  });
});

describe("drops and second launches", () => {
  beforeEach(() => {
    shell.respond("app_info", info).respond("startup_paths", []);
  });

  it("shows the drag over the drop zone and the queue card, and ignores what is not over", async () => {
    render(<App />);
    await flush();
    const zone = () => document.querySelector(".dropzone, .queue-card")!;
    act(() => shell.drag("over"));
    expect(zone().classList.contains("dragging")).toBe(true);
    act(() => shell.drag("leave"));
    expect(zone().classList.contains("dragging")).toBe(false);
    act(() => shell.drag("over"));
    await act(async () => shell.drag("drop", ["/a.jpg"]));
    expect(zone().className).toBe("queue-card");
  });

  it("a drop on the about view goes back to the batch page and adds the paths", async () => {
    render(<App />);
    await flush();
    fireEvent.click(screen.getByText("About & privacy"));
    expect(document.querySelector(".panel-stage")).not.toBeNull();
    expect(document.querySelector(".topbar strong")!.textContent).toBe("About & privacy");
    await act(async () => shell.drag("drop", ["/a.jpg", "/b.heic"]));
    expect(document.querySelector(".main-stage.has-files")).not.toBeNull();
    expect(rows()).toEqual(["a.jpg", "b.heic"]);
    // the listener reached the queue that knows HEIC is available
    expect(document.querySelectorAll(".file-state.unsupported")).toHaveLength(0);
  });

  it("a second launch's paths switch to the batch page and are added", async () => {
    render(<App />);
    await flush();
    fireEvent.click(screen.getByText("About & privacy"));
    await act(async () => shell.emit("open-paths", ["/c.jpg"]));
    expect(rows()).toEqual(["c.jpg"]);
  });

  it("ends every subscription when unmounted", async () => {
    const app = render(<App />);
    await flush();
    expect(["drag-drop", "open-paths", "batch-progress"].map((e) => shell.listenerCount(e))).toEqual([1, 1, 1]);
    app.unmount();
    expect(["drag-drop", "open-paths", "batch-progress"].map((e) => shell.listenerCount(e))).toEqual([0, 0, 0]);
  });
});

describe("dialogs", () => {
  it("offers the application's extensions, takes one or several files, and does nothing when cancelled", async () => {
    shell.respond("startup_paths", []);
    render(<App />);
    await flush();
    shell.answerDialog("/one.jpg");
    await act(async () => fireEvent.click(screen.getByText("Choose images")));
    expect(shell.dialogs[0]).toEqual({ multiple: true, filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "webp"] }] });
    await act(async () => shell.pending("app_info").resolve(info));
    await flush();
    shell.answerDialog(["/two.jpg", "/three.jpg"]);
    await act(async () => fireEvent.click(screen.getByText("Add images")));
    expect(shell.dialogs[1].filters).toEqual([{ name: "Images", extensions: info.supportedExtensions }]);
    shell.answerDialog(null);
    await act(async () => fireEvent.click(screen.getByText("Add folder")));
    expect(shell.dialogs[2]).toEqual({ directory: true });
    expect(rows()).toEqual(["one.jpg", "two.jpg", "three.jpg"]);
    expect(shell.callsOf("expand_paths").map((c) => c.args.paths)).toEqual([["/one.jpg"], ["/two.jpg", "/three.jpg"]]);
  });

  it("moves the focus to the queue when the drop zone gives way, and back to it when the queue is cleared", async () => {
    shell.respond("startup_paths", []).respond("expand_paths", [{ path: "/f/a.jpg", root: "/f", relativePath: "a.jpg", size: 10, format: "jpeg", animated: false }]);
    render(<App />);
    await act(async () => shell.pending("app_info").resolve(info));
    const folder = screen.getByText("Choose folder");
    folder.focus();
    shell.answerDialog("/f");
    await act(async () => fireEvent.click(folder));
    expect(document.activeElement).toBe(screen.getByRole("heading", { level: 1, name: "Queue" }));
    const clear = screen.getByText("Clear");
    clear.focus();
    await act(async () => fireEvent.click(clear));
    expect(document.activeElement).toBe(screen.getByText("Choose images").closest("button"));
  });
});

describe("language", () => {
  it("relabels the page at once and keeps the choice, while a notice keeps the words it was made with", async () => {
    shell.respond("app_info", info).respond("startup_paths", ["/a.jpg"]);
    shell.respond("open_result", () => {
      throw "Result path no longer exists";
    });
    render(<App />);
    await flush();
    await emitProgress(shell, {
      index: 0,
      total: 1,
      inputPath: "/a.jpg",
      result: doneResult("/a.jpg", { inputBytes: 2048, outputBytes: 1024 }),
    });
    await act(async () => fireEvent.click(screen.getByTitle("Show in folder")));
    expect(shell.callsOf("open_result")[0].args).toEqual({ path: "/out/a.jpg", reveal: true });
    const notice = () => document.querySelector(".app-notice span")!.textContent;
    expect(notice()).toBe("Result path no longer exists");

    fireEvent.change(screen.getByLabelText("Language"), { target: { value: "zh-CN" } });
    expect(localStorage.getItem("fennow.locale")).toBe("zh-CN");
    expect(document.querySelector(".topbar strong")!.textContent).toBe("批量处理图片");
    expect(within(document.querySelector(".queue-head")!).getByText("1 张图片 · 2 KB")).toBeTruthy();
    expect(screen.getByLabelText("语言")).toBeTruthy();
    expect(notice()).toBe("Result path no longer exists");

    fireEvent.click(screen.getByLabelText("Close"));
    expect(document.querySelector(".app-notice")).toBeNull();
  });
});
