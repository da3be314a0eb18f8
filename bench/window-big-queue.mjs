// One size of bench/window-big-queue.sh: N copies of one broken JPEG in a folder, run by the
// command-line driver, then added to the real window with the folder dialog and run from the start
// button with the default settings. Prints one JSON line.
//   node bench/window-big-queue.mjs <webdriver-url> <fennow> <fennow-cli> <work> <N> [limit-s] [shots]
import { spawn } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { answerNextDialog, Session } from "../ui/e2e/webdriver.mjs";

const [driver, program, cli, work, countText, limitText = "600", shots = ""] = process.argv.slice(2);
const count = Number(countText);
const limitMs = Number(limitText) * 1000;
const folder = join(work, `queue-${count}`);
mkdirSync(folder, { recursive: true });
const broken = readFileSync(join(work, "broken.jpg"));
const names = [];
for (let i = 0; i < count; i++) {
  const name = `img-${String(i).padStart(6, "0")}.jpg`;
  writeFileSync(join(folder, name), broken); // copies: a file takes at most 65,000 links
  names.push(name);
}
// The page's default settings, as its run sends them.
const options = { format: "original", quality: 82, targetBytes: null, resize: { mode: "none" }, metadata: "keepAll", background: "#ffffff" };
const output = (outputDir) => ({ outputDir, suffix: "", conflict: "rename", preserveStructure: false, keepModifiedTime: false });

async function cliRun() {
  const args = join(work, `cli-${count}.json`);
  writeFileSync(args, JSON.stringify({
    items: names.map((name) => ({ path: join(folder, name), root: folder })),
    options,
    output: output(join(work, `out-cli-${count}`)),
  }));
  const started = performance.now();
  let answer = "";
  await new Promise((resolve, reject) => {
    const child = spawn(cli, ["process_images", args], { stdio: ["ignore", "pipe", "inherit"] });
    child.stdout.on("data", (chunk) => (answer += chunk));
    child.on("error", reject);
    child.on("exit", () => resolve());
  });
  const seconds = (performance.now() - started) / 1000;
  // Its output is the events, one a line, then the answer.
  const last = answer.trimEnd().split("\n").at(-1) ?? "";
  const failed = (last.match(/"status":"error"/g) ?? []).length;
  return { seconds, failed };
}

// The program's web process: a WebKitWebProcess whose parent runs our binary.
function webProcess() {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const after = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(entry, { ppid: after[1], comm: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) });
    } catch {
      // gone meanwhile
    }
  }
  for (const [pid, { ppid, comm }] of parents) {
    if (!comm.startsWith("WebKitWebProces")) continue;
    try {
      if (readlinkSync(`/proc/${ppid}/exe`) === program) return pid;
    } catch {
      // not ours
    }
  }
  return null;
}

function rssMiB(pid) {
  try {
    const kb = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
    return kb / 1024;
  } catch {
    return 0;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const cli_ = await cliRun();
// The machine's load beside the figures: the window's round trips stretch on a busy machine.
const line = { items: count, loadAverage: Number(loadavg()[0].toFixed(1)), cliSeconds: Number(cli_.seconds.toFixed(2)), cliFailed: cli_.failed };

const session = await Session.start(driver, program, ["--automation"]);
try {
  await session.waitFor(`/Version \\S/.test(document.querySelector(".rail-version")?.textContent ?? "")`);
  const addStarted = performance.now();
  await answerNextDialog(session, folder);
  await session.click(".drop-secondary");
  await session.waitFor(`document.querySelector(".queue-head span")?.textContent.startsWith("${count} ")`, { timeoutMs: 300000 });
  line.addSeconds = Number(((performance.now() - addStarted) / 1000).toFixed(2));
  const outputDir = join(work, `out-window-${count}`);
  mkdirSync(outputDir, { recursive: true });
  await answerNextDialog(session, outputDir);
  await session.click(".output-picker");
  await session.waitFor(`document.querySelector(".output-picker strong").textContent === ${JSON.stringify(outputDir)}`);

  const pid = webProcess();
  if (!pid) throw new Error("no web process of the program found");
  // The queue drawn and the page idle; then the mean of two seconds, as its memory moves a little.
  await sleep(2000);
  let before = 0;
  for (let i = 0; i < 20; i++, await sleep(100)) before += rssMiB(pid) / 20;
  line.rssBeforeMiB = Math.round(before);

  // Counted in the page: every result event, and the instants of the start click and of the results drawn.
  await session.run(`
    window.__bench = { results: 0 };
    const dispatch = window.__fennow.dispatch.bind(window.__fennow);
    window.__fennow.dispatch = (name, payload) => {
      if (name === "batch-progress" && payload && payload.result) window.__bench.results += 1;
      return dispatch(name, payload);
    };
    const button = document.querySelector(".action-dock .primary-action");
    button.addEventListener("click", () => { window.__bench.clicked = performance.now(); }, { capture: true, once: true });
    const observer = new MutationObserver(() => {
      if (window.__bench.clicked && !document.querySelector(".primary-action.cancel")) {
        window.__bench.ended = performance.now();
        observer.disconnect();
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });`);

  let rssPeak = 0;
  const sampler = setInterval(() => (rssPeak = Math.max(rssPeak, rssMiB(pid))), 100);
  const started = performance.now();
  await session.click(".action-dock .primary-action");
  let longestTrip = 0;
  let trips = 0;
  let shot = false;
  let state = { ended: 0, dock: "", results: 0 };
  const note = () => {
    line.windowSeconds = state.ended ? Number((state.ended / 1000).toFixed(2)) : null;
    if (state.ended) delete line.stoppedAfterSeconds;
    else line.stoppedAfterSeconds = Math.round((performance.now() - started) / 1000);
    line.lastDock = state.dock;
    line.resultEvents = state.results;
    line.longestRoundTripMs = Math.round(longestTrip);
    line.roundTrips = trips;
    line.rssPeakMiB = Math.round(rssPeak);
    line.rssPeakOverBefore = Number((rssPeak / line.rssBeforeMiB).toFixed(2));
  };
  for (;;) {
    const sent = performance.now();
    try {
      state = await session.run(`return { ended: window.__bench.ended ? window.__bench.ended - window.__bench.clicked : 0,
        dock: document.querySelector(".dock-progress span")?.textContent ?? "", results: window.__bench.results };`);
    } catch (error) {
      // The driver gives up on a script after two minutes: a page that busy is the figure.
      line.lostRoundTrips = (line.lostRoundTrips ?? 0) + 1;
      line.lastError = String(error).slice(0, 120);
    }
    const trip = performance.now() - sent;
    if (trip > longestTrip) {
      longestTrip = trip;
      // Where in the run: seconds after the click, and the dock's count when the answer came.
      line.longestRoundTripAt = { seconds: Number(((sent - started) / 1000).toFixed(1)), dock: state.dock || "ended" };
    }
    trips += 1;
    note();
    if (state.ended) break;
    if (shots && !shot && state.results >= count / 3) {
      shot = true;
      try {
        // The rows at work, far down the list: the list draws only what is in view.
        await session.run(`const list = document.querySelector(".file-list");
          list.scrollTop = Math.max(0, parseInt(document.querySelector(".dock-progress span")?.textContent ?? "0", 10) * 60 - 120);`);
        await sleep(300);
        writeFileSync(join(shots, `big-queue-${count}-running.png`), await session.screenshot());
        line.rowsDrawn = await session.run(`return document.querySelectorAll(".file-row").length;`);
      } catch {
        line.screenshotLost = true;
      }
    }
    if (performance.now() - started > limitMs) break;
    await sleep(100);
  }
  clearInterval(sampler);
  note();
  if (state.ended) {
    line.retryShown = await session.run(`return [...document.querySelectorAll(".queue-actions button")].some((b) => b.textContent.includes("Retry"));`);
    if (shots) await session.keepScreenshot(join(shots, `big-queue-${count}-after.png`));
  }
  const limit = 3 * line.cliSeconds + 10;
  line.goals = {
    finishedWithin3xDriverPlus10s: line.windowSeconds !== null && line.windowSeconds <= limit,
    noRoundTripOver1s: longestTrip < 1000,
    memoryUnder1_5xBefore: rssPeak < 1.5 * line.rssBeforeMiB,
  };
} finally {
  console.log(JSON.stringify(line));
  await session.end();
}
