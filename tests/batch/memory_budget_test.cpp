/*
 * Tests the memory budget that admits work by its expected peak bytes. reserve blocks until the
 * bytes already held plus the request fit the measured limit, waiters are served strictly in
 * arrival order, and resetting a Hold gives its share back. The other tests run whole batches
 * through process_batch with a fake engine whose per-item peaks the fixture sets by file name.
 * They check that concurrent peaks stay within a 100-byte budget, that items over the budget run
 * alone, and that results keep input order. They also check that the limit is measured once for
 * the batch and that a raised cancel flag wakes a worker blocked in reserve.
 */
#include "memory_budget.hpp"

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "batch_run.hpp"
#include "batch_test_support.hpp"

namespace fennow::batch {
namespace {

using testing::fake_image;
using testing::fake_services;
using testing::FixedProcessorsOps;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until `done` answers true; false after ten seconds.
template <class Predicate>
bool eventually(Predicate done) {
  // A fixed deadline keeps a broken wait from hanging the suite, and the 1 ms sleep keeps the poll
  // from spinning a core.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(MemoryBudget, WaitersAreServedInTheOrderTheyCame) {
  // The limit function always answers 100, so with 60 held only 40 remain free.
  MemoryBudget budget([] { return std::optional<std::uint64_t>(100); });
  const MemoryBudget::BatchScope scope(budget);
  std::optional<MemoryBudget::Hold> first = budget.reserve(60, nullptr);
  ASSERT_TRUE(first);

  std::promise<void> large_got, small_got;
  std::optional<MemoryBudget::Hold> large, small;
  std::jthread large_waiter([&] {
    large = budget.reserve(80, nullptr);
    large_got.set_value();
  });
  // Waiting until the large request is counted fixes the arrival order before the small one is
  // started.
  ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
  // 30 would fit beside the 60 held, but the 80 came first.
  std::jthread small_waiter([&] {
    small = budget.reserve(30, nullptr);
    small_got.set_value();
  });
  ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
  auto large_future = large_got.get_future();
  auto small_future = small_got.get_future();
  // Trace: 60 held plus 30 is 90, under 100, yet the small request stays blocked because an
  // earlier waiter heads the queue.
  EXPECT_EQ(small_future.wait_for(20ms), std::future_status::timeout);

  first.reset();  // the 80 goes in; 80 + 30 do not fit
  ASSERT_EQ(large_future.wait_for(10s), std::future_status::ready);
  // Now 80 is held and 80 plus 30 is 110, over 100, so the small one must keep waiting.
  EXPECT_EQ(small_future.wait_for(20ms), std::future_status::timeout);
  large_waiter.join();
  // Releasing the 80 leaves nothing held, so the 30 fits.
  large.reset();
  ASSERT_EQ(small_future.wait_for(10s), std::future_status::ready);
  small_waiter.join();
  EXPECT_TRUE(small.has_value());
  // Both waiters were served, so no thread is left counted as waiting.
  EXPECT_EQ(budget.waiting(), 0U);
}

// Items whose expected peaks the test sets by name, on four workers.
class BudgetedBatchTest : public ::testing::Test {
 protected:
  // Writes one small input per peak and records the peak under the file name img<i>.png, so the
  // engine and expected_peak look up the same number.
  std::vector<QueueItem> make_items(const std::vector<std::uint64_t>& peaks) {
    std::vector<QueueItem> items;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      const fs::path path = dir_ / ("in/img" + std::to_string(i) + ".png");
      write_file(path, "x");
      peaks_[path.filename().string()] = peaks[i];
      items.push_back({path.string(), std::nullopt});
    }
    return items;
  }
  [[nodiscard]] OutputSettings output() const {
    return {(dir_ / "out").string(), "", ConflictPolicy::Rename, false, false};
  }
  [[nodiscard]] std::uint64_t peak_of(const fs::path& path) const { return peaks_.at(path.filename().string()); }
  BatchServices services(ProcessImageFn engine) {
    BatchServices result = fake_services(std::move(engine), four_);
    // The budget sees the peak the test assigned to the file rather than any estimate from the
    // options.
    result.expected_peak = [this](const fs::path& path, const engine::ProcessOptions&) { return peak_of(path); };
    result.memory_budget = &budget_;
    return result;
  }

  ScratchDir dir_;
  CancelFlag cancel_;
  FixedProcessorsOps four_{4};
  std::map<std::string, std::uint64_t> peaks_;
  int measured_ = 0;
  // Counts each measurement so the test can check that the limit is taken once per batch; the
  // limit itself is always 100.
  MemoryBudget budget_{[this] {
    ++measured_;
    return std::optional<std::uint64_t>(100);
  }};
};

// What the items inside the engine hold at once, as the engine sees them.
struct InFlight {
  std::mutex mutex;
  std::uint64_t bytes = 0;
  std::uint64_t most_beside_others = 0;  // while no oversize item is inside
  int items = 0;
  bool oversize_inside = false;
  int broken_alone = 0;  // entries that met an oversize item inside, or found others while oversize

  void enter(std::uint64_t peak, bool oversize) {
    const std::lock_guard lock(mutex);
    // An entry breaks the run-alone rule if an oversize item is already inside, or if it is
    // oversize itself while others are inside.
    if (oversize_inside || (oversize && items > 0)) ++broken_alone;
    oversize_inside = oversize_inside || oversize;
    bytes += peak;
    // The peak total is tracked only while no oversize item is inside, since an oversize item
    // alone exceeds 100 by definition.
    if (!oversize_inside) most_beside_others = std::max(most_beside_others, bytes);
    ++items;
  }
  void leave(std::uint64_t peak, bool oversize) {
    const std::lock_guard lock(mutex);
    bytes -= peak;
    --items;
    // Only the oversize item's own exit clears the mark; by the rule under test no second oversize
    // item can be inside at the same time.
    if (oversize) oversize_inside = false;
  }
};

TEST_F(BudgetedBatchTest, ItemsInsideNeverExceedTheBudgetAndOversizeOnesRunAloneWithResultsInOrder) {
  // 250 and 120 are over the 100 budget and must run alone; the rest mix sizes so several fit
  // together, for example 50 plus 40 plus 10.
  const auto items = make_items({60, 50, 40, 30, 250, 20, 10, 90, 45, 55, 120, 35, 65, 25});
  InFlight inside;
  auto engine = [&](const fs::path& path, const engine::ProcessOptions&,
                    const engine::CancelProbe&) -> Result<engine::ProcessedImage> {
    const std::uint64_t peak = peak_of(path);
    inside.enter(peak, peak > 100);
    std::this_thread::sleep_for(2ms);  // long enough for the others to try to come in
    inside.leave(peak, peak > 100);
    return fake_image(path);
  };
  auto results = process_batch(items, {}, output(), cancel_, nullptr, services(engine), nullptr);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ((*results)[i].inputPath, items[i].path);
    EXPECT_EQ((*results)[i].status, ItemStatus::Done);
    // Output names follow the input index, so a result stored in the wrong slot would show as a
    // mismatched path here.
    EXPECT_EQ((*results)[i].outputPath, (dir_ / ("out/img" + std::to_string(i) + ".jpg")).string());
  }
  EXPECT_EQ(inside.broken_alone, 0);
  EXPECT_LE(inside.most_beside_others, 100U);
  // One batch, one measurement of the limit.
  EXPECT_EQ(measured_, 1);
  EXPECT_EQ(budget_.waiting(), 0U);
}

TEST_F(BudgetedBatchTest, CancelWakesAWorkerWaitingForMemory) {
  // Item 0 asks for exactly the budget of 100, so item 1's 50 cannot fit while item 0 is inside.
  const auto items = make_items({100, 50});
  std::promise<void> second_ended;
  auto second_ended_future = second_ended.get_future().share();
  std::promise<void> first_inside;
  auto first_inside_future = first_inside.get_future().share();
  std::atomic<bool> second_engine_ran{false};
  std::atomic<bool> first_saw_the_end{false};
  auto engine = [&](const fs::path& path, const engine::ProcessOptions&,
                    const engine::CancelProbe&) -> Result<engine::ProcessedImage> {
    if (path.filename() == "img1.png") {
      second_engine_ran = true;
    } else {
      // Holds the whole budget until the waiting item has ended.
      first_inside.set_value();
      // Item 0 stays inside until item 1 has reported its end, which only a cancel can bring about
      // while item 1 is blocked waiting for memory.
      first_saw_the_end = second_ended_future.wait_for(10s) == std::future_status::ready;
    }
    return fake_image(path);
  };
  ProgressFn progress = [&](std::uint64_t index, const std::optional<ItemResult>& result) {
    // Item 1 asks for memory only once item 0 holds it all.
    if (index == 1 && !result) (void)first_inside_future.wait_for(10s);
    if (index == 1 && result) second_ended.set_value();
  };
  std::jthread canceller([&] {
    // The flag is raised only once a worker is seen waiting in the budget, so the cancel lands
    // during the wait and not before it.
    if (eventually([&] { return budget_.waiting() == 1; })) cancel_.raise();
  });
  auto results = process_batch(items, {}, output(), cancel_, progress, services(engine), nullptr);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 2U);
  EXPECT_EQ((*results)[0].errorCode, "cancelled");  // at the check after its engine
  EXPECT_EQ((*results)[1].errorCode, "cancelled");
  EXPECT_EQ((*results)[1].error, "Processing cancelled");
  EXPECT_TRUE(first_saw_the_end);
  // The woken item ends as cancelled without ever entering the engine.
  EXPECT_FALSE(second_engine_ran);
}

}  // namespace
}  // namespace fennow::batch
