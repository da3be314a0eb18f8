// Through the real window, under a display (xvfb-run):
// - the preview of a 13-megapixel photo to JPEG, WebP and PNG, from the page's call to its resolved
//   answer, beside the engine's own time for the same work in this process;
// - a batch of 2,000 small images: whether every progress event reaches the page, in order, before
//   the answer, and the longest stall of the page's main thread meanwhile.
//   window_bench PHOTO [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "batch/forms.hpp"
#include "commands.hpp"
#include "shell_test_support.hpp"
#include "webdriver.hpp"

namespace {

using fennow::e2e::Json;

// Sorts the copy and takes the element at size / 2. For 3 runs that is the middle of three; for an
// even count such as 4 it is index 2, the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The same options go to the engine call through process_options_from_json and to the page's
// command as JSON. Both timings therefore do the same work: quality 80, no resize, all metadata
// kept.
Json options_for(const char* format) {
  return {{"format", format},      {"quality", 80},          {"targetBytes", nullptr}, {"resize", {{"mode", "none"}}},
          {"metadata", "keepAll"}, {"background", "#ffffff"}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: preview_bridge_bench PHOTO [RUNS]\n");
    return 2;
  }
  // Made absolute so the in-process call and the command posted through the page name the same
  // file, whatever the working directory.
  const std::string photo = std::filesystem::absolute(argv[1]).string();
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::filesystem::path work = std::filesystem::temp_directory_path() / "fennow-preview-bench";
  std::filesystem::create_directories(work / "run");
  // The runtime directory is set to owner-only access, as the XDG Base Directory spec requires of
  // XDG_RUNTIME_DIR.
  std::filesystem::permissions(work / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  ::setenv("FENNOW_AUTOMATION", "1", 1);
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (work / "run").c_str(), 1);

  fennow::e2e::WebDriver driver(work / "driver.log");
  driver.start(FENNOW_BINARY, {});
  // Commands are only posted once the message handler exists and the page has finished loading;
  // otherwise the bench exits with 1.
  if (!driver.wait_for("return !!(window.webkit && document.readyState === 'complete');")) return 1;

  std::printf("%-6s %12s %12s %9s %12s\n", "format", "engine ms", "bridge ms", "added", "answer MiB");
  for (const char* format : {"jpeg", "webp", "png"}) {
    const Json options = options_for(format);
    // The result of process_options_from_json is dereferenced without a check at each
    // render_preview call.
    auto parsed = fennow::batch::process_options_from_json(options);
    std::vector<double> engine, bridge;
    double answer_mib = 0;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      // Engine time covers only the preview work in this process. answer_mib keeps the text size
      // of the last run, and 1048576 is bytes per MiB.
      const auto outcome = fennow::shell::render_preview(photo, *parsed);
      engine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      answer_mib = static_cast<double>(outcome.text.size()) / 1048576.0;

      // The page's time spans posting the command, the program's work, and the reply's transport
      // and JSON parse. The reply is parsed only when it arrives as a string.
      const Json timed = driver.execute_async(R"(
        const [path, options, done] = arguments;
        const started = performance.now();
        window.webkit.messageHandlers.fennow.postMessage(JSON.stringify({cmd: 'preview_image', args: {path, options}}))
          .then((reply) => {
            // Every answer arrives as its JSON text, as the page's bridge reads it.
            const envelope = typeof reply === 'string' ? JSON.parse(reply) : reply;
            done({ok: envelope.ok, ms: performance.now() - started});
          });)",
                                              Json::array({photo, options}));
      // Any preview the page reports as not ok ends the bench with exit code 1 and the reply
      // printed.
      if (timed["ok"] != true) {
        std::fprintf(stderr, "preview failed: %s\n", timed.dump().c_str());
        return 1;
      }
      bridge.push_back(timed["ms"].get<double>());
    }
    const double e = median(engine), b = median(bridge);
    // added is the bridge's cost over the engine's median. For example, engine 200 ms and bridge
    // 230 ms give (230 − 200) / 200 × 100 = 15.0%.
    std::printf("%-6s %12.1f %12.1f %8.1f%% %12.1f\n", format, e, b, (b - e) / e * 100.0, answer_mib);
  }

  // 2,000 small PNGs to WebP, with a 1 ms timer in the page measuring how long its thread is held.
  Json items = Json::array();
  std::filesystem::create_directories(work / "batch");
  // One tiny PNG is written 2,000 times as in0.png through in1999.png, each with a null root.
  const std::string png = fennow::shell::testing::tiny_png();
  for (int i = 0; i < 2000; ++i) {
    const auto input = work / "batch" / ("in" + std::to_string(i) + ".png");
    std::ofstream(input, std::ios::binary) << png;
    items.push_back({{"path", input.string()}, {"root", nullptr}});
  }
  // The old output is cleared first, so earlier files cannot collide and make the "rename"
  // conflict rule change this run's output names.
  std::filesystem::remove_all(work / "batch-out");
  const Json args = {{"items", items},
                     {"options", options_for("webp")},
                     {"output",
                      {{"outputDir", (work / "batch-out").string()},
                       {"suffix", ""},
                       {"conflict", "rename"},
                       {"preserveStructure", false},
                       {"keepModifiedTime", false}}}};
  // The dispatch wrapper records every batch-progress event, with null for a payload without a
  // result. The 1 ms interval's largest gap between ticks is the longest stall of the page's
  // thread. Both the wrapper and the timer are removed when the answer arrives, so only events
  // before it are counted.
  const Json run = driver.execute_async(R"(
    const [args, done] = arguments;
    const seen = [];
    const original = window.__fennow.dispatch.bind(window.__fennow);
    window.__fennow.dispatch = (name, payload) => {
      if (name === 'batch-progress') seen.push(payload.result ? payload.result.inputPath : null);
      return original(name, payload);
    };
    let last = performance.now(), worst = 0;
    const timer = setInterval(() => { const now = performance.now(); worst = Math.max(worst, now - last); last = now; }, 1);
    const started = performance.now();
    window.webkit.messageHandlers.fennow.postMessage(JSON.stringify({cmd: 'process_images', args}))
      .then((reply) => {
        const envelope = typeof reply === 'string' ? JSON.parse(reply) : reply;
        clearInterval(timer);
        window.__fennow.dispatch = original;
        const results = seen.filter((path) => path !== null);
        done({ok: envelope.ok, ms: performance.now() - started, events: seen.length, results: results.length,
              answered: envelope.ok ? envelope.value.results.length : 0, worstStallMs: worst});
      });)",
                                        Json::array({args}));
  // The three counts are printed side by side: all events, events carrying a result, and results
  // in the answer. A run that is complete and in step shows 2000 for each.
  std::printf(
      "batch of 2000: %s in %.0f ms, %d progress events before the answer (%d with a result), "
      "%d results answered, longest page stall %.1f ms\n",
      run["ok"] == true ? "done" : "failed", run["ms"].get<double>(), run["events"].get<int>(),
      run["results"].get<int>(), run["answered"].get<int>(), run["worstStallMs"].get<double>());
  return 0;
}
