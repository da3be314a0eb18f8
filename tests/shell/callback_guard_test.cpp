#include "callback_guard.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace fennow::shell {
namespace {

// Nothing thrown in a callback's body gets past the guard, and a place that keeps failing says so
// once, not at every turn.
TEST(CallbackGuard, CatchesEveryThrowAndReportsAPlaceOnce) {
  static CallbackSite site("a test callback");
  int ran = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(guarded(site, [&] { ++ran; }));
  EXPECT_FALSE(guarded(site, [] { throw std::bad_alloc(); }));
  EXPECT_FALSE(guarded(site, [] { throw std::runtime_error("second"); }));
  EXPECT_FALSE(guarded(site, [] { throw 7; }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fennow: a test callback failed: std::bad_alloc\n");
  EXPECT_EQ(ran, 1);

  static CallbackSite other("another callback");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(guarded(other, [] { throw 7; }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fennow: another callback failed: an unknown exception\n");
}

}  // namespace
}  // namespace fennow::shell
