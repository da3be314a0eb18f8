// The batch through the real window beside the command-line driver, same photos, same settings
// (JPEG quality 80, long edge 2048, EXIF kept, 4 workers), rounds alternating; then the preview of
// one photo in the window, from the click until both pictures are decoded. Started by
// bench/window-vs-cli.sh.
//   node ui/e2e/bench-window.mjs <webdriver-url> <fennow-binary> <fennow-cli> <work-folder> [rounds]
import { spawn } from "node:child_process";
import { mkdir, readdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { answerNextDialog, Session, setPageField } from "./webdriver.mjs";

const [driver, binary, cli, work, roundsText = "3"] = process.argv.slice(2);
const rounds = Number(roundsText);
const photos = join(work, "photos");
const names = (await readdir(photos)).sort();
const options = { format: "jpeg", quality: 80, targetBytes: null, resize: { mode: "longEdge", pixels: 2048 }, metadata: "keepAll", background: "#ffffff" };

async function cliRun(round) {
  const outputDir = join(work, `out-cli-${round}`);
  const args = join(work, `cli-${round}.json`);
  await writeFile(args, JSON.stringify({
    items: names.map((name) => ({ path: join(photos, name), root: null })),
    options,
    output: { outputDir, suffix: "", conflict: "rename", preserveStructure: false, keepModifiedTime: false },
  }));
  const started = performance.now();
  await new Promise((resolve, reject) => {
    const child = spawn(cli, ["process_images", args], { stdio: ["ignore", "ignore", "inherit"] });
    child.on("error", reject);
    child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`fennow-cli exited with ${code}`))));
  });
  const seconds = (performance.now() - started) / 1000;
  const written = (await readdir(outputDir)).length;
  return { seconds, written };
}

const session = await Session.start(driver, binary, ["--automation"]);
try {
  await session.waitFor(`/Version \\S/.test(document.querySelector(".rail-version")?.textContent ?? "")`);
  await answerNextDialog(session, photos);
  await session.click(".drop-secondary");
  await session.waitFor(`document.querySelectorAll(".file-row").length > 0`);
  await session.waitFor(`document.querySelector(".queue-head span").textContent.startsWith("${names.length} ")`);
  // Settings as the command line gets them: JPG, quality 80, long edge 2048.
  await session.click(".settings-panel .segments button:nth-child(2)");
  await setPageField(session, ".settings-panel input[type=range]", 80, "input");
  await session.run(`
    const select = [...document.querySelectorAll(".settings-panel select")].find((s) => [...s.options].some((o) => o.value === "longEdge"));
    select.setAttribute("data-road", "resize");`);
  await setPageField(session, ".settings-panel select[data-road=resize]", "longEdge", "change");
  await setPageField(session, ".settings-panel .inline-inputs input[type=number]", 2048, "input");

  async function windowRun(round) {
    const outputDir = join(work, `out-window-${round}`);
    await mkdir(outputDir, { recursive: true });
    await answerNextDialog(session, outputDir);
    await session.click(".output-picker");
    await session.waitFor(`document.querySelector(".output-picker strong").textContent === ${JSON.stringify(outputDir)}`);
    // Timed in the page: from the start button's click until the results are drawn.
    await session.run(`
      window.__bench = {};
      const button = document.querySelector(".action-dock .primary-action");
      button.addEventListener("click", () => { window.__bench.clicked = performance.now(); }, { capture: true, once: true });
      const observer = new MutationObserver(() => {
        if (window.__bench.clicked && !document.querySelector(".primary-action.cancel") && document.querySelector(".result-bar")) {
          window.__bench.ended = performance.now();
          observer.disconnect();
        }
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });`);
    await session.click(".action-dock .primary-action");
    const ms = await session.waitFor(`window.__bench.ended && window.__bench.ended - window.__bench.clicked`, { timeoutMs: 300000 });
    const written = (await readdir(outputDir)).length;
    return { seconds: ms / 1000, written };
  }

  const report = (run, round, { seconds, written }) => {
    const line = { run, round, images: names.length, written, seconds: Number(seconds.toFixed(3)), imagesPerSecond: Number((names.length / seconds).toFixed(2)) };
    console.log(JSON.stringify(line));
    return line;
  };
  const best = { cli: 0, window: 0 };
  for (let round = 1; round <= rounds; round++) {
    const a = report("cli", round, await cliRun(round));
    const b = report("window", round, await windowRun(round));
    best.cli = Math.max(best.cli, a.imagesPerSecond);
    best.window = Math.max(best.window, b.imagesPerSecond);
  }
  console.log(JSON.stringify({ bestImagesPerSecond: best, windowOverCli: Number((best.window / best.cli).toFixed(3)) }));

  // The preview of one photo with the same settings, a few times.
  const previews = [];
  for (let i = 0; i < 5; i++) {
    await session.run(`
      const button = document.querySelector(".file-row .result-actions button");
      window.__preview = {};
      button.addEventListener("click", () => { window.__preview.clicked = performance.now(); }, { capture: true, once: true });`);
    await session.click(".file-row .result-actions button");
    await session.waitFor(`document.querySelectorAll(".comparison-images img").length === 2`, { timeoutMs: 60000 });
    const ms = await session.run(`
      return Promise.all([...document.querySelectorAll(".comparison-images img")].map((i) => i.decode()))
        .then(() => performance.now() - window.__preview.clicked);`);
    previews.push(ms);
    await session.click(".comparison-dialog header button");
  }
  previews.sort((x, y) => x - y);
  console.log(JSON.stringify({ run: "window-preview", photo: names[0], msEach: previews.map((ms) => Math.round(ms)), medianMs: Math.round(previews[2]) }));
} finally {
  await session.end();
}
