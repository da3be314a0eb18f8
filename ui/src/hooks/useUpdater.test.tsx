import { act, renderHook } from "@testing-library/react";
import { setShell } from "../bridge/shell";
import { TestShell } from "../bridge/testShell";
import { manifest } from "../test/fixtures";
import { useUpdater } from "./useUpdater";

let shell: TestShell;
beforeEach(() => {
  vi.useFakeTimers();
  setShell((shell = new TestShell()));
});
afterEach(() => vi.useRealTimers());

function setup(version = "0.1.4") {
  return renderHook(({ v }) => useUpdater(v), { initialProps: { v: version } });
}
type Hook = ReturnType<typeof setup>;
const state = (hook: Hook) => hook.result.current.state;
const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
const settle = () => act(async () => {});
/** The site is not published yet: every fetch fails the way the back end words it. */
const noSite = "Could not check for updates: error sending request for url (https://downloads.invalid/latest.json)";

describe("silent check", () => {
  it("runs once, 1.5 s after the version becomes known, never while it is empty", async () => {
    const hook = setup("");
    await wait(5000);
    expect(shell.calls).toHaveLength(0);
    hook.rerender({ v: "0.1.4" });
    await wait(1499);
    expect(shell.calls).toHaveLength(0);
    await wait(1);
    expect(shell.callsOf("check_for_update")).toHaveLength(1);
    await wait(60_000);
    expect(shell.callsOf("check_for_update")).toHaveLength(1);
  });

  it("re-arms when the version changes before it fires", async () => {
    const hook = setup("0.1.3");
    await wait(1000);
    hook.rerender({ v: "0.1.4" });
    await wait(1000);
    expect(shell.calls).toHaveLength(0);
    await wait(500);
    expect(shell.callsOf("check_for_update")).toHaveLength(1);
  });

  it("goes back to idle on a failure, while a check the user asked for ends in error", async () => {
    shell.respond("check_for_update", () => {
      throw noSite;
    });
    const hook = setup();
    await wait(1500);
    expect(state(hook)).toBe("idle");
    act(() => hook.result.current.check(true));
    expect(state(hook)).toBe("checking");
    await settle();
    expect(state(hook)).toBe("error");
  });
});

describe("check answers", () => {
  it.each([
    ["0.1.4", "current"],
    ["0.1.3", "current"],
    ["0.1.5", "available"],
    ["v0.2.0", "available"],
  ])("a manifest of %s gives %s and is kept", async (version, expected) => {
    shell.respond("check_for_update", manifest(version));
    const hook = setup();
    act(() => hook.result.current.check(true));
    await settle();
    expect(state(hook)).toBe(expected);
    expect(hook.result.current.manifest).toEqual(manifest(version));
  });

  it("does nothing at all without a version", async () => {
    const hook = setup("");
    act(() => hook.result.current.check(true));
    expect(state(hook)).toBe("idle");
    expect(shell.calls).toHaveLength(0);
  });

  it("lets the answer that arrives last decide when a requested check overlaps the silent one", async () => {
    const hook = setup();
    act(() => hook.result.current.check(true));
    await wait(1500);
    const [asked, silent] = shell.callsOf("check_for_update");
    await act(async () => asked.resolve(manifest("0.2.0")));
    expect(state(hook)).toBe("available");
    await act(async () => silent.reject(noSite));
    expect(state(hook)).toBe("idle");
  });

  it("leaves a running download alone when a late check answers", async () => {
    const hook = setup();
    act(() => hook.result.current.check(true));
    await wait(1500);
    const [asked, silent] = shell.callsOf("check_for_update");
    await act(async () => asked.resolve(manifest("0.2.0")));
    act(() => hook.result.current.install());
    await act(async () => silent.resolve(manifest("0.1.4")));
    expect(state(hook)).toBe("downloading");
  });
});

describe("download and install", () => {
  async function available() {
    shell.respond("check_for_update", manifest("0.2.0"));
    const hook = setup();
    act(() => hook.result.current.check(true));
    await settle();
    return hook;
  }

  it("downloads the manifest as received with progress, then installs the answered path", async () => {
    const hook = await available();
    await act(async () => shell.emit("update-download-progress", { downloaded: 1, total: 2, percent: 50 }));
    act(() => {
      hook.result.current.install();
      hook.result.current.install();
    });
    expect(state(hook)).toBe("downloading");
    expect(hook.result.current.progress).toBe(0);
    expect(shell.callsOf("download_update")).toHaveLength(1);
    expect(shell.pending("download_update").args).toEqual({ manifest: manifest("0.2.0") });
    await act(async () => shell.emit("update-download-progress", { downloaded: 996, total: 1000, percent: 99.6 }));
    expect(hook.result.current.progress).toBe(99.6);
    await act(async () => shell.pending("download_update").resolve("/home/ana/.local/share/fennow/updates/Fennow-update-0.2.0.bin"));
    expect(shell.pending("install_update").args).toEqual({ path: "/home/ana/.local/share/fennow/updates/Fennow-update-0.2.0.bin" });
    await act(async () => shell.pending("install_update").resolve(null));
    expect(state(hook)).toBe("downloading"); // until the application ends
  });

  it.each([
    ["the download", "download_update", "Downloaded installer SHA-256 verification failed"],
    ["the install", "install_update", "Could not launch update installer: Permission denied (os error 13)"],
  ])("ends in error when %s fails; a new check finds it again and starts from 0", async (_what, failing, message) => {
    const hook = await available();
    shell.respond(failing, () => {
      throw message;
    });
    if (failing === "install_update") shell.respond("download_update", "/u/Fennow-update-0.2.0.bin");
    act(() => hook.result.current.install());
    await act(async () => shell.emit("update-download-progress", { downloaded: 1, total: 2, percent: 40 }));
    await settle();
    expect(state(hook)).toBe("error");
    act(() => hook.result.current.check(true));
    await settle();
    expect(state(hook)).toBe("available");
    shell.respond("download_update", () => new Promise(() => {}));
    act(() => hook.result.current.install());
    expect(hook.result.current.progress).toBe(0);
    expect(shell.callsOf("download_update")).toHaveLength(2);
  });

  it("does nothing without a manifest", () => {
    const hook = setup();
    act(() => hook.result.current.install());
    expect(state(hook)).toBe("idle");
    expect(shell.calls).toHaveLength(0);
  });

  it("listens to the download progress for its whole life", async () => {
    const hook = setup();
    await settle();
    expect(shell.listenerCount("update-download-progress")).toBe(1);
    hook.unmount();
    await settle();
    expect(shell.listenerCount("update-download-progress")).toBe(0);
  });
});
