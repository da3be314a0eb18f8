#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "shell/single_instance.hpp"
#include "shell_test_support.hpp"

namespace fennow::shell {
namespace {

using testing::ScratchDir;

TEST(HandOverMessage, RoundTripsAnyBytesAndRefusesDamage) {
  const HandOver original{"/home/u/pics", {"/usr/bin/fennow", "a b.jpg", "\xff\xfe", "", "ü/ß.png"}};
  const std::string bytes = encode_hand_over(original);
  EXPECT_EQ(decode_hand_over(bytes), original);
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, bytes.size() - 1}) {
    EXPECT_FALSE(decode_hand_over(std::string_view(bytes).substr(0, cut))) << cut;
  }
  EXPECT_FALSE(decode_hand_over(bytes + "x"));
  EXPECT_FALSE(decode_hand_over(std::string("\xff\xff\xff\x7f", 4)));
}

TEST(SingleInstance, ASecondLaunchHandsOverToTheFirst) {
  ScratchDir dir;
  // A socket file left by a crashed instance does not stop the next one.
  testing::write_file(dir / "com.fennow.test.sock", "stale");
  SingleInstance::Role role = SingleInstance::Role::HandedOver;
  auto first = SingleInstance::acquire(dir.path(), "com.fennow.test", {}, role);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(role, SingleInstance::Role::Primary);

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<HandOver> received;
  ASSERT_TRUE((*first)->serve([&](HandOver hand_over) {
    const std::lock_guard lock(mutex);
    received.push_back(std::move(hand_over));
    arrived.notify_all();
  }));

  const HandOver second{"/tmp/elsewhere", {"/usr/bin/fennow", "rel.png"}};
  SingleInstance::Role second_role = SingleInstance::Role::Primary;
  auto handed = SingleInstance::acquire(dir.path(), "com.fennow.test", second, second_role);
  ASSERT_TRUE(handed) << handed.error().message;
  EXPECT_EQ(second_role, SingleInstance::Role::HandedOver);
  EXPECT_EQ(*handed, nullptr);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !received.empty(); }));
  EXPECT_EQ(received.front(), second);
  lock.unlock();

  // Once the first instance is gone, the next launch runs as the first again.
  first->reset();
  SingleInstance::Role third_role = SingleInstance::Role::HandedOver;
  auto third = SingleInstance::acquire(dir.path(), "com.fennow.test", {}, third_role);
  ASSERT_TRUE(third);
  EXPECT_EQ(third_role, SingleInstance::Role::Primary);
}

}  // namespace
}  // namespace fennow::shell
