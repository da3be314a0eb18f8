/*
 * Tests process_batch directly with fake engines and a fixed processor count. The tests cover the
 * worker-count table, result order against progress order, cancelling before and during a run, and
 * duplicate inputs. They also check that a per-item failure becomes a result, while an exception
 * escaping the engine fails the whole run. The last test sends output through a folder that does
 * not yet exist and climbs back into the inputs' own folder, and checks that the inputs and
 * existing files are still respected.
 */
#include "batch_run.hpp"

#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "batch_test_support.hpp"

namespace fennow::batch {
namespace {

using testing::fake_image;
using testing::fake_services;
using testing::FixedProcessorsOps;
using testing::ScratchDir;
using testing::succeeding_engine;
using testing::write_file;
namespace fs = std::filesystem;

TEST(WorkerCount, Table) {
  struct Case {
    unsigned processors;
    std::size_t items;
    unsigned workers;
  };
  // Each case is processors, items, expected workers. The checked cases never give more workers
  // than items and never give fewer than one, even for zero items. With 16 processors, 3 items
  // give 3 workers and 10 items give 4. With 0 processors, 10 items give 2.
  const Case cases[] = {{16, 3, 3}, {16, 10, 4}, {1, 10, 1}, {0, 10, 2}, {0, 1, 1}, {8, 0, 1}, {4, 4, 4}};
  for (const Case& c : cases)
    EXPECT_EQ(worker_count(c.processors, c.items), c.workers) << c.processors << " " << c.items;
}

// Records every progress call in order.
struct EventLog {
  // A start event carries no result; an end event carries the item's ItemResult.
  struct Event {
    std::uint64_t index;
    std::optional<ItemResult> result;
  };
  std::mutex mutex;
  std::vector<Event> events;
  // Workers call the progress callback from their own threads, so every append takes the mutex.
  ProgressFn callback() {
    return [this](std::uint64_t index, const std::optional<ItemResult>& result) {
      const std::lock_guard lock(mutex);
      events.push_back({index, result});
    };
  }
};

class BatchRunTest : public ::testing::Test {
 protected:
  // The files are actually written under "in/", so each item names an input that exists.
  std::vector<QueueItem> make_items(int count, const std::string& stem = "img") {
    std::vector<QueueItem> items;
    for (int i = 0; i < count; ++i) {
      const fs::path path = dir_ / ("in/" + stem + std::to_string(i) + ".png");
      write_file(path, "x");
      items.push_back({path.string(), std::nullopt});
    }
    return items;
  }
  [[nodiscard]] OutputSettings output() const {
    return {(dir_ / "out").string(), "", ConflictPolicy::Rename, false, false};
  }

  ScratchDir dir_;
  CancelFlag cancel_;
  EventLog log_;
};

TEST_F(BatchRunTest, ResultsComeBackInInputOrderWithAStartAndAnEndEventEach) {
  FixedProcessorsOps two(2);
  const auto items = make_items(2);
  std::latch second_ended(1);
  // Item 0 finishes only after item 1 has ended, so the end events arrive out of order.
  auto engine = [&](const fs::path& path, const engine::ProcessOptions&,
                    const engine::CancelProbe&) -> Result<engine::ProcessedImage> {
    // The worker holding item 0 blocks until the other worker's end event for item 1 counts the
    // latch down. This forces item 1's end to arrive first.
    if (path.filename() == "img0.png") second_ended.wait();
    return fake_image(path);
  };
  ProgressFn progress = [&, inner = log_.callback()](std::uint64_t index, const std::optional<ItemResult>& result) {
    inner(index, result);
    if (index == 1 && result) second_ended.count_down();
  };
  // Two processors give two workers for two items, so both items run at once and the latch cannot
  // deadlock.
  auto results = process_batch(items, {}, output(), cancel_, progress, fake_services(engine, two), nullptr);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 2U);
  EXPECT_EQ((*results)[0].inputPath, items[0].path);
  EXPECT_EQ((*results)[1].inputPath, items[1].path);

  // Two items, each with one start and one end event.
  ASSERT_EQ(log_.events.size(), 4U);
  std::vector<std::uint64_t> ends;
  for (std::uint64_t index : {0U, 1U}) {
    int starts = 0;
    bool started_before_end = false;
    for (const auto& event : log_.events) {
      if (event.index != index) continue;
      if (!event.result) ++starts, started_before_end = true;
      if (event.result) {
        EXPECT_TRUE(started_before_end);
        EXPECT_EQ(*event.result, (*results)[index]);
      }
    }
    EXPECT_EQ(starts, 1);
  }
  for (const auto& event : log_.events) {
    if (event.result) ends.push_back(event.index);
  }
  // The end events follow completion order (1, then 0), while the results vector above stays in
  // input order.
  EXPECT_EQ(ends, (std::vector<std::uint64_t>{1, 0}));
}

TEST_F(BatchRunTest, CancelDuringTheFourthItemOfTenWithOneWorker) {
  FixedProcessorsOps one(1);
  const auto items = make_items(10);
  auto engine = [&](const fs::path& path, const engine::ProcessOptions&,
                    const engine::CancelProbe&) -> Result<engine::ProcessedImage> {
    // The flag is raised inside item 3's own processing, so items 0 to 2 are done and item 3 comes
    // back as cancelled. Items 4 to 9 never start.
    if (path.filename() == "img3.png") cancel_.raise();
    return fake_image(path);
  };
  auto results = process_batch(items, {}, output(), cancel_, log_.callback(), fake_services(engine, one), nullptr);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 4U);
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*results)[static_cast<std::size_t>(i)].status, ItemStatus::Done);
  EXPECT_EQ((*results)[3].errorCode, "cancelled");
  // Four items, each with a start and an end event: 4 × 2 = 8.
  EXPECT_EQ(log_.events.size(), 8U);
  EXPECT_EQ(log_.events.back().index, 3U);
}

// The calling thread is the first worker, not a thread waiting for the others.
TEST_F(BatchRunTest, ALoneWorkerIsTheCallingThread) {
  FixedProcessorsOps one(1);
  std::vector<std::thread::id> ran_on;
  auto engine = [&](const fs::path& path, const engine::ProcessOptions&,
                    const engine::CancelProbe&) -> Result<engine::ProcessedImage> {
    ran_on.push_back(std::this_thread::get_id());
    return fake_image(path);
  };
  auto results = process_batch(make_items(2), {}, output(), cancel_, nullptr, fake_services(engine, one), nullptr);
  ASSERT_TRUE(results.ok());
  // Both items ran on the test's own thread, so a single worker starts no extra thread.
  EXPECT_EQ(ran_on, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

TEST_F(BatchRunTest, AFlagRaisedBeforeTheRunStartsNothing) {
  cancel_.raise();
  auto results =
      process_batch(make_items(3), {}, output(), cancel_, log_.callback(), fake_services(succeeding_engine()), nullptr);
  ASSERT_TRUE(results.ok());
  EXPECT_TRUE(results->empty());
  EXPECT_TRUE(log_.events.empty());
  // No output folder is created either: a pre-raised flag stops the run before any file work.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(BatchRunTest, TheSamePathTwiceGetsTwoOutputsAndFailedEmitsChangeNothing) {
  auto items = make_items(1);
  // The same input twice: under Rename the second output gets the "-2" form instead of replacing
  // the first.
  items.push_back(items.front());
  ProgressFn throwing = [](std::uint64_t, const std::optional<ItemResult>&) {
    throw std::runtime_error("no web view");
  };
  auto results = process_batch(items, {}, output(), cancel_, throwing, fake_services(succeeding_engine()), nullptr);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 2U);
  std::vector<std::string> outputs{*(*results)[0].outputPath, *(*results)[1].outputPath};
  // With the default processor count the two copies may run at once, so either one can claim the
  // plain name. Sorting makes the comparison independent of which one did.
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{(dir_ / "out/img0-2.jpg").string(), (dir_ / "out/img0.jpg").string()}));
}

TEST_F(BatchRunTest, AFailedImageIsAResultButAnEscapingFailureEndsTheRun) {
  FixedProcessorsOps one(1);
  const auto items = make_items(3);
  auto engine = [&](const fs::path& path, const engine::ProcessOptions&,
                    const engine::CancelProbe&) -> Result<engine::ProcessedImage> {
    if (path.filename() == "img0.png") return make_error("decode_failed", "Not a PNG");
    // A returned error stays a per-item result, but a thrown exception escapes the engine. The
    // test expects the run to fail with "a worker ended abnormally: " followed by the exception
    // text.
    if (path.filename() == "img1.png") throw std::logic_error("engine bug");
    return fake_image(path);
  };
  auto results = process_batch(items, {}, output(), cancel_, log_.callback(), fake_services(engine, one), nullptr);
  ASSERT_FALSE(results.ok());
  EXPECT_EQ(results.error().message, "a worker ended abnormally: engine bug");
  // Item 0 failed by itself and was reported; item 1 ended its worker without a result.
  ASSERT_EQ(log_.events.size(), 3U);
  // The events are start 0, end 0 with decode_failed, and start 1 with no end. With one worker,
  // item 2 never starts.
  EXPECT_EQ(log_.events[1].result->errorCode, "decode_failed");
  EXPECT_EQ(log_.events[2].index, 1U);
  EXPECT_FALSE(log_.events[2].result.has_value());
}

TEST(BatchOutputFolder, ClimbingBackThroughAFolderNotYetMadeStillSeesTheInputsAndExistingFiles) {
  struct Case {
    ConflictPolicy conflict;
    ItemStatus prior_status;
    std::string prior_output;   // in the inputs' folder
    std::string prior_content;  // of the file that was there before
  };
  const Case cases[] = {
      {ConflictPolicy::Rename, ItemStatus::Done, "prior-2.jpg", "prior"},
      {ConflictPolicy::Skip, ItemStatus::Skipped, "prior.jpg", "prior"},
      {ConflictPolicy::Overwrite, ItemStatus::Done, "prior.jpg", "encoded:prior.png"},  // what overwrite asks for
  };
  for (const Case& c : cases) {
    for (const bool mirrored : {false, true}) {
      ScratchDir dir;
      const fs::path same = dir / "base/same";
      write_file(same / "rot6.jpg", "photo");
      write_file(same / "prior.png", "second input");
      write_file(same / "prior.jpg", "prior");
      // "new123" does not exist yet: the folder is the inputs' own, through a detour.
      const std::string output_dir = (mirrored ? dir / "base/new123/.." : same / "new123/..").string();
      const std::optional<std::string> root = mirrored ? std::optional((dir / "base").string()) : std::nullopt;
      const std::vector<QueueItem> items{{(same / "rot6.jpg").string(), root}, {(same / "prior.png").string(), root}};
      const OutputSettings output{output_dir, "", c.conflict, mirrored, false};
      const std::string label = std::string(json_text(c.conflict)) + (mirrored ? " mirrored" : " flat");

      auto results =
          process_batch(items, {}, output, CancelFlag(), nullptr, fake_services(succeeding_engine()), nullptr);
      ASSERT_TRUE(results.ok()) << label;
      ASSERT_EQ(results->size(), 2U) << label;
      EXPECT_EQ(testing::read_file(same / "rot6.jpg"), "photo") << label;
      EXPECT_EQ((*results)[0].status, ItemStatus::Done) << label;
      // The photo's own name, rot6.jpg, is already taken by an input, so the output is renamed to
      // rot6-2.jpg under every policy, Overwrite included. The input is left unchanged.
      EXPECT_EQ((*results)[0].outputPath, (same / "rot6-2.jpg").string()) << label;
      EXPECT_EQ((*results)[1].status, c.prior_status) << label;
      // prior.png's output name is prior.jpg, which already exists. Rename moves the output to
      // prior-2.jpg, Skip leaves the file and reports Skipped, and Overwrite replaces it with the
      // fake encoding.
      EXPECT_EQ((*results)[1].outputPath, (same / c.prior_output).string()) << label;
      EXPECT_EQ(testing::read_file(same / "prior.jpg"), c.prior_content) << label;
      EXPECT_EQ(testing::read_file(same / "prior.png"), "second input") << label;
    }
  }
}

}  // namespace
}  // namespace fennow::batch
