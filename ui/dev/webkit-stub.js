// Development only: a stand-in for the native message handler, driven by the query string.
//   lang=en|zh-CN   n=<entries from start-up>   states=1 (results in every status)
//   format=… resize=none|longEdge|width|height|fit|percent target=<KB>   heic=0   drag=1
//   folders=0 (no root folders)   long=1 (very long names)
(function () {
  const q = new URLSearchParams(location.search);
  localStorage.clear();
  if (q.get("lang")) localStorage.setItem("fennow.locale", q.get("lang"));
  const defaults = { longEdge: { pixels: 1920 }, width: { pixels: 1200 }, height: { pixels: 1200 },
    fit: { width: 1200, height: 1200 }, percent: { percent: 50 }, none: {} };
  if (q.get("resize") || q.get("format") || q.get("target")) {
    const mode = q.get("resize") || "none";
    localStorage.setItem("fennow.image", JSON.stringify({
      format: q.get("format") || "original",
      resize: Object.assign({ mode }, defaults[mode]),
      targetKb: q.get("target") ? Number(q.get("target")) : null,
    }));
  }
  if (q.get("outdir")) {
    localStorage.setItem("fennow.output", JSON.stringify({ outputDir: q.get("outdir"), preserveStructure: true }));
  }
  const count = Number(q.get("n") || 0);
  const folders = q.get("folders") !== "0";
  const formats = ["jpeg", "png", "webp", "heic", "tiff", "gif", "bmp"];
  const ext = { jpeg: "jpg", png: "png", webp: "webp", heic: "heic", tiff: "tif", gif: "gif", bmp: "bmp" };
  const longPart = q.get("long") ? "an-extraordinarily-long-file-name-from-a-camera-export-that-never-ends-" : "";

  function entries() {
    const list = [];
    for (let i = 0; i < count; i++) {
      const format = formats[i % formats.length];
      const root = folders && i % 3 !== 0 ? "/home/ana/Pictures/Trip to the coast" : null;
      const name = `${longPart}IMG_${String(4000 + i).padStart(5, "0")}.${ext[format]}`;
      const relativePath = root ? (i % 2 ? `day ${1 + (i % 4)}/${name}` : name) : name;
      list.push({
        path: root ? `${root}/${relativePath}` : `/home/ana/Desktop/${name}`,
        root,
        relativePath,
        size: 180000 + ((i * 7919) % 5000000),
        format: i % 41 === 5 ? null : format,
        animated: format === "gif" && i % 2 === 1,
      });
    }
    return list;
  }

  function resultFor(entry, i) {
    const kind = i % 9;
    const base = { inputPath: entry.path, outputPath: null, status: "done", inputBytes: entry.size,
      outputBytes: null, width: null, height: null, sourceWidth: 4032, sourceHeight: 3024, format: null,
      qualityUsed: null, targetMet: null, colorConverted: false, alphaFlattened: false, errorCode: null,
      error: null, durationMs: 120 };
    if (kind === 4) return Object.assign(base, { status: "error", errorCode: "decode_failed", error: "Corrupt JPEG data" });
    if (kind === 6) return Object.assign(base, { status: "error", errorCode: "io_error",
      error: "Cannot create output folder: Permission denied (os error 13)" });
    if (kind === 7) return Object.assign(base, { status: "skipped" });
    return Object.assign(base, {
      outputPath: "/home/ana/Pictures/fennow/" + entry.relativePath.replace(/\.[a-z]+$/, ".jpg"),
      outputBytes: kind === 3 ? Math.round(entry.size * 1.2) : Math.round(entry.size * (0.2 + (i % 5) / 10)),
      width: 2048, height: 1536, format: "jpg", qualityUsed: 82,
      targetMet: kind === 2 ? false : null, colorConverted: kind === 1, alphaFlattened: kind === 5,
    });
  }

  // Timings for a large queue: answer to listed, long tasks while scrolling, heap size.
  function benchList(total) {
    const longTasks = [];
    new PerformanceObserver((l) => l.getEntries().forEach((e) => longTasks.push([Math.round(e.startTime), Math.round(e.duration)])))
      .observe({ type: "longtask", buffered: false });
    const answered = performance.now();
    const report = (extra) => {
      document.documentElement.dataset.bench = JSON.stringify(Object.assign({ longTasks }, extra));
    };
    function waitListed() {
      const summary = document.querySelector(".queue-head span");
      if (!summary || !summary.textContent.startsWith(`${total} `) || !document.querySelector(".file-row")) {
        requestAnimationFrame(waitListed);
        return;
      }
      const listedMs = Math.round(performance.now() - answered);
      const list = document.querySelector(".file-list");
      const before = longTasks.length;
      let frames = 0;
      const scrollStart = performance.now();
      function step() {
        list.scrollTop += 900;
        if (++frames < 180 && list.scrollTop + list.clientHeight < list.scrollHeight) requestAnimationFrame(step);
        else
          setTimeout(() => {
            const scrollTasks = longTasks.slice(before);
            report({ listedMs, rows: document.querySelectorAll(".file-row").length, scrollFrames: frames,
              scrollMs: Math.round(performance.now() - scrollStart),
              maxScrollTaskMs: Math.max(0, ...scrollTasks.map((t) => t[1])),
              heapMB: performance.memory ? Math.round(performance.memory.usedJSHeapSize / 1048576) : null });
          }, 200);
      }
      requestAnimationFrame(step);
    }
    setTimeout(waitListed, 0);
  }

  // A run's progress events, one task each as the native side sends them: the longest task they cause.
  function benchRun(list) {
    const longTasks = [];
    new PerformanceObserver((l) => l.getEntries().forEach((e) => longTasks.push(Math.round(e.duration))))
      .observe({ type: "longtask", buffered: false });
    setTimeout(() => {
      const start = performance.now();
      let i = 0;
      function next() {
        if (i >= list.length * 2) {
          setTimeout(() => {
            document.documentElement.dataset.bench = JSON.stringify({ events: list.length * 2,
              runMs: Math.round(performance.now() - start), longTasks: longTasks.length,
              maxTaskMs: Math.max(0, ...longTasks),
              done: document.querySelector(".result-bar strong")?.textContent ?? "" });
          }, 300);
          return;
        }
        const entry = list[i >> 1];
        window.__fennow.dispatch("batch-progress", { index: i >> 1, total: list.length, inputPath: entry.path,
          result: i % 2 ? resultFor(entry, 0) : null });
        i++;
        // a few events per task at most, as fast as a pool of four workers on small files
        setTimeout(next, i % 8 === 0 ? 1 : 0);
      }
      next();
    }, 500);
  }

  function emit(name, payload) {
    setTimeout(() => window.__fennow && window.__fennow.dispatch(name, payload), 0);
  }

  function answer(cmd, args) {
    switch (cmd) {
      case "app_info":
        return { version: "0.1.4", heic: q.get("heic") !== "0",
          supportedExtensions: ["jpg", "jpeg", "jfif", "png", "webp", "bmp", "tif", "tiff", "gif", "heic", "heif"] };
      case "startup_paths":
        return count ? ["/home/ana/Pictures/Trip to the coast"] : [];
      case "expand_paths": {
        const list = entries();
        if (q.get("bench")) benchList(list.length);
        if (q.get("run")) benchRun(list);
        if (q.get("states")) {
          setTimeout(() => {
            list.forEach((entry, i) => {
              if (entry.animated || !entry.format) return;
              emit("batch-progress", { index: i, total: list.length, inputPath: entry.path,
                result: i % 9 === 8 || i % 9 === 0 ? null : resultFor(entry, i) });
            });
          }, 50);
        }
        if (q.get("drag")) setTimeout(() => emit("drag-drop", { kind: "over", paths: [] }), 100);
        return list;
      }
      case "page_log":
        console.log("[page_log]", args.level, args.message);
        return null;
      case "page_ready":
        console.log("[page_ready]", args.firstPaintMs);
        return null;
      case "open_dialog":
        return null;
      case "open_result":
        throw "Result path no longer exists";
      default:
        throw `Command ${cmd} not found`;
    }
  }

  window.webkit = {
    messageHandlers: {
      fennow: {
        postMessage(text) {
          const { cmd, args } = JSON.parse(text);
          return new Promise((resolve) => {
            setTimeout(() => {
              try {
                resolve({ ok: true, value: answer(cmd, args) });
              } catch (error) {
                resolve({ ok: false, error: String(error) });
              }
            }, 5);
          });
        },
      },
    },
  };
})();
