import { fireEvent, render } from "@testing-library/react";
import { texts } from "../i18n/texts";
import { ActionDock } from "./ActionDock";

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
      progress: "3 / 10 · 12s", width: "30%", calls: ["cancel"],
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
