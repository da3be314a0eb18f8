// Development only: screenshots of the built page in Debian's Chromium with the stand-in handler,
// and the large-queue timings. Usage: node dev/look.mjs [out-folder]   (after npm run build)
import { mkdir } from "node:fs/promises";
import { chromium } from "playwright-core";
import { startServer } from "./serve.mjs";

const out = process.argv[2] ?? "/tmp/fennow-look";
await mkdir(out, { recursive: true });
const port = 4180 + Math.floor(Math.random() * 500);
const server = await startServer(port);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--enable-precise-memory-info"],
});

async function open(query, { width = 1100, height = 720 } = {}) {
  const page = await browser.newPage({ viewport: { width, height } });
  const problems = [];
  page.on("console", (m) => {
    // Chromium asks for a favicon on its own; the window never does.
    if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(`http://127.0.0.1:${port}/?stub&${query}`);
  await page.waitForTimeout(400);
  return { page, problems };
}

const shots = [
  ["empty-en", "lang=en"],
  ["empty-zh", "lang=zh-CN"],
  ["queue-en", "lang=en&n=300&states=1"],
  ["queue-zh", "lang=zh-CN&n=300&states=1"],
  ["queue-narrow", "lang=en&n=300&states=1", { width: 1000 }],
  ["queue-min", "lang=zh-CN&n=300&states=1&long=1", { width: 900, height: 600 }],
  ["dragging-empty", "lang=en&drag=1&n=0"],
  ["settings-png", "lang=en&n=20&format=png&resize=fit", { height: 1000 }],
  ...["none", "longEdge", "width", "height", "fit", "percent"].map((mode) => [
    `settings-${mode}`, `lang=zh-CN&n=20&format=jpeg&target=500&resize=${mode}`, { height: 1000 }]),
];

for (const [name, query, size] of shots) {
  const { page, problems } = await open(query, size);
  if (name === "dragging-empty") await page.evaluate(() => window.__fennow.dispatch("drag-drop", { kind: "over", paths: [] }));
  await page.waitForTimeout(300);
  await page.screenshot({ path: `${out}/${name}.png` });
  if (problems.length) console.log(name, "problems:", problems);
  await page.close();
}

for (const width of [1000, 1001]) {
  // The breakpoint: the settings column narrows at 1000 px and below.
  const { page } = await open("lang=en&n=5", { width });
  const panel = await page.evaluate(() => document.querySelector(".settings-panel").getBoundingClientRect().width);
  const scrolls = await page.evaluate(() => document.documentElement.scrollHeight > innerHeight || document.body.scrollWidth > innerWidth);
  console.log(`at ${width} px: settings panel ${panel} px wide, page scrolls: ${scrolls}`);
  await page.close();
}

{
  // The about view, a notice over it, and a drop that brings back the batch page.
  const { page } = await open("lang=en&n=30&states=1");
  await page.click("text=About & privacy");
  await page.screenshot({ path: `${out}/about.png` });
  await page.click("text=Batch process");
  await page.click(".file-row:nth-child(2) [title='Open file']");
  await page.waitForTimeout(100);
  await page.screenshot({ path: `${out}/notice.png` });
  await page.close();
}

{
  const n = Number(process.env.BENCH_ENTRIES ?? 10000);
  const { page } = await open(`lang=en&n=${n}&bench=1`);
  await page.waitForFunction(() => document.documentElement.dataset.bench, null, { timeout: 60000 });
  console.log(`queue of ${n}:`, await page.evaluate(() => document.documentElement.dataset.bench.replace(/"longTasks":\[[^\]]*\],?/, "")));
  console.log("long tasks [start, ms]:", await page.evaluate(() => JSON.stringify(JSON.parse(document.documentElement.dataset.bench).longTasks)));
  await page.close();
}

{
  const n = Number(process.env.BENCH_RUN ?? 2000);
  const { page } = await open(`lang=en&n=${n}&run=1&folders=0`);
  await page.waitForFunction(() => document.documentElement.dataset.bench, null, { timeout: 120000 });
  console.log(`run of ${n}:`, await page.evaluate(() => document.documentElement.dataset.bench));
  await page.close();
}

await browser.close();
server.close();
