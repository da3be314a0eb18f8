// Development only: the page's figures in the real window, through WebKitWebDriver under the test
// switch. Run under a display (Xvfb) after building the program:
//   node dev/window-bench.mjs BINARY FOLDER_OF_10000 FOLDER_OF_2000 OUTPUT_FOLDER
import { readFileSync, readdirSync } from "node:fs";
import { startProgram } from "./webdriver.mjs";

const [binary, bigFolder, runFolder, outputDir] = process.argv.slice(2);
const program = await startProgram(binary);
const run = program.run;

/** Resident memory of our program's web content process (a descendant of our driver), in MiB. */
function webProcessMiB() {
  const parents = new Map();
  const statuses = new Map();
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      parents.set(pid, /PPid:\s+(\d+)/.exec(status)[1]);
      statuses.set(pid, status);
    } catch {
      // gone meanwhile
    }
  }
  const ours = (pid) => {
    for (let p = pid; p && p !== "1" && p !== "0"; p = parents.get(p)) if (p === String(program.driverPid)) return true;
    return false;
  };
  let kib = 0;
  for (const [pid, status] of statuses) {
    if (!/Name:\s+WebKitWebProces/.test(status) || !ours(pid)) continue;
    kib += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
  }
  return Math.round(kib / 1024);
}

try {
  await new Promise((r) => setTimeout(r, 1500));
  const before = webProcessMiB();

  // A folder arrives as a second launch would hand it over; timed from expand_paths' answer to the
  // frame that shows the listed queue, then the longest gap between frames while scrolling it.
  const listing = await run(async (folder, done) => {
    const handler = window.webkit.messageHandlers.fennow;
    const post = handler.postMessage.bind(handler);
    let answered = 0;
    let expandStarted = 0;
    handler.postMessage = (message) => {
      const reply = post(message);
      if (JSON.parse(message).cmd === "expand_paths") {
        expandStarted = performance.now();
        reply.then(() => (answered = performance.now()));
      }
      return reply;
    };
    window.__fennow.dispatch("open-paths", [folder]);
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    while (!(answered && document.querySelector(".queue-head span")?.textContent.startsWith("10000 "))) await frame();
    const listedMs = (await frame()) - answered;
    done({ expandRoundTripMs: Math.round(answered - expandStarted), listedMs: Math.round(listedMs) });
    handler.postMessage = post;
  }, bigFolder);
  const listed = webProcessMiB();
  const scrolling = await run(async (done) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    const list = document.querySelector(".file-list");
    let last = await frame();
    let maxGap = 0;
    for (let i = 0; i < 240 && list.scrollTop + list.clientHeight < list.scrollHeight; i++) {
      list.scrollTop += 700;
      const now = await frame();
      maxGap = Math.max(maxGap, now - last);
      last = now;
    }
    done({ scrollMaxFrameGapMs: Math.round(maxGap), rowsDrawn: document.querySelectorAll(".file-row").length });
  });
  await new Promise((r) => setTimeout(r, 3000));
  const settled = webProcessMiB();
  console.log("queue of 10000:", JSON.stringify({ ...listing, ...scrolling, webProcessMiB: { before, listed, settled } }));

  // A 2,000-image run: its progress events through the real bridge, and the longest frame gap meanwhile.
  const batch = await run(async (folder, out, done) => {
    document.querySelector(".queue-actions .quiet-danger").click();
    const handler = window.webkit.messageHandlers.fennow;
    const call = async (cmd, args) => {
      const envelope = await handler.postMessage(JSON.stringify({ cmd, args }));
      if (!envelope.ok) throw new Error(envelope.error);
      return envelope.value;
    };
    window.__fennow.dispatch("open-paths", [folder]);
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    while (!document.querySelector(".queue-head span")?.textContent.startsWith("2000 ")) await frame();
    const entries = await call("expand_paths", { paths: [folder] });
    const dispatch = window.__fennow.dispatch;
    let events = 0;
    let handlerMs = 0;
    let lastEvent = 0;
    window.__fennow.dispatch = (name, payload) => {
      const t = performance.now();
      if (name === "batch-progress") events++;
      dispatch(name, payload);
      lastEvent = performance.now();
      handlerMs += lastEvent - t;
    };
    let running = true;
    let maxGap = 0;
    const gaps = [];
    const start = performance.now();
    (async () => {
      let last = await frame();
      while (running) {
        const now = await frame();
        if (now - last > 50) gaps.push([Math.round(last - start), Math.round(now - last)]);
        maxGap = Math.max(maxGap, now - last);
        last = now;
      }
    })();
    // The page's own main thread: a timer every few milliseconds shows any task that holds it.
    let maxTask = 0;
    const taskGaps = [];
    let tick = performance.now();
    const beat = () => {
      const now = performance.now();
      if (now - tick > 50) taskGaps.push([Math.round(tick - start), Math.round(now - tick)]);
      maxTask = Math.max(maxTask, now - tick);
      tick = now;
      if (running) setTimeout(beat, 2);
    };
    setTimeout(beat, 2);
    const answer = await call("process_images", {
      items: entries.map((e) => ({ path: e.path, root: e.root })),
      options: { format: "webp", quality: 80, targetBytes: null, resize: { mode: "none" }, metadata: "keepAll", background: "#ffffff" },
      output: { outputDir: out, suffix: "", conflict: "overwrite", preserveStructure: false, keepModifiedTime: false },
    });
    const runMs = performance.now() - start;
    const answerAt = Math.round(runMs);
    const lastEventAt = Math.round(lastEvent - start);
    await frame();
    running = false;
    window.__fennow.dispatch = dispatch;
    done({ images: entries.length, results: answer.results.length, events, runMs: Math.round(runMs),
      maxFrameGapMs: Math.round(maxGap), gaps, mainThreadMaxGapMs: Math.round(maxTask), taskGaps, answerAt, lastEventAt, handlerMs: Math.round(handlerMs), rowsDone: document.querySelectorAll(".file-state.done").length });
  }, runFolder, outputDir);
  console.log("run of 2000:", JSON.stringify(batch));
} finally {
  await program.stop();
}
