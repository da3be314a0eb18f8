// Development only: screenshots of the page in the real window, under WebKitWebDriver and the test
// switch. Run under a display (Xvfb) after building the program:
//   node dev/window-look.mjs BINARY FOLDER OUTPUT_FOLDER SCREENSHOT_FOLDER
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { startProgram } from "./webdriver.mjs";

const [binary, folder, outputDir, shots] = process.argv.slice(2);
rmSync(outputDir, { recursive: true, force: true });
mkdirSync(shots, { recursive: true });
const program = await startProgram(binary);
const { run } = program;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
// The display itself is captured: what the window shows, native parts included.
const shot = async (name) => execFileSync("import", ["-window", "root", `${shots}/${name}.png`]);

// Sets a select as a user would, so the page's own handler runs.
const choose = (selector, value) =>
  run((sel, v, done) => {
    const select = document.querySelector(sel);
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, v);
    select.dispatchEvent(new Event("change", { bubbles: true }));
    requestAnimationFrame(() => done(null));
  }, selector, value);

try {
  await pause(1500);
  for (const locale of ["en", "zh-CN"]) {
    await choose(".locale-control select", locale);
    await pause(300);
    await shot(`empty-${locale}`);
  }

  // The folder arrives as from a second launch; then two runs through the real back end: every
  // image once, then the first hundred again, skipped as their outputs exist.
  const counts = await run(async (path, out, done) => {
    const handler = window.webkit.messageHandlers.fennow;
    const call = async (cmd, args) => {
      const envelope = await handler.postMessage(JSON.stringify({ cmd, args }));
      if (!envelope.ok) throw new Error(envelope.error);
      return envelope.value;
    };
    window.__fennow.dispatch("open-paths", [path]);
    const entries = await call("expand_paths", { paths: [path] });
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    while (!document.querySelector(".queue-head span")?.textContent.startsWith(`${entries.length} `)) await frame();
    const items = entries.filter((e) => e.format && !e.animated).map((e) => ({ path: e.path, root: e.root }));
    const options = { format: "jpeg", quality: 80, targetBytes: null, resize: { mode: "longEdge", pixels: 400 }, metadata: "stripGps", background: "#ffffff" };
    const output = { outputDir: out, suffix: "", conflict: "skip", preserveStructure: true, keepModifiedTime: false };
    await call("process_images", { items, options, output });
    await call("process_images", { items: items.slice(0, 100), options, output });
    // one row at work, as a running batch shows it
    window.__fennow.dispatch("batch-progress", { index: 0, total: 1, inputPath: items[100].path, result: null });
    await frame();
    const states = {};
    for (const e of document.querySelectorAll(".file-state")) states[e.className] = (states[e.className] ?? 0) + 1;
    done({ entries: entries.length, drawnStates: states });
  }, folder, outputDir);
  console.log(JSON.stringify(counts));

  const scrollTo = (row) =>
    run((r, done) => {
      document.querySelector(".file-list").scrollTop = r * 60;
      setTimeout(() => requestAnimationFrame(() => done(null)), 100);
    }, row);
  for (const locale of ["zh-CN", "en"]) {
    await choose(".locale-control select", locale);
    await scrollTo(96);
    await shot(`queue-${locale}-mixed`);
    await scrollTo(205);
    await shot(`queue-${locale}-folders`);
  }

  for (const mode of ["none", "longEdge", "width", "height", "fit", "percent"]) {
    await run((done) => {
      for (const field of document.querySelectorAll(".setting-field")) {
        if (field.querySelector(".setting-label").textContent === "Size") field.querySelector("select").dataset.look = "resize";
      }
      done(null);
    });
    await choose("select[data-look=resize]", mode);
    await run((done) => {
      document.querySelector(".settings-panel").scrollTop = 200;
      requestAnimationFrame(() => done(null));
    });
    await shot(`settings-${mode}`);
  }
} finally {
  await program.stop();
}
