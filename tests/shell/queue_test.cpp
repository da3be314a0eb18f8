#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "command_pool.hpp"
#include "shell_test_support.hpp"

namespace fennow::shell {
namespace {

using namespace std::chrono_literals;
using testing::QueueProbe;

TEST(MainQueue, KeepsTheOrderOfEachProducerAndWakesOncePerDrain) {
  int wakes = 0;
  auto queue = std::make_shared<MainQueue>([&wakes] { ++wakes; });
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([queue, p] {
      for (int i = 0; i < 500; ++i) queue->post(EventDelivery{std::to_string(p), std::to_string(i)});
    });
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(wakes, 1);
  std::vector<int> next(4, 0);
  int seen = 0;
  while (queue->drain(
      [&](Delivery& delivery) {
        const auto& event = std::get<EventDelivery>(delivery);
        const int producer = std::stoi(event.name);
        EXPECT_EQ(std::stoi(event.payload), next[static_cast<std::size_t>(producer)]++);
        ++seen;
      },
      300)) {}
  EXPECT_EQ(seen, 2000);
  queue->post(ExitDelivery{0});
  EXPECT_EQ(wakes, 2);  // the queue ran dry, so the next post asks for a new drain
}

TEST(MainQueue, DropsEverythingOnceClosed) {
  QueueProbe probe;
  probe.queue->post(EventDelivery{"a", "1"});
  probe.queue->close();
  probe.queue->post(EventDelivery{"b", "2"});
  probe.reply().succeed("1");
  EXPECT_TRUE(probe.drain().empty());
}

TEST(Reply, AnswersExactlyOnceAndFailsWhenDroppedUnanswered) {
  QueueProbe probe;
  {
    Reply reply = probe.reply(1);
    reply.succeed(R"({"a":1})");
    reply.fail("late");
    reply.succeed("2");
  }
  {
    Reply dropped = probe.reply(2);
    dropped.set_command("expand_paths");
    Reply moved = std::move(dropped);  // only the moved-to reply answers
  }
  EXPECT_EQ(probe.envelopes(),
            (std::vector<std::string>{R"({"ok":true,"value":{"a":1}})",
                                      R"({"ok":false,"error":"Command expand_paths ended without an answer"})"}));
  EXPECT_EQ(error_envelope("bad \"quote\"|x\n"), R"({"ok":false,"error":"bad \"quote\"|x\n"})");
}

TEST(CommandPool, GrowsSoThatBlockedTasksNeverStarveNewOnes) {
  CommandPool pool(100ms);
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      while (!release) std::this_thread::sleep_for(1ms);
      ++finished;
    }));
  }
  std::atomic<bool> quick{false};
  ASSERT_TRUE(pool.submit([&] { quick = true; }));
  for (int i = 0; i < 500 && !quick; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(quick);  // ran beside six busy tasks
  // The quick task counts until it has returned, which may be a moment after its flag is seen.
  for (int i = 0; i < 500 && pool.busy() != 6; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(pool.busy(), 6u);
  EXPECT_FALSE(pool.wait_idle(20ms));
  release = true;
  EXPECT_TRUE(pool.wait_idle(5s));
  EXPECT_EQ(finished, 6);
  EXPECT_TRUE(pool.submit([] { throw std::runtime_error("escapes nothing"); }));
  EXPECT_TRUE(pool.wait_idle(5s));
}

struct MarksItsThreadsEnd {
  std::atomic<int>* ended = nullptr;
  ~MarksItsThreadsEnd() {
    if (ended != nullptr) ++*ended;
  }
};
thread_local MarksItsThreadsEnd mark;

// A thread's own exit handlers (thread-local destructors, such as a TLS library's) must have run when
// the pool is gone: no thread of it may still be ending while the process runs its exit handlers.
TEST(CommandPool, TheDestructorWaitsForRunningTasksAndJoinsEveryThread) {
  std::atomic<int> ended{0};
  std::atomic<int> finished{0};
  {
    CommandPool pool(1h);
    ASSERT_TRUE(pool.submit([&] { mark.ended = &ended; }));  // its thread lingers idle
    ASSERT_TRUE(pool.wait_idle(5s));
    ASSERT_TRUE(pool.submit([&] {
      mark.ended = &ended;
      std::this_thread::sleep_for(50ms);
      ++finished;
    }));
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace fennow::shell
