import { act, fireEvent, render } from "@testing-library/react";
import { texts } from "../i18n/texts";
import { ActionDock, cancelArmDelayMs } from "./ActionDock";

function dock(state: { running: boolean; cancelling: boolean; count: number; outputDir: string; locale?: "en" | "zh-CN" }) {
  const calls: string[] = [];
  render(
    <ActionDock t={texts[state.locale ?? "en"]} elapsedSeconds={12} finished={3} count={state.count}
      running={state.running} cancelling={state.cancelling} progress={30} outputDir={state.outputDir}
      onChooseOutput={() => calls.push("choose")} onStart={() => calls.push("start")} onCancel={() => calls.push("cancel")} />,
  );
  const picker = document.querySelector<HTMLButtonElement>(".output-picker")!;
  const action = document.querySelector<HTMLButtonElement>(".primary-action")!;
  fireEvent.click(picker);
  fireEvent.click(action);
  return {
    calls,
    picker: [picker.disabled, picker.querySelector("small")!.textContent, picker.querySelector("strong")!.textContent],
    action: [action.className, action.disabled, action.textContent],
    progress: document.querySelector(".dock-progress")!.textContent,
    width: document.querySelector<HTMLElement>(".progress-track span")?.style.width ?? null,
  };
}

describe("action dock", () => {
  it.each([
    {
      name: "idle with nothing to run",
      state: { running: false, cancelling: false, count: 0, outputDir: "" },
      picker: [false, "Save to", "Choose output folder"],
      action: ["primary-action", true, "Start"],
      progress: "", calls: ["choose"],
    },
    {
      name: "idle with a folder",
      state: { running: false, cancelling: false, count: 10, outputDir: "/home/ana/out" },
      picker: [false, "Save to", "/home/ana/out"],
      action: ["primary-action", false, "Process 10 images"],
      progress: "", calls: ["choose", "start"],
    },
    {
      name: "running",
      state: { running: true, cancelling: false, count: 10, outputDir: "/out" },
      picker: [true, "Save to", "/out"],
      action: ["primary-action cancel", false, "Cancel"],
      progress: "3 / 10 · 12s", width: "30%", calls: [], // a click the moment it appears is ignored
    },
    {
      name: "cancelling",
      state: { running: true, cancelling: true, count: 10, outputDir: "/out" },
      picker: [true, "Save to", "/out"],
      action: ["primary-action cancel", true, "Cancelling…"],
      progress: "3 / 10 · 12s", width: "30%", calls: [],
    },
    {
      name: "idle in Chinese",
      state: { running: false, cancelling: false, count: 1, outputDir: "", locale: "zh-CN" as const },
      picker: [false, "保存位置", "选择输出文件夹"],
      action: ["primary-action", false, "处理 1 张图片"],
      progress: "", calls: ["choose", "start"],
    },
  ])("$name", ({ state, picker, action, progress, width, calls }) => {
    const shown = dock(state);
    expect(shown.picker).toEqual(picker);
    expect(shown.action).toEqual(action);
    expect(shown.progress).toBe(progress);
    expect(shown.width).toBe(width ?? null);
    expect(shown.calls).toEqual(calls);
  });
});

describe("the cancel button after a start", () => {
  beforeEach(() => void vi.useFakeTimers({ toFake: ["Date"] }));
  afterEach(() => void vi.useRealTimers());

  function started() {
    const onCancel = vi.fn();
    const props = {
      t: texts.en, elapsedSeconds: 0, finished: 0, count: 3, cancelling: false, progress: 0, outputDir: "/out",
      onChooseOutput() {}, onStart() {}, onCancel,
    };
    const view = render(<ActionDock {...props} running={false} />);
    const button = document.querySelector<HTMLButtonElement>(".primary-action")!;
    return {
      onCancel, button,
      /** The press on the start button, then the run starts and the same button becomes the cancel button. */
      pressThenStart() {
        fireEvent.pointerDown(button);
        act(() => view.rerender(<ActionDock {...props} running />));
      },
      start: () => act(() => view.rerender(<ActionDock {...props} running />)),
      wait: (ms: number) => vi.advanceTimersByTime(ms),
      click(detail: number) {
        if (detail > 0) fireEvent.pointerDown(button);
        fireEvent.click(button, { detail });
      },
    };
  }

  it.each([
    ["a double click's second click, 150 ms after the start", 150, 2, 0],
    ["a key press just after the start", 100, 0, 0],
    ["a deliberate click after half a second", cancelArmDelayMs, 1, 1],
    ["a key press after half a second", cancelArmDelayMs + 200, 0, 1],
  ])("%s", (_, waitMs, detail, cancels) => {
    const dock = started();
    dock.start();
    expect(dock.button.className).toBe("primary-action cancel");
    dock.wait(waitMs);
    dock.click(detail);
    expect(dock.onCancel).toHaveBeenCalledTimes(cancels);
  });

  it("ignores a click whose press began on the start button, however long it was held", () => {
    const dock = started();
    dock.pressThenStart();
    dock.wait(2000);
    fireEvent.click(dock.button, { detail: 1 });
    expect(dock.onCancel).not.toHaveBeenCalled();
    dock.click(1); // a new press on the cancel button itself
    expect(dock.onCancel).toHaveBeenCalledTimes(1);
  });
});
