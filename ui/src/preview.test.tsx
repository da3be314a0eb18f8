import { act, fireEvent, render, screen } from "@testing-library/react";
import { App } from "./App";
import { setShell } from "./bridge/shell";
import { TestShell } from "./bridge/testShell";
import { appInfo, doneResult, emitProgress, imageEntry, previewAnswer } from "./test/fixtures";

let shell: TestShell;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("fennow.locale", "en");
  localStorage.setItem("fennow.output", JSON.stringify({ outputDir: "/out" }));
  setShell((shell = new TestShell()));
  shell
    .respond("app_info", appInfo)
    .respond("startup_paths", ["/p"])
    .respond("expand_paths", [imageEntry("/p/a.jpg"), imageEntry("/p/b.png", { format: "png" }), imageEntry("/p/c.gif", { animated: true })]);
});

const flush = () => act(async () => {});
const previewButtons = () => [...document.querySelectorAll('[title="Preview result"], [title="预览效果"]')];
const status = () => [...document.querySelectorAll(".comparison-status")].map((e) => [e.className, e.textContent]);

async function openFirst() {
  render(<App />);
  await flush();
  await act(async () => fireEvent.click(previewButtons()[0]));
}

describe("preview dialog", () => {
  it("opens at once while waiting, then shows both pictures with sizes and the saving", async () => {
    localStorage.setItem("fennow.image", JSON.stringify({ format: "webp", quality: 80 }));
    await openFirst();
    expect(previewButtons()).toHaveLength(2); // not on the unsupported entry
    expect(document.querySelector(".comparison-dialog header small")!.textContent).toBe("a.jpg");
    expect(status()).toEqual([["comparison-status", "Generating preview…"]]);
    const call = shell.pending("preview_image");
    expect(call.args).toEqual({
      path: "/p/a.jpg",
      options: { format: "webp", quality: 80, targetBytes: null, resize: { mode: "none" }, metadata: "keepAll", background: "#ffffff" },
    });
    // the page stays usable meanwhile
    fireEvent.click(screen.getByText("Keep original"));
    expect(document.querySelector(".segments .active")!.textContent).toBe("Keep original");

    await act(async () => call.resolve(previewAnswer()));
    const labels = [...document.querySelectorAll(".comparison-labels b")].map((b) => b.textContent);
    expect(labels).toEqual(["Original · 4032×3024 · 2.0 MB", "Result · WEBP 2048×1536 · 512 KB−75%"]);
    const images = [...document.querySelectorAll<HTMLImageElement>(".comparison-images img")];
    expect(images.map((i) => [i.getAttribute("src"), i.alt, i.parentElement!.className])).toEqual([
      ["data:image/jpeg;base64,AAAA", "Original", ""],
      ["data:image/webp;base64,BBBB", "Result", "checker"],
    ]);
    expect(status()).toEqual([]);
    expect(shell.callsOf("preview_image")).toHaveLength(1); // settings changed while open: no new request
  });

  it.each([
    [{ targetMet: false, afterBytes: 3000000 }, "−0%", [["comparison-status warn", "Target size not reached; smallest result saved"]]],
    [{ targetMet: true }, "−75%", []],
    [{ alphaFlattened: true }, "−75%", [["comparison-status", "Transparency filled with background"]]],
  ])("shows the saving and the flags of %o", async (patch, saved, lines) => {
    await openFirst();
    await act(async () => shell.pending("preview_image").resolve(previewAnswer(patch)));
    expect(document.querySelector(".comparison-labels em")!.textContent).toBe(saved);
    expect(status()).toEqual(lines);
  });

  it.each([
    ["en", "decode_failed|Corrupt JPEG data", "The image is damaged or cannot be read"],
    ["zh-CN", "decode_failed|Corrupt JPEG data", "图片已损坏或无法读取"],
    ["en", "invalid args `options` for command `preview_image`: missing field `format`", "invalid args `options` for command `preview_image`: missing field `format`"],
  ])("in %s a failure %s shows its error line", async (locale, failure, line) => {
    localStorage.setItem("fennow.locale", locale);
    await openFirst();
    await act(async () => shell.pending("preview_image").reject(failure));
    expect(status()).toEqual([["comparison-status error", line]]);
    expect(document.querySelector(".comparison-images")).toBeNull();
  });

  it("drops the answer of a dialog that was closed, and another one opened, in the meantime", async () => {
    await openFirst();
    const first = shell.pending("preview_image");
    fireEvent.click(screen.getByLabelText("Close", { selector: ".comparison-dialog button" }));
    expect(document.querySelector(".comparison-backdrop")).toBeNull();
    await act(async () => fireEvent.click(previewButtons()[1]));
    await act(async () => first.resolve(previewAnswer({ sourceWidth: 1 })));
    expect(status()).toEqual([["comparison-status", "Generating preview…"]]);
    await act(async () => first.reject("decode_failed|late"));
    expect(status()).toEqual([["comparison-status", "Generating preview…"]]);
    expect(document.querySelector(".comparison-dialog header small")!.textContent).toBe("b.png");
  });

  it("closes on the backdrop and on Escape, not on a click inside", async () => {
    await openFirst();
    fireEvent.click(document.querySelector(".comparison-dialog")!);
    expect(document.querySelector(".comparison-backdrop")).not.toBeNull();
    fireEvent.click(document.querySelector(".comparison-backdrop")!);
    expect(document.querySelector(".comparison-backdrop")).toBeNull();
    await act(async () => fireEvent.click(previewButtons()[0]));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(document.querySelector(".comparison-backdrop")).toBeNull();
  });

  it("is offered during a run on every row not at work", async () => {
    render(<App />);
    await flush();
    await act(async () => fireEvent.click(document.querySelector(".action-dock .primary-action")!));
    await emitProgress(shell, { index: 0, total: 2, inputPath: "/p/a.jpg", result: null });
    expect(previewButtons()).toHaveLength(1);
    await emitProgress(shell, { index: 0, total: 2, inputPath: "/p/a.jpg", result: doneResult("/p/a.jpg") });
    expect(previewButtons()).toHaveLength(2);
    await act(async () => fireEvent.click(previewButtons()[1]));
    expect(shell.pending("preview_image").args.path).toBe("/p/b.png");
  });
});

describe("the dialog and the keyboard", () => {
  it("takes the focus, keeps Tab inside, and hands the focus back to the button that opened it", async () => {
    render(<App />);
    await flush();
    const opener = previewButtons()[1] as HTMLButtonElement;
    opener.focus();
    await act(async () => fireEvent.click(opener));
    const close = screen.getByRole("button", { name: "Close" });
    expect(document.activeElement).toBe(close);
    for (const shiftKey of [false, true]) {
      // the dialog has one control: both directions come back to it instead of leaving
      const moved = fireEvent.keyDown(close, { key: "Tab", shiftKey });
      expect(moved).toBe(false);
      expect(document.activeElement).toBe(close);
    }
    await act(async () => fireEvent.keyDown(window, { key: "Escape" }));
    expect(document.querySelector(".comparison-dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("gives the focus to the queue's heading when the opener has gone meanwhile", async () => {
    render(<App />);
    await flush();
    const opener = previewButtons()[0] as HTMLButtonElement;
    opener.focus();
    await act(async () => fireEvent.click(opener));
    // the row starts processing: its preview button disappears
    await emitProgress(shell, { index: 0, total: 1, inputPath: "/p/a.jpg", result: null });
    expect(opener.isConnected).toBe(false);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Close" })));
    expect(document.activeElement).toBe(screen.getByRole("heading", { level: 1, name: "Queue" }));
  });
});
