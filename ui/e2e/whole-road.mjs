// The whole road in the real window, driven through WebKitWebDriver: add a folder of photos, choose
// settings, preview one, pick an output folder, run, open an output and its folder, repair a failed
// image and retry it, cancel a second run halfway, check for an update, export diagnostics; in English
// and in Chinese, with a screenshot at every step. Started by e2e/run.sh, which sets up the display,
// the driver, a fresh data folder and the recording xdg-open.
//   node e2e/whole-road.mjs <webdriver-url> <fennow-binary> <work-folder> <screenshot-folder>
import { copyFile, mkdir, readdir, readFile, rm, stat } from "node:fs/promises";
import { join } from "node:path";
import { readUntil, Road } from "./road.mjs";
import { answerNextDialog, Session, setPageField } from "./webdriver.mjs";

const [driver, binary, work, shots] = process.argv.slice(2);
const photos = join(work, "photos");
const firstOut = join(work, "out-first");
const cancelOut = join(work, "out-cancel");
const opened = join(work, "xdg-open.log");
await mkdir(shots, { recursive: true });
for (const old of await readdir(shots)) if (/^\d\d-.*\.png$/.test(old)) await rm(join(shots, old));

const road = new Road("whole road");
const check = (condition, what) => road.check(condition, what);

const session = await Session.start(driver, binary, ["--automation"]);
let step = 0;
async function shot(name) {
  step += 1;
  const file = `${String(step).padStart(2, "0")}-${name}.png`;
  if (await session.keepScreenshot(join(shots, file))) console.log(`shot ${file}`);
}

const answerDialog = (answer) => answerNextDialog(session, answer);
const setField = (css, value, event) => setPageField(session, css, value, event);
const statuses = () =>
  session.run(`return [...document.querySelectorAll(".file-state")].map((e) => e.className.replace("file-state", "").trim());`);
const count = (list, status) => list.filter((s) => s === status).length;
const listOutputs = async (folder) => (await readdir(folder).catch(() => [])).sort();
// What the recording xdg-open has been asked to open: the program starts it in a child of its own,
// so a line arrives some moments after the click.
const openedLines = async () => (await readFile(opened, "utf8").catch(() => "")).split("\n").filter(Boolean);

async function wholeJpegs(folder, names) {
  for (const name of names) {
    const bytes = await readFile(join(folder, name));
    const whole = bytes[0] === 0xff && bytes[1] === 0xd8 && bytes.at(-2) === 0xff && bytes.at(-1) === 0xd9;
    if (!whole) return false;
  }
  return true;
}

await road.run(
  session,
  async () => {
    const photoNames = (await readdir(photos)).sort();
    const total = photoNames.length;

    // Start-up: the version arrives from the back end; the silent update check finds no site.
    await session.waitFor(`/Version \\S/.test(document.querySelector(".rail-version")?.textContent ?? "")`);
    await shot("empty-en");

    // A folder through the folder dialog.
    await answerDialog(photos);
    await session.click(".drop-secondary");
    await session.waitFor(`document.querySelectorAll(".file-row").length === ${total}`, { what: "the queued photos" });
    await shot("queue-en");

    // Settings: JPG, quality 80, long edge 2048.
    await session.click(".settings-panel .segments button:nth-child(2)");
    await setField(".settings-panel input[type=range]", 80, "input");
    await session.run(`
      const select = [...document.querySelectorAll(".settings-panel select")].find((s) => [...s.options].some((o) => o.value === "longEdge"));
      select.setAttribute("data-road", "resize");`);
    await setField(`.settings-panel select[data-road=resize]`, "longEdge", "change");
    await setField(".settings-panel .inline-inputs input[type=number]", 2048, "input");
    const label = await session.run(`return [...document.querySelectorAll(".settings-panel .setting-label")].map((l) => l.textContent).find((t) => t.includes(" · ")) ?? "";`);
    check(label.includes("80"), `quality label shows 80 (${label})`);
    await shot("settings-en");

    // Previews: the broken file shows its error line; a photo both pictures, sizes and saving.
    const previewOf = async (name) => {
      await session.run(
        `const row = [...document.querySelectorAll(".file-row")].find((r) => r.querySelector("strong").textContent === arguments[0]);
         document.querySelectorAll("[data-road=preview]").forEach((b) => b.removeAttribute("data-road"));
         row.querySelector(".result-actions button").setAttribute("data-road", "preview");`,
        name,
      );
      await session.click("[data-road=preview]");
    };
    await previewOf("broken.jpg");
    await session.waitFor(`document.querySelector(".comparison-status.error")`, { what: "the preview's error line" });
    const previewError = await session.run(`return document.querySelector(".comparison-status.error").textContent;`);
    check(previewError === "The image is damaged or cannot be read", `broken preview: ${previewError}`);
    await shot("preview-error-en");
    await session.click(".comparison-dialog header button");
    await previewOf("photo-01.jpg");
    await session.waitFor(
      `[...document.querySelectorAll(".comparison-images img")].filter((i) => i.complete && i.naturalWidth > 0).length === 2`,
      { timeoutMs: 30000, what: "both preview pictures" },
    );
    const labels = await session.run(`return [...document.querySelectorAll(".comparison-labels b")].map((b) => b.textContent);`);
    check(/^Original · 4032×3024 · /.test(labels[0]), `preview original label (${labels[0]})`);
    check(/^Result · JPG 2048×1536 · .*−\d+%$/.test(labels[1]), `preview result label (${labels[1]})`);
    // The pictures decode off the page's thread; the shot waits for them.
    await session.run(`return Promise.all([...document.querySelectorAll(".comparison-images img")].map((i) => i.decode()));`);
    await shot("preview-en");
    await session.click(".comparison-dialog header button");

    // Output folder, then the run.
    await answerDialog(firstOut);
    await session.click(".output-picker");
    await session.waitFor(`document.querySelector(".output-picker strong").textContent === ${JSON.stringify(firstOut)}`);
    await session.click(".action-dock .primary-action");
    await session.waitFor(`document.querySelector(".primary-action.cancel")`, { what: "the run to start" }).catch(() => {});
    await shot("running-en");
    await session.waitFor(`!document.querySelector(".primary-action.cancel") && document.querySelector(".result-bar")`, {
      timeoutMs: 120000, what: "the run to end",
    });
    await shot("done-en");
    let shown = await statuses();
    check(count(shown, "done") === total - 1 && count(shown, "error") === 1, `first run: ${total - 1} done, 1 failed (${shown})`);
    const failedLine = await session.run(`return document.querySelector(".file-state.error").parentElement.querySelector(".file-copy span").textContent;`);
    check(failedLine.endsWith("The image is damaged or cannot be read"), `failed row says why (${failedLine})`);
    let outputs = await listOutputs(firstOut);
    check(outputs.length === total - 1 && !outputs.some((n) => n.endsWith(".part")), `first run wrote ${total - 1} outputs, no .part (${outputs})`);
    check(await wholeJpegs(firstOut, outputs), "every output is a whole JPEG");

    // Open one output, then show it in its folder.
    await session.click(".file-row [title='Open file']");
    await session.click(".file-row [title='Show in folder']");
    const lines = await readUntil(openedLines, (l) => l.includes(join(firstOut, outputs[0])) && l.includes(firstOut));
    check(lines.some((l) => l === join(firstOut, outputs[0])), `the output was opened (${lines})`);
    check(lines.some((l) => l === firstOut), `its folder was shown (${lines})`);

    // The broken photo is repaired on disk, then retried alone.
    const broken = photoNames.find((n) => n.startsWith("broken"));
    await copyFile(join(photos, photoNames.find((n) => !n.startsWith("broken"))), join(photos, broken));
    await session.click(".queue-actions button:has(.lucide-rotate-ccw)");
    await session.waitFor(`!document.querySelector(".primary-action.cancel") && !document.querySelector(".file-state.error")`, {
      timeoutMs: 60000, what: "the retry",
    });
    shown = await statuses();
    check(count(shown, "done") === total, `after the retry all ${total} are done`);
    outputs = await listOutputs(firstOut);
    check(outputs.length === total && outputs.includes(broken), `the retry wrote ${broken} (${outputs.length} outputs)`);
    await shot("retried-en");

    // Chinese from here on.
    await setField(".locale-control select", "zh-CN", "change");
    await shot("done-zh");

    // A slow run (target size, full size) into another folder, cancelled halfway.
    await answerDialog(cancelOut);
    await session.click(".output-picker");
    await setField(`.settings-panel select[data-road=resize]`, "none", "change");
    await session.click(".settings-panel .switch-row");
    await session.waitFor(`document.querySelector(".settings-panel .inline-inputs input[type=number]")`);
    await setField(".settings-panel .inline-inputs input[type=number]", 150, "input");
    await session.click(".action-dock .primary-action");
    const before = await session.waitFor(
      `(() => { const m = /^(\\d+) \\/ /.exec(document.querySelector(".dock-progress span")?.textContent ?? ""); return m && Number(m[1]) >= 2 ? m[0] : null; })()`,
      { timeoutMs: 120000, what: "two finished images" },
    );
    const cancelledAt = Date.now();
    await session.click(".primary-action.cancel");
    const cancelling = await session
      .waitFor(`document.querySelector(".primary-action.cancel:disabled")?.textContent`, { timeoutMs: 5000 })
      .catch(() => "(the run ended first)");
    check(cancelling === "正在取消…" || cancelling === "(the run ended first)", `the cancel button reads ${cancelling}`);
    await shot("cancelling-zh");
    await session.waitFor(`!document.querySelector(".primary-action.cancel")`, { timeoutMs: 60000, what: "the cancelled run to end" });
    console.log(`the cancelled run ended ${((Date.now() - cancelledAt) / 1000).toFixed(1)} s after the click`);
    await shot("cancelled-zh");
    shown = await statuses();
    outputs = await listOutputs(cancelOut);
    const cancelledRows = await session.run(
      `return [...document.querySelectorAll(".file-copy span")].filter((s) => s.textContent.endsWith("已取消")).length;`,
    );
    console.log(`cancelled at ${before.trim()}: ${shown}; ${cancelledRows} rows cancelled`);
    check(count(shown, "ready") > 0, "never-started images are ready again");
    check(count(shown, "done") >= 2 && count(shown, "done") < total, `some but not all done (${count(shown, "done")})`);
    check(!outputs.some((n) => n.endsWith(".part")), "no .part file is left");
    check(outputs.length === count(shown, "done"), `one output per done image (${outputs.length})`);
    check(await wholeJpegs(cancelOut, outputs), "the finished outputs are whole JPEGs");

    // About: the silent check showed nothing; a requested one fails without a download site.
    check(!(await session.run(`return document.querySelector(".app-notice")?.textContent ?? "";`)), "no notice from the silent check");
    await session.click(".nav-entry:nth-of-type(2)");
    await session.click(".update-row button");
    await session.waitFor(`document.querySelector(".update-row span.error")`, { what: "the failed check" });
    const updateLine = await session.run(`return document.querySelector(".update-row span.error").textContent;`);
    check(updateLine === "更新失败，请稍后重试", `requested check shows its error (${updateLine})`);
    await session.click(".secondary-action.wide");
    await session.waitFor(`document.querySelector(".tool-result")`, { what: "the diagnostics path" });
    const written = await session.run(`return document.querySelector(".tool-result").textContent;`);
    check(written === join(cancelOut, "fennow-diagnostics.txt"), `diagnostics written into the output folder (${written})`);
    check((await stat(written).catch(() => null))?.isFile() === true, "the diagnostics file exists");
    await session.click(".tool-result");
    const shownIn = await readUntil(openedLines, (l) => l.includes(cancelOut));
    check(shownIn.includes(cancelOut), "the diagnostics file was shown in its folder");
    await shot("about-zh");
    await setField(".locale-control select", "en", "change");
    await shot("about-en");
  },
  { shot },
);
