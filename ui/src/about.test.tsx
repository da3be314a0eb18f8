import { act, fireEvent, render, screen } from "@testing-library/react";
import { App } from "./App";
import { setShell } from "./bridge/shell";
import { TestShell } from "./bridge/testShell";
import type { Updater, UpdateState } from "./hooks/useUpdater";
import { texts } from "./i18n/texts";
import { appInfo, imageEntry, manifest } from "./test/fixtures";
import { AboutPanel } from "./views/AboutView";

let shell: TestShell;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("fennow.locale", "en");
  setShell((shell = new TestShell()));
});

const flush = () => act(async () => {});
const notice = () => document.querySelector(".app-notice span")?.textContent ?? null;
const updateRow = () => {
  const row = document.querySelector(".update-row")!;
  const button = row.querySelector("button")!;
  return [row.querySelector("div span")?.outerHTML ?? null, button.className, button.disabled, button.textContent];
};

describe("about panel by update state", () => {
  const base: Updater = { state: "idle", manifest: manifest("0.2.0"), progress: 99.6, check: () => {}, install: () => {} };
  it.each<[UpdateState, "en" | "zh-CN", (string | boolean | null)[]]>([
    ["idle", "en", [null, "secondary-action", false, "Check for updates"]],
    ["checking", "en", [null, "secondary-action", true, "Checking…"]],
    ["current", "en", ["<span>You're up to date</span>", "secondary-action", false, "Check for updates"]],
    ["available", "en", ['<span class="ok">Version 0.2.0 is available · 5.0 MB</span>', "primary-action small", false, "Download and install"]],
    ["downloading", "en", ["<span>Downloading 100%</span>", "secondary-action", true, "Check for updates"]],
    ["error", "en", ['<span class="error">Update failed. Try again later.</span>', "secondary-action", false, "Check for updates"]],
    ["checking", "zh-CN", [null, "secondary-action", true, "检查中…"]],
    ["available", "zh-CN", ['<span class="ok">发现新版本 0.2.0 · 5.0 MB</span>', "primary-action small", false, "下载并安装"]],
    ["downloading", "zh-CN", ["<span>正在下载 100%</span>", "secondary-action", true, "检查更新"]],
    ["error", "zh-CN", ['<span class="error">更新失败，请稍后重试</span>', "secondary-action", false, "检查更新"]],
  ])("%s in %s", (state, locale, row) => {
    render(
      <AboutPanel t={texts[locale]} version="0.1.4" heic={false} outputDir="" diagnosticsPath="" update={{ ...base, state }}
        onExportDiagnostics={() => {}} onOpenPath={() => {}} onCheckUpdates={() => {}} onInstallUpdate={() => {}} />,
    );
    expect(updateRow()).toEqual(row);
  });
});

describe("about page in the window", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function about(output: Record<string, unknown> = {}) {
    localStorage.setItem("fennow.output", JSON.stringify(output));
    shell.respond("app_info", appInfo).respond("startup_paths", []);
    render(<App />);
    await flush();
    fireEvent.click(screen.getByText("About & privacy"));
  }

  it("before the version is known shows no HEIC and its check button does nothing", async () => {
    render(<App />);
    await flush();
    fireEvent.click(screen.getByText("About & privacy"));
    expect(screen.getByText("Not included in this build")).toBeTruthy();
    expect(document.querySelector(".about-panel p")!.textContent).toMatch(/^Version {2}· /);
    fireEvent.click(screen.getByText("Check for updates"));
    await act(async () => void vi.advanceTimersByTime(10_000));
    expect(shell.calls.map((c) => c.command)).toEqual(["app_info"]);
  });

  it("with no download site the silent check shows nothing, and a requested one its error", async () => {
    shell.respond("check_for_update", () => {
      throw "Could not check for updates: dns error: failed to lookup address information";
    });
    await about();
    expect(screen.getByText("Enabled")).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(1500));
    expect(shell.callsOf("check_for_update")).toHaveLength(1);
    expect(notice()).toBeNull();
    expect(updateRow()[0]).toBeNull();
    await act(async () => fireEvent.click(screen.getByText("Check for updates")));
    expect(updateRow()[0]).toBe('<span class="error">Update failed. Try again later.</span>');
    expect(notice()).toBeNull();
  });

  it("announces a newer version found by the silent check, on any view, in the language of that moment", async () => {
    shell.respond("check_for_update", manifest("0.2.0"));
    localStorage.setItem("fennow.locale", "zh-CN");
    shell.respond("app_info", appInfo).respond("startup_paths", []);
    render(<App />);
    await flush();
    await act(async () => void vi.advanceTimersByTime(1500));
    expect(notice()).toBe("发现新版本 0.2.0");
    fireEvent.change(screen.getByLabelText("语言"), { target: { value: "en" } });
    expect(notice()).toBe("发现新版本 0.2.0");
    fireEvent.click(screen.getByText("About & privacy"));
    await act(async () => fireEvent.click(screen.getByText("Download and install")));
    expect(shell.pending("download_update").args.manifest).toEqual(manifest("0.2.0"));
  });

  it("exports diagnostics into the output folder, shows the last path and opens it", async () => {
    await about({ outputDir: "/home/ana/out" });
    let n = 0;
    shell.respond("export_diagnostics", ({ outputDir }) => `${outputDir}/fennow-diagnostics${++n > 1 ? `-${n}` : ""}.txt`);
    shell.respond("open_result", null);
    await act(async () => fireEvent.click(screen.getByText("Export diagnostics")));
    await act(async () => fireEvent.click(screen.getByText("Export diagnostics")));
    expect(shell.callsOf("export_diagnostics").map((c) => c.args)).toEqual([{ outputDir: "/home/ana/out" }, { outputDir: "/home/ana/out" }]);
    const shown = [...document.querySelectorAll(".tool-result")].map((e) => e.textContent);
    expect(shown).toEqual(["/home/ana/out/fennow-diagnostics-2.txt"]);
    await act(async () => fireEvent.click(document.querySelector(".tool-result")!));
    expect(shell.callsOf("open_result")[0].args).toEqual({ path: "/home/ana/out/fennow-diagnostics-2.txt", reveal: true });

    shell.respond("export_diagnostics", () => {
      throw "Permission denied (os error 13)";
    });
    await act(async () => fireEvent.click(screen.getByText("Export diagnostics")));
    expect(notice()).toBe("Permission denied (os error 13)");
    expect(document.querySelector(".tool-result")!.textContent).toBe("/home/ana/out/fennow-diagnostics-2.txt");
  });

  it("enables the export once a folder is chosen in the batch page, and keeps the path across views", async () => {
    localStorage.setItem("fennow.output", "{}");
    shell.respond("app_info", appInfo).respond("startup_paths", ["/a.jpg"]).respond("expand_paths", [imageEntry("/a.jpg")]);
    shell.respond("export_diagnostics", "/picked/fennow-diagnostics.txt");
    render(<App />);
    await flush();
    fireEvent.click(screen.getByText("About & privacy"));
    expect(screen.getByText("Export diagnostics").closest("button")!.disabled).toBe(true);
    fireEvent.click(screen.getByText("Batch process"));
    shell.answerDialog("/picked");
    await act(async () => fireEvent.click(document.querySelector(".output-picker")!));
    fireEvent.click(screen.getByText("About & privacy"));
    await act(async () => fireEvent.click(screen.getByText("Export diagnostics")));
    fireEvent.click(screen.getByText("Batch process"));
    fireEvent.click(screen.getByText("About & privacy"));
    expect(document.querySelector(".tool-result")!.textContent).toBe("/picked/fennow-diagnostics.txt");
  });
});
