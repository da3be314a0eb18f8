/*
 * Tests the process_images command end to end through its JSON arguments, its event sink and its
 * outcome text. They check the order of refusals, the shape of the answer and of each
 * "batch-progress" event, and the one-batch-at-a-time rule with cancel_processing. They also check
 * that the output folder is used exactly as sent, with its spaces. The RealEngine tests then run
 * expand_paths and process_images on installed sample pictures, including a huge file that shrinks
 * while it is being streamed into the decoder.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "batch/batch.hpp"
#include "batch_test_support.hpp"
#include "common/batch_args.hpp"
#include "common/test_data.hpp"
#include "pipeline.hpp"

namespace fennow::batch {
namespace {

using testing::fake_image;
using testing::fake_services;
using testing::ScratchDir;
using testing::succeeding_engine;
using testing::write_file;
namespace fs = std::filesystem;
using nlohmann::json;

// Collects each event name and payload in arrival order. The mutex is there because batch workers
// emit events from their own threads.
struct Sink {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  EventSink callback() {
    return [this](std::string_view name, std::string_view payload) {
      const std::lock_guard lock(mutex);
      events.emplace_back(name, payload);
    };
  }
};

const char* kOptions =
    R"({"format":"jpeg","quality":80,"resize":{"mode":"none"},"metadata":"keepAll","background":"#ffffff"})";

// Every test uses the same JPEG options; tests that need different options edit the returned JSON.
json batch_args(const json& items, const std::string& output_dir) {
  return test_support::process_images_args(items, json::parse(kOptions), output_dir);
}

TEST(ProcessImages, RefusalsInTheirOrder) {
  Runtime runtime;
  const BatchServices services = fake_services(succeeding_engine());
  struct Case {
    const char* name;
    json args;
    std::string rejection;
  };
  json bad_options = batch_args(json::array(), "/out");
  bad_options["options"]["quality"] = 256;
  json no_output = batch_args(json::array({{{"path", "/in/a.png"}}}), "/out");
  no_output.erase("output");
  // The cases show the order of the checks. An empty list is refused before a blank folder. A bad
  // options value is refused when the arguments are read, before the output is looked at. A folder
  // of only spaces, or only a tab, is refused as no output. Each refusal reads as "code|message".
  const Case cases[] = {
      {"empty list before blank folder", batch_args(json::array(), "  "), "empty_batch|Add some images first"},
      {"arguments read first", bad_options,
       "invalid args `options` for command `process_images`: invalid value: integer `256`, expected u8"},
      {"missing output", no_output,
       "invalid args `output` for command `process_images`: command process_images missing required key output"},
      {"blank folder", batch_args(json::array({{{"path", "/in/a.png"}}}), "   "), "no_output|Choose an output folder"},
      {"tab folder", batch_args(json::array({{{"path", "/in/a.png"}}}), "\t"), "no_output|Choose an output folder"},
  };
  Sink sink;
  for (const Case& c : cases) {
    const CommandOutcome outcome = process_images(c.args, runtime, sink.callback(), services);
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_EQ(fennow::json::outcome_text(outcome), c.rejection) << c.name;
  }
  EXPECT_TRUE(sink.events.empty());
  // False here means no batch was left registered to cancel.
  EXPECT_FALSE(cancel_processing(runtime)) << "refusals leave no batch registered";
}

TEST(ProcessImages, AnswersEveryResultAfterEveryEvent) {
  ScratchDir dir;
  write_file(dir / "in/a.png", "a");
  write_file(dir / "in/b.png", "b");
  Runtime runtime;
  Sink sink;
  // The second image fails by itself; the command still answers.
  auto engine = [](const fs::path& path, const engine::ProcessOptions&,
                   const engine::CancelProbe&) -> Result<engine::ProcessedImage> {
    if (path.filename() == "b.png") return make_error("decode_failed", "Broken | truncated");
    return fake_image(path);
  };
  // One item is an object with a path, the other a [path, null] pair; the test expects both forms
  // to be accepted.
  const json items =
      json::array({{{"path", (dir / "in/a.png").string()}}, json::array({(dir / "in/b.png").string(), nullptr})});
  const CommandOutcome outcome =
      process_images(batch_args(items, (dir / "out").string()), runtime, sink.callback(), fake_services(engine));
  ASSERT_TRUE(outcome.ok) << outcome.text;

  const json answer = json::parse(outcome.text);
  ASSERT_EQ(answer.size(), 1U);
  ASSERT_EQ(answer["results"].size(), 2U);
  EXPECT_EQ(answer["results"][0]["status"], "done");
  EXPECT_EQ(answer["results"][0]["outputPath"], (dir / "out/a.jpg").string());
  EXPECT_EQ(answer["results"][1]["errorCode"], "decode_failed");
  EXPECT_EQ(answer["results"][1]["error"], "Broken | truncated");
  // A "|" inside an item's error text is kept as it is. The answer is compact JSON whose first key
  // is "results", and each result begins with inputPath.
  EXPECT_EQ(outcome.text.rfind(R"({"results":[{"inputPath":)", 0), 0U) << "compact, keys in order";

  ASSERT_EQ(sink.events.size(), 4U);
  int starts = 0;
  for (const auto& [name, payload] : sink.events) {
    EXPECT_EQ(name, "batch-progress");
    const json event = json::parse(payload);
    EXPECT_EQ(event["total"], 2);
    if (event["result"].is_null()) {
      ++starts;
      // A start event must be exactly this compact string, with the keys in this order and result
      // null.
      const std::string expected_start = R"({"index":)" + std::to_string(event["index"].get<int>()) +
                                         R"(,"total":2,"inputPath":)" + json(event["inputPath"]).dump() +
                                         R"(,"result":null})";
      EXPECT_EQ(payload, expected_start);
    } else {
      // Each end event's result must equal the result at the same index in the final answer.
      EXPECT_EQ(event["result"], answer["results"][event["index"].get<std::size_t>()]);
    }
  }
  EXPECT_EQ(starts, 2);
  // After answering, the batch is unregistered, so cancelling finds nothing.
  EXPECT_FALSE(cancel_processing(runtime)) << "the batch is unregistered once it has answered";
}

TEST(ProcessImages, ASecondBatchIsRefusedWhileOneRunsAndCancelStopsIt) {
  ScratchDir dir;
  for (const char* name : {"a.png", "b.png", "c.png"}) write_file(dir / ("in/" + std::string(name)), "x");
  Runtime runtime;
  Sink sink;
  std::latch engine_entered(1);
  std::latch release(1);
  auto engine = [&](const fs::path& path, const engine::ProcessOptions&,
                    const engine::CancelProbe& probe) -> Result<engine::ProcessedImage> {
    engine_entered.count_down();
    release.wait();
    // After release, the item checks the cancel probe, so a cancel that arrives while it waits
    // makes it fail as cancelled.
    if (Status checked = engine::check_cancelled(probe); !checked) return std::move(checked).error();
    return fake_image(path);
  };
  testing::FixedProcessorsOps one(1);
  const BatchServices services = fake_services(engine, one);
  const json items = json::array({{{"path", (dir / "in/a.png").string()}},
                                  {{"path", (dir / "in/b.png").string()}},
                                  {{"path", (dir / "in/c.png").string()}}});
  auto first = std::async(std::launch::async, [&] {
    return process_images(batch_args(items, (dir / "out").string()), runtime, sink.callback(), services);
  });
  // Waiting here means the first batch is registered and its single worker is inside item a, so
  // the second call must meet a running batch.
  engine_entered.wait();

  const CommandOutcome second =
      process_images(batch_args(items, (dir / "out").string()), runtime, sink.callback(), services);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(fennow::json::outcome_text(second), "busy|A batch is already running");

  // Cancel is raised before the engine is released, so the released item sees the flag and items b
  // and c never start.
  EXPECT_TRUE(cancel_processing(runtime));
  release.count_down();
  const CommandOutcome answered = first.get();
  ASSERT_TRUE(answered.ok);
  const json results = json::parse(answered.text)["results"];
  ASSERT_EQ(results.size(), 1U) << "only the item in progress has a result";
  EXPECT_EQ(results[0]["errorCode"], "cancelled");
  // No output folder was created, because nothing was written.
  EXPECT_FALSE(fs::exists(dir / "out"));

  // After the answer a new batch starts normally.
  const CommandOutcome again = process_images(batch_args(items, (dir / "out").string()), runtime, sink.callback(),
                                              fake_services(succeeding_engine()));
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(json::parse(again.text)["results"].size(), 3U);
}

TEST(ProcessImages, AStopRequestAfterTheLastItemChangesNothing) {
  ScratchDir dir;
  write_file(dir / "in/a.png", "a");
  Runtime runtime;
  std::optional<bool> answered_cancel;
  // The end event of the only item comes after its work is done: nobody reads the flag any more.
  const EventSink sink = [&](std::string_view, std::string_view payload) {
    // cancel_processing is called from inside the end event of the only item, while the batch is
    // still registered.
    if (json::parse(payload)["result"].is_object()) answered_cancel = cancel_processing(runtime);
  };
  const CommandOutcome outcome =
      process_images(batch_args(json::array({{{"path", (dir / "in/a.png").string()}}}), (dir / "out").string()),
                     runtime, sink, fake_services(succeeding_engine()));
  // The cancel request was accepted, yet the item's result stays "done", because its work had
  // already finished.
  EXPECT_EQ(answered_cancel, true);
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(json::parse(outcome.text)["results"][0]["status"], "done");
}

TEST(ProcessImages, TheOutputFolderIsUsedAsSent) {
  ScratchDir dir;
  write_file(dir / "in/a.png", "a");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  Runtime runtime;
  const CommandOutcome outcome =
      process_images(batch_args(json::array({{{"path", (dir / "in/a.png").string()}}}), " out"), runtime, {},
                     fake_services(succeeding_engine()));
  // The working directory is restored before the assertions, so a failing ASSERT cannot leave it
  // changed for later tests.
  fs::current_path(previous);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  // The leading space is kept, and the relative name resolves against the working directory set
  // above.
  EXPECT_TRUE(fs::exists(dir / " out/a.jpg"));
}

}  // namespace
}  // namespace fennow::batch

namespace fennow::batch {
namespace {

// The commands wired to the real engine and file system, on pictures the dependency script installs.
TEST(RealEngine, ExpandsAndConvertsRealPictures) {
  const fs::path samples = fennow::test_data::kGoImage / "testdata";
  // The test is skipped, not failed, when the sample pictures are absent.
  if (!fs::exists(samples / "video-001.png")) GTEST_SKIP() << "test pictures not installed";
  testing::ScratchDir dir;
  Runtime runtime;
  fs::copy_file(samples / "video-001.png", dir / "video-001.png");
  fs::create_directories(dir / "in/sub");
  fs::copy_file(samples / "video-001.jpeg", dir / "in/sub/video-001.jpeg");

  const CommandOutcome expanded =
      expand_paths(json{{"paths", {(dir / "in").string(), (dir / "video-001.png").string()}}}, runtime);
  ASSERT_TRUE(expanded.ok) << expanded.text;
  const json entries = json::parse(expanded.text);
  ASSERT_EQ(entries.size(), 2U);
  // The folder entry comes first and is relative to its root. The file given directly has a null
  // root, so it goes straight into the output folder.
  EXPECT_EQ(entries[0]["relativePath"], "sub/video-001.jpeg");
  EXPECT_EQ(entries[0]["format"], "jpeg");
  EXPECT_EQ(entries[1]["format"], "png");
  EXPECT_EQ(entries[1]["root"], nullptr);

  json items = json::array();
  for (const auto& entry : entries) items.push_back({{"path", entry["path"]}, {"root", entry["root"]}});
  json args = batch_args(items, (dir / "out").string());
  // With preserveStructure on, the sub/ folder is mirrored under out. A longEdge resize of 64
  // makes the larger side of each output exactly 64.
  args["output"]["preserveStructure"] = true;
  args["options"]["resize"] = {{"mode", "longEdge"}, {"pixels", 64}};
  Sink sink;
  const CommandOutcome outcome = process_images(args, runtime, sink.callback());
  ASSERT_TRUE(outcome.ok) << outcome.text;
  const json results = json::parse(outcome.text)["results"];
  ASSERT_EQ(results.size(), 2U);
  for (const auto& result : results) {
    EXPECT_EQ(result["status"], "done") << result.dump();
    EXPECT_EQ(result["format"], "jpg");
    EXPECT_EQ(std::max(result["width"].get<int>(), result["height"].get<int>()), 64);
  }
  EXPECT_EQ(results[0]["outputPath"], (dir / "out/sub/video-001.jpg").string());
  EXPECT_EQ(results[1]["outputPath"], (dir / "out/video-001.jpg").string());
  // Two items, each with a start and an end event.
  EXPECT_EQ(sink.events.size(), 4U);
}

// A file too big to read whole is streamed into its decoder: when it shrinks while it is decoded
// (a sync client rewriting it, a device going away), that item fails and the batch goes on.
TEST(RealEngine, AHugeInputThatShrinksWhileDecodedFailsAloneAndTheBatchGoesOn) {
  const fs::path samples = fennow::test_data::kGoImage / "testdata";
  if (!fs::exists(samples / "video-001.jpeg")) GTEST_SKIP() << "test pictures not installed";
  testing::ScratchDir dir;
  Runtime runtime;
  const fs::path huge = dir / "huge.jpg";
  fs::copy_file(samples / "video-001.jpeg", huge);
  fs::copy_file(samples / "video-001.png", dir / "small.png");
  // The photo followed by a hole: sparse, so it costs no disk.
  fs::resize_file(huge, engine::kMaxAllocationBytes + (std::uintmax_t{1} << 20));

  // Once the decoder reads past its first 8 KiB, the file is cut to 4 KiB under it.
  std::atomic<bool> cut = false;
  // Hook called before each streamed read with its offset. The file was grown past
  // kMaxAllocationBytes, so it is streamed rather than read whole.
  engine::ReadSettings reading;
  reading.before_streamed_read = [&](std::uint64_t offset) {
    // exchange makes the cut happen only once, on the first read at or past 8192 bytes; the file
    // is then 4096 bytes long.
    if (offset >= 8192 && !cut.exchange(true)) fs::resize_file(huge, 4096);
  };
  // Only process_image is replaced, so probing and file operations stay real while the read hook
  // is passed through.
  BatchServices services = default_services();
  services.process_image = [&reading](const fs::path& path, const engine::ProcessOptions& options,
                                      const engine::CancelProbe& probe) {
    return engine::process_image(path, options, probe, reading);
  };

  const json items = json::array({{{"path", huge.string()}}, {{"path", (dir / "small.png").string()}}});
  Sink sink;
  const CommandOutcome outcome =
      process_images(batch_args(items, (dir / "out").string()), runtime, sink.callback(), services);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_TRUE(cut);
  const json results = json::parse(outcome.text)["results"];
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0]["errorCode"], "decode_failed") << results[0].dump();
  // The decoder's own message for the cut-short file is passed through unchanged. The second item
  // still runs and succeeds.
  EXPECT_EQ(results[0]["error"], "Premature end of JPEG file");
  EXPECT_FALSE(fs::exists(dir / "out/huge.jpg"));
  EXPECT_EQ(results[1]["status"], "done") << results[1].dump();
  EXPECT_TRUE(fs::exists(dir / "out/small.jpg"));
}

}  // namespace
}  // namespace fennow::batch
