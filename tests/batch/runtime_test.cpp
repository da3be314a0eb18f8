#include <atomic>
#include <future>
#include <latch>
#include <optional>

#include <gtest/gtest.h>

#include "batch/batch.hpp"
#include "batch_test_support.hpp"
#include "common/batch_args.hpp"
#include "runtime_state.hpp"
#include "testing/batch_hooks.hpp"

namespace fennow::batch {
namespace {

using nlohmann::json;
using testing::fake_image;
using testing::fake_services;
using testing::ScratchDir;
using testing::write_file;

json one_item_batch(const ScratchDir& dir) {
  return test_support::process_images_args(
      json::array({{{"path", (dir / "in/a.png").string()}}}),
      json::parse(
          R"({"format":"jpeg","quality":80,"resize":{"mode":"none"},"metadata":"keepAll","background":"#ffffff"})"),
      dir / "out");
}

// The program ends while a batch runs: the batch is told to stop, the wait is bounded, and once the
// batch has answered nothing new starts.
TEST(Runtime, ShutdownStopsTheBatchWaitsBoundedAndRefusesNewCommands) {
  ScratchDir dir;
  write_file(dir / "in/a.png", "x");
  Runtime runtime;
  std::latch engine_entered(1);
  std::latch release(1);
  auto engine = [&](const std::filesystem::path& path, const engine::ProcessOptions&,
                    const engine::CancelProbe& probe) -> Result<engine::ProcessedImage> {
    engine_entered.count_down();
    release.wait();  // an engine step that does not look at the stop request for a while
    if (Status checked = engine::check_cancelled(probe); !checked) return std::move(checked).error();
    return fake_image(path);
  };
  const BatchServices services = fake_services(engine);
  auto running =
      std::async(std::launch::async, [&] { return process_images(one_item_batch(dir), runtime, {}, services); });
  engine_entered.wait();

  EXPECT_FALSE(runtime.shutdown(std::chrono::milliseconds(50))) << "the batch is still inside the engine";
  release.count_down();
  EXPECT_TRUE(runtime.shutdown(std::chrono::seconds(30)));
  const CommandOutcome answered = running.get();
  ASSERT_TRUE(answered.ok) << answered.text;
  EXPECT_EQ(json::parse(answered.text)["results"][0]["errorCode"], "cancelled") << "shutdown raised the stop request";

  const CommandOutcome late = process_images(one_item_batch(dir), runtime, {}, services);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.text, "Batch task failed: the program is ending");
  EXPECT_EQ(expand_paths(json{{"paths", json::array()}}, runtime).text, "Expand task failed: the program is ending");
}

// A batch queued just before the program began to end starts after the running batches were stopped
// but before new commands are refused: it is refused too, rather than left to run unstopped.
TEST(Runtime, ABatchStartingWhileTheProgramEndsIsRefused) {
  ScratchDir dir;
  write_file(dir / "in/a.png", "x");
  Runtime runtime;
  std::atomic<int> engine_calls{0};
  const BatchServices services = fake_services([&](const std::filesystem::path& path, const engine::ProcessOptions&,
                                                   const engine::CancelProbe&) -> Result<engine::ProcessedImage> {
    ++engine_calls;
    return fake_image(path);
  });
  std::optional<CommandOutcome> started;
  state_of(runtime).after_batches_closed = [&] {
    started = process_images(one_item_batch(dir), runtime, {}, services);
  };
  EXPECT_TRUE(runtime.shutdown(std::chrono::seconds(30)));
  state_of(runtime).after_batches_closed = nullptr;  // the destructor shuts down again, after what it uses
  ASSERT_TRUE(started.has_value());
  EXPECT_FALSE(started->ok);
  EXPECT_EQ(started->text, "Batch task failed: the program is ending");
  EXPECT_EQ(engine_calls, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// The window's close: the batches are closed before anything is waited for. A batch that had read
// its queue but not yet registered is refused, one inside the engine is stopped like a cancelled
// one, and the other commands still answer until shutdown.
TEST(Runtime, ClosingTheBatchesRefusesTheStartingOneAndStopsTheRunningOne) {
  ScratchDir dir;
  write_file(dir / "in/a.png", "x");
  std::atomic<int> engine_calls{0};
  std::latch engine_entered(1);
  std::latch release(1);
  const BatchServices services = fake_services([&](const std::filesystem::path& path, const engine::ProcessOptions&,
                                                   const engine::CancelProbe& probe) -> Result<engine::ProcessedImage> {
    ++engine_calls;
    engine_entered.count_down();
    release.wait();
    if (Status checked = engine::check_cancelled(probe); !checked) return std::move(checked).error();
    return fake_image(path);
  });
  {
    Runtime runtime;
    batch::testing::hold_before_registration([&runtime] { runtime.close_batches(); });
    const CommandOutcome starting = process_images(one_item_batch(dir), runtime, {}, services);
    batch::testing::hold_before_registration(nullptr);
    EXPECT_FALSE(starting.ok);
    EXPECT_EQ(starting.text, "Batch task failed: the program is ending");
    EXPECT_EQ(engine_calls, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
  Runtime runtime;
  auto running =
      std::async(std::launch::async, [&] { return process_images(one_item_batch(dir), runtime, {}, services); });
  engine_entered.wait();
  runtime.close_batches();
  release.count_down();
  const CommandOutcome stopped = running.get();
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(json::parse(stopped.text)["results"][0]["errorCode"], "cancelled");
  EXPECT_EQ(process_images(one_item_batch(dir), runtime, {}, services).text,
            "Batch task failed: the program is ending");
  EXPECT_TRUE(expand_paths(json{{"paths", json::array()}}, runtime).ok);
}

TEST(Runtime, AnIdleRuntimeShutsDownAtOnceAndTwice) {
  Runtime runtime;
  EXPECT_TRUE(runtime.shutdown(std::chrono::milliseconds(0)));
  EXPECT_TRUE(runtime.shutdown(std::chrono::milliseconds(0)));
  EXPECT_FALSE(cancel_processing(runtime));
}

}  // namespace
}  // namespace fennow::batch
