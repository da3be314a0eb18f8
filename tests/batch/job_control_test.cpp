/*
 * Checks the batch gatekeeper. begin_batch registers one cancel flag at a time and refuses any
 * other with a busy outcome. request_cancel raises only the registered flag, and end_batch drops
 * the registration only when handed that same flag. Closing raises the running flag and, once that
 * batch ends, makes later begins fail. A lock spoiled by a throwing holder makes every call
 * refuse; the last test shows the Guarded wrapper producing that spoiled state.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "batch/batch.hpp"
#include "job_control_access.hpp"

namespace fennow::batch {
namespace {

// The state as after a holder failed while holding the lock.
void make_unusable(JobControl& control) {
  try {
    // Held only so that the throw below ends its holder: that is what marks the lock unusable.
    auto lock = JobControlAccess::registration(control).lock();  // NOLINT(clang-analyzer-deadcode.DeadStores)
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
    // The lock is now marked unusable.
  }
}

// The refusal as the page receives it.
std::optional<std::string> refusal_text(const std::optional<CommandOutcome>& refusal) {
  if (!refusal) return std::nullopt;
  // Refusals are compared as the text the page shows rather than field by field, so the expected
  // strings below are exactly that text.
  return fennow::json::outcome_text(*refusal);
}

TEST(JobControl, StateTable) {
  JobControl control;
  EXPECT_FALSE(control.request_cancel()) << "idle: nothing to stop";

  const CancelFlag first;
  EXPECT_EQ(refusal_text(control.begin_batch(first)), std::nullopt);
  const CancelFlag second;
  EXPECT_EQ(refusal_text(control.begin_batch(second)), "busy|A batch is already running");
  EXPECT_FALSE(second.is_raised());

  // An older batch's flag does not end the registered one.
  control.end_batch(second);
  // The registration still belongs to first, so even a brand new flag is refused.
  EXPECT_EQ(refusal_text(control.begin_batch(CancelFlag())), "busy|A batch is already running");

  // The answer is true whenever a batch is registered, whether or not its flag was already raised.
  EXPECT_TRUE(control.request_cancel());
  EXPECT_TRUE(control.request_cancel()) << "raising twice answers true again";
  EXPECT_TRUE(first.is_raised());
  EXPECT_FALSE(second.is_raised());

  control.end_batch(first);
  EXPECT_FALSE(control.request_cancel());
  const CancelFlag fresh;
  EXPECT_EQ(refusal_text(control.begin_batch(fresh)), std::nullopt);
  EXPECT_FALSE(fresh.is_raised()) << "a stop request never reaches a later batch";
  control.end_batch(fresh);
}

TEST(JobControl, ClosingStopsTheRunningBatchAndRefusesLaterOnes) {
  JobControl control;
  const CancelFlag running;
  ASSERT_EQ(refusal_text(control.begin_batch(running)), std::nullopt);
  JobControlAccess::close(control);
  EXPECT_TRUE(running.is_raised());
  // After close, a batch that is still running keeps answering busy; only once it ends does a
  // begin report that the program is ending.
  EXPECT_EQ(refusal_text(control.begin_batch(CancelFlag())), "busy|A batch is already running");
  control.end_batch(running);
  const CancelFlag late;
  EXPECT_EQ(refusal_text(control.begin_batch(late)), "Batch task failed: the program is ending");
  EXPECT_FALSE(control.request_cancel()) << "the refused batch was never registered";
}

TEST(JobControl, UnusableStateRefusesEverything) {
  JobControl control;
  const CancelFlag flag;
  ASSERT_EQ(refusal_text(control.begin_batch(flag)), std::nullopt);
  make_unusable(control);
  // With the lock spoiled, the registered flag can no longer be reached, so it stays lowered.
  EXPECT_FALSE(control.request_cancel());
  EXPECT_FALSE(flag.is_raised());
  control.end_batch(flag);
  EXPECT_EQ(refusal_text(control.begin_batch(CancelFlag())), "Processing state is unavailable");
}

TEST(Guarded, AnExceptionWhileHeldSpoilsTheValueForGood) {
  Guarded<int> value(1);
  { **value.lock() = 2; }
  EXPECT_EQ(**value.lock(), 2) << "an ordinary release keeps it usable";
  try {
    auto lock = value.lock();
    **lock = 3;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {}
  // After a holder threw, lock() yields an empty optional instead of access, even though the throw
  // has long passed.
  EXPECT_FALSE(value.lock().has_value());
}

}  // namespace
}  // namespace fennow::batch
