// bench/window-close-after-start.sh: the photos made with the command-line driver from a picture of
// gradients and noise, then per size and delay one program start: the folder added with the folder
// dialog, Start clicked, SIGTERM after the delay, and what the program wrote and left until it ended.
//   node bench/window-close-after-start.mjs <webdriver-url> <fennow> <fennow-cli> <work> <N> <delay-ms...>
import { spawnSync } from "node:child_process";
import { linkSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerNextDialog, Session } from "../ui/e2e/webdriver.mjs";

const [driver, program, cli, work, countText, ...delayTexts] = process.argv.slice(2);
const count = Number(countText);
const delays = delayTexts.map(Number);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A 24-bit BMP of gradients and noise, the same every time: photo-like work for the JPEG codec.
function noiseBmp(width, height) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const bytes = Buffer.alloc(54 + stride * height);
  bytes.write("BM", 0, "latin1");
  bytes.writeUInt32LE(bytes.length, 2);
  bytes.writeUInt32LE(54, 10);
  bytes.writeUInt32LE(40, 14);
  bytes.writeInt32LE(width, 18);
  bytes.writeInt32LE(height, 22);
  bytes.writeUInt16LE(1, 26);
  bytes.writeUInt16LE(24, 28);
  bytes.writeUInt32LE(stride * height, 34);
  let noise = 7;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width * 3; x++) {
      noise = (Math.imul(noise, 1664525) + 1013904223) >>> 0;
      bytes[54 + y * stride + x] = (((x / 3 + y * ((x % 3) + 1)) / 9) & 0xff) + (noise >>> 27);
    }
  }
  return bytes;
}

// One photo as a JPEG of the given long edge, then `count` names of it (a file takes at most 65,000
// links, so a copy of it per 50,000 names).
function makeQueue(name, longEdge) {
  const folder = join(work, `queue-${name}`);
  const made = join(work, `made-${name}`);
  mkdirSync(folder, { recursive: true });
  const bmp = join(work, `${name}.bmp`);
  writeFileSync(bmp, noiseBmp(4000, 3000));
  const resize = longEdge === 4000 ? { mode: "none" } : { mode: "longEdge", pixels: longEdge };
  const args = join(work, `make-${name}.json`);
  writeFileSync(args, JSON.stringify({
    items: [{ path: bmp, root: null }],
    options: { format: "jpeg", quality: 92, targetBytes: null, resize, metadata: "stripAll", background: "#ffffff" },
    output: { outputDir: made, suffix: "", conflict: "overwrite", preserveStructure: false, keepModifiedTime: false },
  }));
  const making = spawnSync(cli, ["process_images", args], { encoding: "utf8" });
  if (making.status !== 0) throw new Error(`the driver could not make the photo: ${making.stderr}`);
  const photo = join(made, `${name}.jpg`);
  let source = null;
  for (let i = 0; i < count; i++) {
    const path = join(folder, `photo-${String(i).padStart(6, "0")}.jpg`);
    if (i % 50000 === 0) {
      writeFileSync(path, readFileSync(photo));
      source = path;
    } else {
      linkSync(source, path);
    }
  }
  rmSync(bmp);
  return folder;
}

// Our program's process: the one running our binary.
function programProcess() {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === program) return Number(entry);
    } catch {
      // gone meanwhile, or not ours
    }
  }
  return null;
}

function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

function outputs(folder) {
  const names = readdirSync(folder);
  const parts = names.filter((n) => n.endsWith(".part")).length;
  return { written: names.length - parts, parts };
}

async function run(size, folder, delay) {
  const session = await Session.start(driver, program, ["--automation"]);
  await session.waitFor(`/Version \\S/.test(document.querySelector(".rail-version")?.textContent ?? "")`);
  await answerNextDialog(session, folder);
  await session.click(".drop-secondary");
  await session.waitFor(`document.querySelector(".queue-head span")?.textContent.startsWith("${count} ")`, { timeoutMs: 300000 });
  const outputDir = join(work, `out-${size}-${delay}`);
  rmSync(outputDir, { recursive: true, force: true });
  mkdirSync(outputDir, { recursive: true });
  await answerNextDialog(session, outputDir);
  await session.click(".output-picker");
  await session.waitFor(`document.querySelector(".output-picker strong").textContent === ${JSON.stringify(outputDir)}`);
  const pid = programProcess();
  if (!pid) throw new Error("the program's process was not found");

  await session.click(".action-dock .primary-action");
  if (delay > 0) await sleep(delay);
  process.kill(pid, "SIGTERM");
  const signalled = performance.now();
  const atSignal = outputs(outputDir);
  while (!ended(pid) && performance.now() - signalled < 60000) await sleep(5);
  const exitSeconds = (performance.now() - signalled) / 1000;
  const atEnd = outputs(outputDir);
  await session.end();
  rmSync(outputDir, { recursive: true, force: true });
  return {
    photo: size, queued: count, closedAfterMs: delay, writtenBeforeSignal: atSignal.written,
    writtenAfterSignal: atEnd.written - atSignal.written, exitSeconds: Number(exitSeconds.toFixed(2)),
    ended: ended(pid), partLeft: atEnd.parts,
  };
}

let failed = false;
for (const [size, longEdge] of [["4000x3000", 4000], ["640x480", 640]]) {
  const folder = makeQueue(size, longEdge);
  for (const delay of delays) {
    try {
      console.log(JSON.stringify(await run(size, folder, delay)));
    } catch (error) {
      failed = true;
      console.log(JSON.stringify({ photo: size, closedAfterMs: delay, error: String(error).slice(0, 200) }));
    }
  }
  rmSync(folder, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
