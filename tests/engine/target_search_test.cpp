/*
 * Drives search_target with a fake encoder whose output size is a chosen function of quality. It
 * checks the exact sequence of qualities asked for, the quality returned, whether the target was
 * met and that the returned bytes are those of that quality. Cancellation and encoder failures
 * must end the search with an error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "encode/target_search.hpp"

using namespace fennow::engine;

namespace {

// A fake encoder whose output size is a function of quality; records every quality it was asked for.
struct FakeEncoder {
  std::function<std::size_t(std::uint8_t)> size_of;
  std::vector<int> asked;
  QualityEncoder callback() {
    // The callback captures this, so the FakeEncoder must outlive it; each encode returns
    // size_of(quality) copies of the quality byte.
    return [this](std::uint8_t quality) -> fennow::Result<std::vector<std::uint8_t>> {
      asked.push_back(quality);
      return std::vector<std::uint8_t>(size_of(quality), quality);
    };
  }
};

// A cancel probe that never stops the search.
const CancelProbe kNever = [] { return false; };

}  // namespace

TEST(TargetSearch, FollowsTheBisectionPath) {
  struct Case {
    const char* name;
    std::uint8_t quality;
    std::uint64_t target;
    std::function<std::size_t(std::uint8_t)> size_of;
    std::vector<int> asked;
    int quality_used;
    bool met;
  };
  const auto linear = [](std::uint8_t q) { return std::size_t{q} + 100; };
  // After a first try at the given quality misses, the expected paths bisect qualities 10 to
  // quality - 1, rounding the midpoint down. From 82 with target 181 and size q + 100, 82 gives
  // 182 and misses; then 45, 63, 72, 77, 79, 80 and 81 all fit, so 81 is used. When nothing fits,
  // the smallest output is kept, here at 10.
  const std::vector<Case> cases = {
      {"first fits exactly", 80, 180, linear, {80}, 80, true},
      {"only the first misses", 82, 181, linear, {82, 45, 63, 72, 77, 79, 80, 81}, 81, true},
      {"nothing fits from 82", 82, 50, linear, {82, 45, 27, 18, 13, 11, 10}, 10, false},
      {"nothing fits from 100", 100, 50, linear, {100, 54, 31, 20, 14, 11, 10}, 10, false},
      {"target zero", 40, 0, linear, {40, 24, 16, 12, 10}, 10, false},
      {"quality at most ten is never searched", 10, 50, linear, {10}, 10, false},
      {"quality one", 1, 50, linear, {1}, 1, false},
      {"fits only below ten", 60, 105, linear, {60, 34, 21, 15, 12, 10}, 10, false},
      // Equal misses: the one found first (higher quality) stays.
      {"equal misses keep the first",
       30,
       10,
       [](std::uint8_t) { return std::size_t{500}; },
       {30, 19, 14, 11, 10},
       30,
       false},
  };
  for (const auto& c : cases) {
    FakeEncoder encoder{c.size_of, {}};
    auto result = search_target(encoder.callback(), c.quality, c.target, kNever);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(encoder.asked, c.asked) << c.name;
    EXPECT_EQ(result->quality, c.quality_used) << c.name;
    EXPECT_EQ(result->met, c.met) << c.name;
    EXPECT_EQ(result->bytes.size(), c.size_of(static_cast<std::uint8_t>(c.quality_used))) << c.name;
  }
}

TEST(TargetSearch, CancelAndEncoderErrorsEndTheSearch) {
  const auto linear = [](std::uint8_t q) { return std::size_t{q} + 100; };
  {
    FakeEncoder encoder{linear, {}};
    int asks = 0;
    // True from the second question on: after the first encode, even though it fits.
    auto result = search_target(encoder.callback(), 80, 1000, [&] { return ++asks > 1; });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), cancelled_error());
    EXPECT_EQ(encoder.asked, std::vector<int>{80});
  }
  {
    FakeEncoder encoder{linear, {}};
    // A probe that is already true stops the search before any encode.
    auto result = search_target(encoder.callback(), 80, 1000, [] { return true; });
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(encoder.asked.empty());
  }
  {
    int calls = 0;
    QualityEncoder failing = [&](std::uint8_t q) -> fennow::Result<std::vector<std::uint8_t>> {
      // The third encode, at 27 after 82 and 45 both miss the target of 10, fails, and its error
      // is what search_target returns.
      if (++calls == 3) return fennow::make_error("encode_failed", "boom");
      return std::vector<std::uint8_t>(std::size_t{q} + 100);
    };
    auto result = search_target(failing, 82, 10, kNever);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "boom");
  }
}
