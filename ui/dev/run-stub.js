// Development only: wraps the stand-in handler of webkit-stub.js with the batch, preview, update
// and diagnostics commands, scripted by the look script through window.__runStub.
//   __runStub.set({ process, cancel, preview, check, download })   choose how each command answers
//   __runStub.progress(n, failEvery)   results for the first n queued entries, as events
//   __runStub.finish()                 answers the outstanding batch with the results so far
(function () {
  const inner = window.webkit.messageHandlers.fennow;
  const config = { process: "hold", cancel: true, preview: "ok", check: "none", download: "hold", percent: 0 };
  let batch = null;
  const results = new Map();
  const sizes = new Map();

  function emit(name, payload) {
    if (window.__fennow) window.__fennow.dispatch(name, payload);
  }

  function picture(width, height, transparent, type) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext("2d");
    const sky = g.createLinearGradient(0, 0, 0, height);
    sky.addColorStop(0, "#7fb6f0");
    sky.addColorStop(0.6, "#d9ecff");
    sky.addColorStop(1, "#f3e2b8");
    if (!transparent) {
      g.fillStyle = sky;
      g.fillRect(0, 0, width, height);
    }
    g.fillStyle = "#2f6b4f";
    g.beginPath();
    g.moveTo(0, height * 0.75);
    g.quadraticCurveTo(width * 0.3, height * 0.45, width * 0.6, height * 0.7);
    g.quadraticCurveTo(width * 0.8, height * 0.55, width, height * 0.68);
    g.lineTo(width, height);
    g.lineTo(0, height);
    g.fill();
    g.fillStyle = "#ffcf4d";
    g.beginPath();
    g.arc(width * 0.75, height * 0.25, height * 0.1, 0, Math.PI * 2);
    g.fill();
    return canvas.toDataURL(type, 0.8);
  }

  function result(entry, i, failEvery) {
    const failed = failEvery && i % failEvery === failEvery - 1;
    const base = { inputPath: entry.path, outputPath: null, status: "done", inputBytes: entry.size, outputBytes: null,
      width: null, height: null, sourceWidth: 4032, sourceHeight: 3024, format: null, qualityUsed: null, targetMet: null,
      colorConverted: false, alphaFlattened: false, errorCode: null, error: null, durationMs: 410 };
    if (failed) {
      return Object.assign(base, i % 2
        ? { status: "error", errorCode: "decode_failed", error: "Corrupt JPEG data: premature end of data segment" }
        : { status: "error", errorCode: "io_error", error: "Cannot write output: Read-only file system (os error 30)" });
    }
    return Object.assign(base, {
      outputPath: "/home/ana/Pictures/fennow/" + entry.path.slice(entry.path.lastIndexOf("/") + 1).replace(/\.[a-z]+$/, ".jpg"),
      outputBytes: Math.round(entry.size * 0.31), width: 2048, height: 1536, format: "jpg", qualityUsed: 82,
    });
  }

  window.__runStub = {
    set(patch) {
      Object.assign(config, patch);
    },
    progress(n, failEvery = 0) {
      if (!batch) return;
      batch.items.slice(0, n).forEach((item, i) => {
        if (results.has(item.path)) return;
        emit("batch-progress", { index: i, total: batch.items.length, inputPath: item.path, result: null });
        const r = result({ path: item.path, size: sizes.get(item.path) ?? 1800000 }, i, failEvery);
        results.set(item.path, r);
        emit("batch-progress", { index: i, total: batch.items.length, inputPath: item.path, result: r });
      });
      const next = batch.items[n];
      if (next) emit("batch-progress", { index: n, total: batch.items.length, inputPath: next.path, result: null });
    },
    finish(cancelledNext = false) {
      if (!batch) return;
      const list = batch.items.filter((item) => results.has(item.path)).map((item) => results.get(item.path));
      const next = batch.items.find((item) => !results.has(item.path));
      if (cancelledNext && next) {
        list.push(Object.assign(result({ path: next.path, size: 2000000 }, 0, 0), {
          status: "error", outputPath: null, outputBytes: null, width: null, height: null, format: null,
          errorCode: "cancelled", error: "Processing was cancelled" }));
      }
      const done = batch.resolve;
      batch = null;
      done({ ok: true, value: { results: list } });
    },
    downloadProgress(percent) {
      emit("update-download-progress", { downloaded: percent, total: 100, percent });
    },
  };

  function later(value, ms = 5) {
    return new Promise((resolve) => setTimeout(() => resolve(value), ms));
  }

  const own = {
    process_images(args) {
      results.clear();
      return new Promise((resolve) => {
        batch = { items: args.items, resolve };
      });
    },
    cancel_processing() {
      if (config.cancel === "reject") return later({ ok: false, error: "Processing state is unavailable" });
      return later({ ok: true, value: config.cancel });
    },
    preview_image(args) {
      if (config.preview === "hold") return new Promise(() => {});
      if (config.preview === "error") return later({ ok: false, error: "decode_failed|Corrupt JPEG data: 22 extraneous bytes" });
      const png = /\.png$/i.test(args.path);
      return later({ ok: true, value: {
        before: picture(1200, 900, false, "image/jpeg"), after: picture(1024, 768, png, png ? "image/png" : "image/webp"),
        beforeBytes: 3481216, afterBytes: png ? 912384 : 402117, width: 1024, height: 768, sourceWidth: 4032,
        sourceHeight: 3024, format: png ? "png" : "webp", qualityUsed: 80, targetMet: png ? null : false,
        alphaFlattened: false } }, 300);
    },
    check_for_update() {
      if (config.check === "hold") return new Promise(() => {});
      if (config.check === "none") {
        return later({ ok: false, error: "Could not check for updates: error sending request for url (https://downloads.fennow.invalid/latest.json)" });
      }
      const version = config.check === "newer" ? "0.2.0" : "0.1.4";
      return later({ ok: true, value: { schema: 1, version, platform: "linux-x86_64",
        url: `https://downloads.fennow.invalid/Fennow-${version}.bin`, sha256: "ab".repeat(32), bytes: 18874368,
        publishedAt: "2026-12-01T00:00:00Z" } }, 200);
    },
    download_update() {
      if (config.download === "fail") return later({ ok: false, error: "Downloaded installer SHA-256 verification failed" }, 100);
      return new Promise(() => {});
    },
    install_update() {
      return later({ ok: true, value: null });
    },
    export_diagnostics(args) {
      return later({ ok: true, value: `${args.outputDir}/fennow-diagnostics.txt` });
    },
    open_dialog(args) {
      return later({ ok: true, value: args.directory ? "/home/ana/Pictures/fennow" : null });
    },
    open_result() {
      return later({ ok: true, value: null });
    },
  };

  window.webkit.messageHandlers.fennow = {
    postMessage(text) {
      const { cmd, args } = JSON.parse(text);
      if (own[cmd]) return own[cmd](args);
      const reply = inner.postMessage(text);
      if (cmd === "expand_paths") {
        reply.then((envelope) => (envelope.value ?? []).forEach((entry) => sizes.set(entry.path, entry.size)));
      }
      return reply;
    },
  };
})();
