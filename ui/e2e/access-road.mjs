// The page by keyboard alone and through axe-core, in the real window: Tab to "Choose images", add
// photos, preview one, set a format, choose the output folder, start and cancel, with a screenshot
// and a focus-ring check at every focus step; then axe over every view in both languages (the empty
// page, a queue with every status, the running dock, the preview dialog, the settings panel in each
// size mode, the about page). Started by e2e/run.sh after the whole road, on its photos.
//   node e2e/access-road.mjs <webdriver-url> <fennow-binary> <work-folder> <screenshot-folder> [--sizes]
// With --sizes it also keeps every view at 900×600, 1100×720 and 1600×1000 in both languages.
import { readFile, mkdir, readdir, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { join } from "node:path";
import { Road } from "./road.mjs";
import { answerNextDialog, Session, setPageField } from "./webdriver.mjs";

const [driver, binary, work, shotRoot, ...flags] = process.argv.slice(2);
const allSizes = flags.includes("--sizes");
const photos = join(work, "photos");
const shots = join(shotRoot, "access");
await mkdir(shots, { recursive: true });
for (const old of await readdir(shots)) if (old.endsWith(".png")) await rm(join(shots, old));
const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const road = new Road("keyboard and axe road");
const check = (condition, what) => road.check(condition, what);

const session = await Session.start(driver, binary, ["--automation"]);
const frame = () => session.paintedFrame();
const shot = (name) => session.keepScreenshot(join(shots, `${name}.png`));

const KEY = { tab: "\uE004", enter: "\uE007", escape: "\uE00C", shift: "\uE008", space: "\uE00D" };
/** Real key presses through the driver, as the keyboard gives them. */
function press(key, { shift = false } = {}) {
  const actions = [{ type: "keyDown", value: key }, { type: "keyUp", value: key }];
  if (shift) {
    actions.unshift({ type: "keyDown", value: KEY.shift });
    actions.push({ type: "keyUp", value: KEY.shift });
  }
  return session.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
}

// What holds the focus, whether it matches css, and whether a ring of at least 2 px shows it: on the
// control itself, on the switch drawn beside a hidden checkbox, or on the language control around
// its select.
const focusNowFor = (css) =>
  session.query(`
    const el = document.activeElement;
    if (!el || el === document.body) return { name: "(page body)", ring: false, matches: false };
    const drawn = el.matches(".switch-row input") ? el.nextElementSibling : el.matches(".locale-control select") ? el.parentElement : el;
    const style = getComputedStyle(drawn);
    const label = el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent.trim() || "";
    return { name: el.tagName.toLowerCase() + " " + JSON.stringify(label.slice(0, 40)),
             ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2, matches: el.matches(arguments[0]) };`, css);

let focusStep = 0;
/** Tab (or Shift+Tab) until the focused control matches css; a screenshot and a ring check each step. */
async function tabTo(css, { shift = false, max = 60 } = {}) {
  for (let i = 0; i < max; i += 1) {
    await press(KEY.tab, { shift });
    const now = await focusNowFor(css);
    focusStep += 1;
    await shot(`focus-${String(focusStep).padStart(2, "0")}`);
    if (!now.ring) check(false, `a focus ring at step ${focusStep} on ${now.name}`);
    if (now.matches) return now;
  }
  throw new Error(`Tab never reached ${css}`);
}

/** axe-core over the page (or one region): critical and serious findings, colour contrast apart. */
const axeRuns = [];
async function axe(view, context = "document") {
  // The source goes in as the script itself: the page's policy allows no eval.
  if (!(await session.call("POST", "/execute/sync", { script: "return !!window.axe;", args: [] }))) {
    await session.call("POST", "/execute/sync", { script: `${axeSource}\nreturn !!window.axe;`, args: [] });
  }
  const found = await session.run(
    `return window.axe.run(arguments[0] === "document" ? document : document.querySelector(arguments[0]), { resultTypes: ["violations"] })
       .then((result) => result.violations.filter((v) => v.impact === "critical" || v.impact === "serious")
         .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")).slice(0, 4) })));`,
    context,
  );
  const blocking = found.filter((v) => v.id !== "color-contrast");
  const contrast = found.find((v) => v.id === "color-contrast");
  axeRuns.push(view);
  check(blocking.length === 0, `axe: ${view}${blocking.length ? " " + JSON.stringify(blocking) : ""}${contrast ? ` (contrast of the palette: ${contrast.nodes.length}+ nodes)` : ""}`);
}

const setLocale = (locale) => setPageField(session, ".locale-control select", locale, "change");
const waitIdle = () => session.waitFor(`!document.querySelector(".primary-action.cancel")`, { timeoutMs: 120000, what: "the run to end" });

const sizes = [[900, 600], [1100, 720], [1600, 1000]];
async function atSizes(name) {
  if (!allSizes) return;
  for (const [width, height] of sizes) {
    await session.call("POST", "/window/rect", { width, height });
    await new Promise((resolve) => setTimeout(resolve, 300));
    await shot(`size-${name}-${width}x${height}`);
  }
  await session.call("POST", "/window/rect", { width: 1100, height: 720 });
  await new Promise((resolve) => setTimeout(resolve, 300));
}

await road.run(
  session,
  async () => {
    await session.call("POST", "/window/rect", { width: 1100, height: 720 });
    await session.waitFor(`/Version \\S/.test(document.querySelector(".rail-version")?.textContent ?? "")`);
    const photoNames = (await readdir(photos)).filter((n) => n.endsWith(".jpg")).sort();
    const chosen = [...photoNames.map((n) => join(photos, n)), join(work, "moving.gif")];
    for (const locale of ["zh-CN", "en"]) {
      await setLocale(locale);
      await axe(`empty page, ${locale}`);
      await atSizes(`empty-${locale}`);
    }
    // The language select keeps the focus after the change: start the road from the page itself.
    await session.run(`document.activeElement?.blur(); return true;`);

    // The keyboard road. Tab from the top of the page to "Choose images", Enter.
    await tabTo(".drop-primary");
    await answerNextDialog(session, chosen);
    await press(KEY.enter);
    await session.waitFor(`document.querySelector(".queue-head span")?.textContent.startsWith("${chosen.length} ")`, { what: "the chosen photos" });
    const landed = await focusNowFor(".queue-head h1");
    check(landed.matches, `the focus moved to the queue's heading (${landed.name})`);
    await shot("road-queued");

    // A row's preview: the dialog takes the focus, keeps Tab inside and gives the focus back.
    await tabTo(".file-row .result-actions button");
    await press(KEY.enter);
    await session.waitFor(`document.querySelector(".comparison-dialog")`, { what: "the preview dialog" });
    let focus = await focusNowFor(".comparison-dialog header button");
    check(focus.matches, `the preview dialog took the focus (${focus.name})`);
    for (const shift of [false, true]) {
      await press(KEY.tab, { shift });
      focus = await focusNowFor(".comparison-dialog *");
      check(focus.matches, `${shift ? "Shift+Tab" : "Tab"} stays inside the dialog (${focus.name})`);
    }
    await session.waitFor(
      `[...document.querySelectorAll(".comparison-images img")].filter((i) => i.complete && i.naturalWidth > 0).length === 2`,
      { timeoutMs: 30000, what: "both preview pictures" },
    );
    await shot("road-preview");
    await axe("preview dialog, en");
    await atSizes("preview-en");
    await press(KEY.escape);
    await session.waitFor(`!document.querySelector(".comparison-dialog")`, { what: "the dialog to close" });
    focus = await focusNowFor(".file-row .result-actions button");
    check(focus.matches, `closing gave the focus back to the preview button (${focus.name})`);

    // A format: Tab on to the JPG segment, Enter.
    await tabTo(".settings-panel .segments button:nth-child(2)");
    await press(KEY.enter);
    check(await session.run(`return document.querySelector(".settings-panel .segments button:nth-child(2)").classList.contains("active");`),
      "Enter on JPG chose it");

    // Target size by typing: the field keeps "20" while it is typed, then Tab leaves it.
    // The whole road before left its settings stored: the switch may be on already.
    await tabTo(".switch-row input");
    if (!(await session.run(`return document.activeElement.checked;`))) await press(KEY.space);
    await tabTo(".settings-panel .inline-inputs input[type=number]");
    await session.run(`document.activeElement.select(); return true;`);
    await press("2");
    await press("0");
    const typed = await session.run(`return document.activeElement.value;`);
    check(typed === "20", `the target size shows what was typed (${typed})`);
    await shot("road-typed");

    // The output folder, then Start: the focus stays on the same button, which is now Cancel.
    await tabTo(".output-picker");
    // A folder the picker gives back exists; the runs below may be cancelled before they create it.
    await mkdir(join(work, "out-keys"), { recursive: true });
    await answerNextDialog(session, join(work, "out-keys"));
    await press(KEY.enter);
    await session.waitFor(`document.querySelector(".output-picker strong").textContent.endsWith("out-keys")`, { what: "the output folder" });
    const storedTarget = await session.run(`return JSON.parse(localStorage.getItem("fennow.image")).targetKb;`);
    check(storedTarget === 20, `leaving the field stored 20 KB (${storedTarget})`);
    await tabTo(".action-dock .primary-action");
    await press(KEY.enter);
    await session.waitFor(`document.querySelector(".primary-action.cancel")`, { what: "the run to start" });
    focus = await focusNowFor(".primary-action.cancel");
    check(focus.matches && focus.ring, `the focus stayed on the button, now Cancel, with its ring (${focus.name})`);
    await shot("road-running");
    await axe("running dock, en");
    await atSizes("running-en");
    // Activation in the first half second after it appeared is ignored; the axe pass took longer.
    await press(KEY.enter);
    await session.waitFor(`document.querySelector(".primary-action.cancel:disabled") || !document.querySelector(".primary-action.cancel")`, {
      what: "the cancel", timeoutMs: 10000,
    });
    await shot("road-cancelling");
    await waitIdle();
    const cancelled = await session.run(`return [...document.querySelectorAll(".file-state")].filter((e) => e.classList.contains("ready")).length;`);
    check(cancelled > 0, `the cancel stopped the run (${cancelled} images ready again)`);
    await shot("road-cancelled");

    // Every status at once: what the run left, and the rest from events as a run sends them.
    await session.run(`
      const rows = [...document.querySelectorAll(".file-row strong")].map((s) => s.title).filter((p) => p.endsWith(".jpg")).slice(0, 4);
      const result = (path, patch) => ({ inputPath: path, outputPath: null, status: "error", inputBytes: 1000, outputBytes: null,
        width: null, height: null, sourceWidth: null, sourceHeight: null, format: null, qualityUsed: null, targetMet: null,
        colorConverted: false, alphaFlattened: false, errorCode: null, error: null, durationMs: 1, ...patch });
      const send = (path, r) => window.__fennow.dispatch("batch-progress", { index: 0, total: 1, inputPath: path, result: r });
      send(rows[0], result(rows[0], { errorCode: "decode_failed", error: "bad" }));
      send(rows[1], result(rows[1], { status: "skipped" }));
      send(rows[2], result(rows[2], { status: "done", outputPath: "/nowhere/x.jpg", outputBytes: 400, width: 10, height: 10, format: "jpeg", targetMet: false, colorConverted: true }));
      send(rows[3], null);
      return rows;`).then((rows) => console.log(`statuses set on ${rows.length} rows`));
    await frame();
    const shown = new Set(await session.run(`return [...document.querySelectorAll(".file-state")].map((e) => e.className.replace("file-state", "").trim());`));
    check(["ready", "processing", "done", "error", "skipped", "unsupported"].every((s) => shown.has(s)), `a queue with every status (${[...shown]})`);

    // A notice (the injected output does not exist) stays clear of the queue's buttons.
    await session.click(".file-row [title='Open file']");
    await session.waitFor(`document.querySelector(".app-notice")`, { what: "the notice" });
    const covered = await session.run(`
      const notice = document.querySelector(".app-notice").getBoundingClientRect();
      return [...document.querySelectorAll(".queue-actions button")].filter((b) => {
        const r = b.getBoundingClientRect();
        return r.left < notice.right && r.right > notice.left && r.top < notice.bottom && r.bottom > notice.top;
      }).map((b) => b.textContent);`);
    check(covered.length === 0, `the notice covers none of the queue's buttons (${covered})`);
    await shot("queue-notice-en");
    await atSizes("notice-en");
    await session.click(".notice-close");

    for (const locale of ["en", "zh-CN"]) {
      await setLocale(locale);
      await shot(`queue-${locale}`);
      await axe(`queue with every status, ${locale}`);
      await atSizes(`queue-${locale}`);
      await session.run(
        `const select = [...document.querySelectorAll(".settings-panel select")].find((s) => [...s.options].some((o) => o.value === "longEdge"));
         select.dataset.access = "resize"; return true;`,
      );
      for (const mode of ["none", "longEdge", "width", "height", "fit", "percent"]) {
        await setPageField(session, ".settings-panel select[data-access=resize]", mode, "change");
        await axe(`settings panel, size ${mode}, ${locale}`, ".settings-panel");
      }
      await session.run(`document.querySelector(".settings-panel").scrollTop = 1e6; return true;`);
      await atSizes(`settings-${locale}`);
    }

    // Chinese: the preview dialog and the running dock once more.
    await session.run(`document.querySelector(".file-list").scrollTop = 0; return true;`);
    await session.click(".file-row .result-actions button");
    await session.waitFor(`document.querySelector(".comparison-status, .comparison-images img")`, { what: "the preview" });
    await shot("preview-zh");
    await axe("preview dialog, zh-CN");
    await atSizes("preview-zh");
    await session.click(".comparison-dialog header button");
    // (The double click's guard is timed in milliseconds: the unit tests hold it, since the driver's
    // clicks on a loaded machine come hundreds of milliseconds apart.)
    await session.click(".action-dock .primary-action");
    await session.waitFor(`document.querySelector(".primary-action.cancel") || document.querySelector(".result-bar")`, { what: "the second run" });
    await shot("running-zh");
    await axe("running dock, zh-CN");
    await atSizes("running-zh");
    await new Promise((resolve) => setTimeout(resolve, 600));
    await session.click(".primary-action.cancel").catch(() => {}); // the run may have ended first
    await waitIdle();

    // The about page.
    await session.click(".nav-entry:nth-of-type(2)");
    await session.click(".secondary-action.wide");
    await session.waitFor(`document.querySelector(".tool-result")`, { what: "the diagnostics path" });
    for (const locale of ["zh-CN", "en"]) {
      await setLocale(locale);
      await shot(`about-${locale}`);
      await axe(`about page, ${locale}`);
      await atSizes(`about-${locale}`);
    }
    const fits = await session.run(
      `const stage = document.querySelector(".main-stage"); const path = document.querySelector(".tool-result").getBoundingClientRect();
       return { overflow: stage.scrollHeight - stage.clientHeight, pathBottom: Math.round(path.bottom), stageBottom: Math.round(stage.getBoundingClientRect().bottom) };`,
    );
    check(fits.overflow <= 0 && fits.pathBottom <= fits.stageBottom, `the about page fits 1100×720 with the written path in view (${JSON.stringify(fits)})`);
  },
  {
    shot,
    summary: () => `${axeRuns.length} axe passes, ${focusStep} focus steps`,
  },
);
