// Development only: screenshots of the run flow, the preview dialog and the about page in both
// languages, in Debian's Chromium with the stand-in handler. Usage: node dev/look-run.mjs [out]
import { mkdir, readFile } from "node:fs/promises";
import { chromium } from "playwright-core";
import { startServer } from "./serve.mjs";

const out = process.argv[2] ?? "/tmp/fennow-look-run";
await mkdir(out, { recursive: true });
const runStub = await readFile(new URL("./run-stub.js", import.meta.url), "utf8");
const port = 4700 + Math.floor(Math.random() * 500);
const server = await startServer(port);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"],
});
const problems = [];

async function open(lang, query, { width = 1100, height = 720, stub = {} } = {}) {
  const page = await browser.newPage({ viewport: { width, height } });
  page.on("console", (m) => m.type() === "error" && problems.push(`${lang} ${query}: ${m.text()}`));
  page.on("pageerror", (e) => problems.push(`${lang} ${query}: ${e}`));
  await page.goto(`http://127.0.0.1:${port}/?stub&lang=${lang}&${query}`);
  // Before the silent update check, which fires 1.5 s after the version is known.
  await page.evaluate(runStub);
  await page.evaluate((patch) => window.__runStub.set(patch), stub);
  await page.waitForTimeout(250);
  return page;
}

const shot = (page, lang, name) => page.screenshot({ path: `${out}/${name}-${lang}.png` });
const stub = (page, fn, ...args) => page.evaluate(([f, a]) => window.__runStub[f](...a), [fn, args]);
const queued = "n=14&outdir=/home/ana/Pictures/fennow";

for (const lang of ["en", "zh-CN"]) {
  {
    const page = await open(lang, "n=0");
    await shot(page, lang, "dock-empty");
    await page.close();
  }
  {
    const page = await open(lang, queued);
    await shot(page, lang, "dock-idle");
    await page.click(".action-dock .primary-action");
    await stub(page, "progress", 4, 0);
    await page.waitForTimeout(2300);
    await shot(page, lang, "dock-running");
    await page.click(".primary-action.cancel");
    await page.waitForTimeout(100);
    await shot(page, lang, "dock-cancelling");
    await stub(page, "finish", true);
    await page.waitForTimeout(200);
    await shot(page, lang, "cancelled");
    await page.close();
  }
  {
    const page = await open(lang, queued);
    await page.click(".action-dock .primary-action");
    await stub(page, "progress", 14, 4);
    await stub(page, "finish");
    await page.waitForTimeout(200);
    await shot(page, lang, "done-failures");
    await page.click(".queue-actions button:has(.lucide-rotate-ccw)");
    await stub(page, "progress", 1, 0);
    await page.waitForTimeout(200);
    await shot(page, lang, "retry-running");
    await page.close();
  }
  {
    const page = await open(lang, queued, { width: 1000 });
    await page.click(".action-dock .primary-action");
    await stub(page, "progress", 3, 0);
    await page.waitForTimeout(200);
    await shot(page, lang, "dock-running-narrow");
    await page.close();
  }
  {
    const page = await open(lang, queued, { stub: { preview: "hold" } });
    const previewButton = (n) => page.locator(".file-row").nth(n).locator(".result-actions button").first();
    await previewButton(0).click();
    await page.waitForTimeout(100);
    await shot(page, lang, "preview-waiting");
    await page.keyboard.press("Escape");
    await stub(page, "set", { preview: "ok" });
    await previewButton(0).click();
    await page.waitForTimeout(700);
    await shot(page, lang, "preview-jpeg");
    await page.click(".comparison-backdrop", { position: { x: 5, y: 5 } });
    await previewButton(1).click();
    await page.waitForTimeout(700);
    await shot(page, lang, "preview-png");
    await page.click(".comparison-dialog header button");
    await stub(page, "set", { preview: "error" });
    await previewButton(2).click();
    await page.waitForTimeout(200);
    await shot(page, lang, "preview-error");
    await page.close();
  }
  {
    // No download site: the silent check fails and shows nothing.
    const page = await open(lang, queued, { stub: { check: "none" } });
    await page.locator(".nav-entry").nth(1).click();
    await page.waitForTimeout(1800);
    await shot(page, lang, "about-idle");
    await stub(page, "set", { check: "hold" });
    await page.click(".update-row button");
    await page.waitForTimeout(100);
    await shot(page, lang, "about-checking");
    await page.close();
  }
  {
    const page = await open(lang, queued, { stub: { check: "none" } });
    await page.locator(".nav-entry").nth(1).click();
    await page.waitForTimeout(1800);
    await page.click(".update-row button");
    await page.waitForTimeout(200);
    await page.click(".secondary-action.wide");
    await page.waitForTimeout(200);
    await shot(page, lang, "about-error-diagnostics");
    await stub(page, "set", { check: "same" });
    await page.click(".update-row button");
    await page.waitForTimeout(400);
    await shot(page, lang, "about-current");
    await page.close();
  }
  {
    const page = await open(lang, "n=0", { stub: { check: "newer" } });
    await page.waitForTimeout(2000);
    await shot(page, lang, "update-notice");
    await page.locator(".nav-entry").nth(1).click();
    await page.waitForTimeout(100);
    await shot(page, lang, "about-available");
    await page.click(".update-row button");
    await stub(page, "downloadProgress", 57.4);
    await page.waitForTimeout(100);
    await shot(page, lang, "about-downloading");
    await page.close();
  }
  {
    const page = await open(lang, "n=0", { stub: { check: "newer", download: "fail" } });
    await page.waitForTimeout(2000);
    await page.locator(".nav-entry").nth(1).click();
    await page.click(".update-row button");
    await page.waitForTimeout(300);
    await shot(page, lang, "about-download-failed");
    await page.close();
  }
}

await browser.close();
server.close();
if (problems.length) console.log("problems:\n" + problems.join("\n"));
console.log(`screenshots in ${out}`);
