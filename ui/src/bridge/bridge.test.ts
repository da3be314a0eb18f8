import { commands, openPath, pageReady, parseError } from "./commands";
import { forwardPageLogs } from "./pageLog";
import { setShell } from "./shell";
import { TestShell } from "./testShell";
import { createWebKitShell, NOT_IN_SHELL, type HostWindow } from "./webkitShell";

describe("parseError", () => {
  it.each([
    ["busy|A batch is already running", "busy", "A batch is already running"],
    ["decode_failed|bad|worse", "decode_failed", "bad|worse"],
    ["|starts with a bar", "processing_error", "|starts with a bar"],
    ["no bar at all", "processing_error", "no bar at all"],
    ["", "processing_error", ""],
    [new Error("busy|from an Error"), "busy", "from an Error"],
    [undefined, "processing_error", ""],
  ])("%j", (failure, code, details) => {
    expect(parseError(failure)).toEqual({ code, details });
  });
});

/** A window whose handler answers like the native side: envelopes, possibly as JSON text. */
function hostWith(reply: (message: { cmd: string; args: unknown }) => unknown): HostWindow & { sent: string[] } {
  const sent: string[] = [];
  return {
    sent,
    webkit: {
      messageHandlers: {
        fennow: {
          postMessage(message: string) {
            sent.push(message);
            return Promise.resolve().then(() => reply(JSON.parse(message)));
          },
        },
      },
    },
  };
}

describe("the WebKit shell", () => {
  it("sends the command as JSON text and resolves with the envelope's value", async () => {
    const host = hostWith(() => ({ ok: true, value: { version: "0.1.4" } }));
    const shell = createWebKitShell(host);
    await expect(shell.invoke("app_info", {})).resolves.toEqual({ version: "0.1.4" });
    expect(host.sent).toEqual(['{"cmd":"app_info","args":{}}']);
  });

  it.each([
    ["an error envelope", () => ({ ok: false, error: "busy|A batch is already running" }), "busy|A batch is already running"],
    ["an envelope as text", () => '{"ok":false,"error":"Command x not found"}', "Command x not found"],
    ["a rejected reply", () => Promise.reject(new Error("handler gone")), "handler gone"],
    ["no envelope", () => 42, "Unreadable answer to cmd"],
  ])("rejects with plain text on %s", async (_, reply, text) => {
    const shell = createWebKitShell(hostWith(reply));
    const failure = await shell.invoke("cmd", {}).catch((e: unknown) => e);
    expect(failure).toBe(text);
  });

  it("answers null for an ok envelope without a value", async () => {
    const shell = createWebKitShell(hostWith(() => ({ ok: true })));
    await expect(shell.invoke("open_result", {})).resolves.toBeNull();
  });

  it("rejects at once outside the window, and for arguments JSON cannot carry", async () => {
    await expect(createWebKitShell({}).invoke("app_info", {})).rejects.toBe(NOT_IN_SHELL);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const host = hostWith(() => ({ ok: true, value: null }));
    const failure = await createWebKitShell(host).invoke("preview_image", cyclic).catch((e: unknown) => e);
    expect(typeof failure).toBe("string");
    expect(host.sent).toEqual([]);
  });

  it("fans events out to every subscriber until each ends its subscription", async () => {
    const host: HostWindow = {};
    const shell = createWebKitShell(host);
    const seen: unknown[] = [];
    const stopA = await shell.listen("open-paths", (p) => seen.push(["a", p]));
    await shell.listen("open-paths", () => {
      throw new Error("a faulty subscriber");
    });
    await shell.listen("open-paths", (p) => seen.push(["c", p]));
    vi.spyOn(console, "error").mockImplementation(() => {});
    host.__fennow!.dispatch("open-paths", ["/a.jpg"]);
    stopA();
    host.__fennow!.dispatch("open-paths", ["/b.jpg"]);
    host.__fennow!.dispatch("batch-progress", { inputPath: "/x" });
    expect(seen).toEqual([
      ["a", ["/a.jpg"]],
      ["c", ["/a.jpg"]],
      ["c", ["/b.jpg"]],
    ]);
  });

  it("reads the shell's drag-drop event and ignores malformed ones", async () => {
    const host: HostWindow = {};
    const shell = createWebKitShell(host);
    const events: unknown[] = [];
    await shell.onDragDrop((e) => events.push(e));
    host.__fennow!.dispatch("drag-drop", { kind: "over", paths: [] });
    host.__fennow!.dispatch("drag-drop", { kind: "enter", paths: [] });
    host.__fennow!.dispatch("drag-drop", null);
    host.__fennow!.dispatch("drag-drop", { kind: "drop", paths: ["/a.jpg", 3, "/b"] });
    host.__fennow!.dispatch("drag-drop", { kind: "leave" });
    expect(events).toEqual([
      { kind: "over", paths: [] },
      { kind: "drop", paths: ["/a.jpg", "/b"] },
      { kind: "leave", paths: [] },
    ]);
  });

  it("asks the shell's open dialog with every option spelled out", async () => {
    const answers: unknown[] = [null, "/one.jpg", ["/a.jpg", "/b.jpg"]];
    const host = hostWith(() => ({ ok: true, value: answers.shift() }));
    const shell = createWebKitShell(host);
    await expect(shell.openDialog({ directory: true })).resolves.toBeNull();
    await expect(shell.openDialog({ title: "Choose output folder", directory: true })).resolves.toBe("/one.jpg");
    const filters = [{ name: "Images", extensions: ["jpg", "png"] }];
    await expect(shell.openDialog({ multiple: true, filters })).resolves.toEqual(["/a.jpg", "/b.jpg"]);
    expect(host.sent.map((m) => JSON.parse(m))).toEqual([
      { cmd: "open_dialog", args: { directory: true, multiple: false, title: null, filters: [] } },
      { cmd: "open_dialog", args: { directory: true, multiple: false, title: "Choose output folder", filters: [] } },
      { cmd: "open_dialog", args: { directory: false, multiple: true, title: null, filters } },
    ]);
  });

  it("names the folder a folder dialog opens in only when the page has one", async () => {
    const host = hostWith(() => ({ ok: true, value: null }));
    const shell = createWebKitShell(host);
    await shell.openDialog({ directory: true, defaultPath: "/home/ana/out" });
    await shell.openDialog({ directory: true, defaultPath: "" });
    expect(host.sent.map((m) => JSON.parse(m).args.defaultPath)).toEqual(["/home/ana/out", undefined]);
  });
});

describe("commands", () => {
  let shell: TestShell;
  beforeEach(() => setShell((shell = new TestShell())));

  it("send the back end's command names and argument keys", async () => {
    shell.respond("process_images", { results: [{ inputPath: "/a.jpg" }] });
    for (const name of ["app_info", "startup_paths", "expand_paths", "preview_image", "cancel_processing",
      "open_result", "export_diagnostics", "check_for_update", "download_update", "install_update"]) {
      shell.respond(name, null);
    }
    const options = { format: "jpeg", quality: 80, targetBytes: null, resize: { mode: "none" }, metadata: "keepAll", background: "#ffffff" } as const;
    const output = { outputDir: "/out", suffix: "", conflict: "rename", preserveStructure: false, keepModifiedTime: false } as const;
    const manifest = { schema: 1, version: "0.2.0", platform: "linux-x86_64", url: "u", sha256: "s", bytes: 1, publishedAt: "p" };
    await commands.appInfo();
    await commands.startupPaths();
    await commands.expandPaths(["/a"]);
    await commands.preview("/a.jpg", options);
    const results = await commands.process([{ path: "/a.jpg", root: null, extra: 1 } as never], options, output);
    await commands.cancel();
    await commands.openResult("/o.jpg");
    await commands.openResult("/o.jpg", true);
    await commands.exportDiagnostics("/out");
    await commands.checkForUpdate();
    await commands.downloadUpdate(manifest);
    await commands.installUpdate("/u.AppImage");
    expect(results).toEqual([{ inputPath: "/a.jpg" }]);
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ["app_info", {}],
      ["startup_paths", {}],
      ["expand_paths", { paths: ["/a"] }],
      ["preview_image", { path: "/a.jpg", options }],
      ["process_images", { items: [{ path: "/a.jpg", root: null }], options, output }],
      ["cancel_processing", {}],
      ["open_result", { path: "/o.jpg", reveal: false }],
      ["open_result", { path: "/o.jpg", reveal: true }],
      ["export_diagnostics", { outputDir: "/out" }],
      ["check_for_update", {}],
      ["download_update", { manifest }],
      ["install_update", { path: "/u.AppImage" }],
    ]);
  });

  it("openPath does not wait, and shows a failure in the back end's own words", async () => {
    const notices: string[] = [];
    openPath("/gone.jpg", true, (m) => notices.push(m));
    expect(notices).toEqual([]);
    shell.pending("open_result").reject("Result path no longer exists");
    await Promise.resolve();
    await Promise.resolve();
    expect(notices).toEqual(["Result path no longer exists"]);
    expect(shell.calls[0].args).toEqual({ path: "/gone.jpg", reveal: true });
  });
});

describe("the page's reports to the shell", () => {
  it("forwards console errors and uncaught errors once each, even when the shell refuses them", async () => {
    const shell = new TestShell().respond("page_log", () => {
      throw "Command page_log not found";
    });
    setShell(shell);
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const undo = forwardPageLogs(window);
    try {
      console.error("render failed:", new Error("boom"), { path: "/a.jpg" });
      window.dispatchEvent(new ErrorEvent("error", { message: "x is undefined", filename: "app.js", lineno: 3, colno: 7 }));
      await new Promise((r) => setTimeout(r, 0));
    } finally {
      undo();
      quiet.mockRestore();
    }
    expect(shell.callsOf("page_log").map((c) => c.args.level)).toEqual(["error", "error"]);
    expect(shell.calls[0].args.message).toMatch(/^render failed: Error: boom[\s\S]*\{"path":"\/a.jpg"\}$/);
    expect(shell.calls[1].args.message).toBe("x is undefined (app.js:3:7)");
  });

  it("never throws without a shell", () => {
    setShell(null);
    expect(() => pageReady(12.5)).not.toThrow();
  });
});
