// The idle-core budget: an encode outside a batch takes every idle core, batch workers share what they
// leave idle, and no more threads run than there are cores.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include "engine/workers.hpp"
#include "platform/system.hpp"
#include "threads/idle_cores.hpp"

using namespace fennow::engine;

TEST(IdleCores, OutsideABatchAnEncodeTakesWhatIsIdle) {
  const std::size_t cores = fennow::platform::usable_processor_count();
  const Workers engine_workers(1);
  const UsingWorkers on(engine_workers);
  std::optional<IdleCoreLoan> first;
  first.emplace();
  EXPECT_EQ(first->threads(), cores);
  const IdleCoreLoan second;  // nothing left: on its own thread only
  EXPECT_EQ(second.threads(), 1u);
  first.reset();
  const IdleCoreLoan third;
  EXPECT_EQ(third.threads(), cores);  // what the first gave back
}

TEST(IdleCores, BatchWorkersShareTheCoresTheyLeaveIdle) {
  const std::size_t cores = fennow::platform::usable_processor_count();
  constexpr std::size_t kWorkers = 4;
  const Workers engine_workers(1);
  const UsingWorkers on(engine_workers);
  std::barrier registered(kWorkers), measured(kWorkers);
  std::vector<std::size_t> threads(kWorkers), idle_now(kWorkers);
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < kWorkers; ++i) {
      workers.emplace_back([&, i] {
        const BatchWorkerSlot slot(&engine_workers);
        registered.arrive_and_wait();
        const IdleCoreLoan loan;
        threads[i] = loan.threads();
        measured.arrive_and_wait();  // every share taken
        const IdleCoreLoan rest(IdleCoreLoan::IdleNow{});
        idle_now[i] = rest.threads() - 1;
        registered.arrive_and_wait();
      });
    }
  }
  const std::size_t share = cores > kWorkers ? (cores - kWorkers) / kWorkers : 0;
  for (std::size_t i = 0; i < kWorkers; ++i) EXPECT_EQ(threads[i], 1 + share) << "worker " << i;
  std::size_t in_all = 0;
  for (std::size_t i = 0; i < kWorkers; ++i) in_all += threads[i] + idle_now[i];
  EXPECT_EQ(in_all, std::max(cores, kWorkers));  // the remainder went to whoever asked first

  const IdleCoreLoan after;  // the workers have left
  EXPECT_EQ(after.threads(), cores);
}

TEST(IdleCores, AThreadWithNoWorkersBoundBorrowsNothing) {
  std::size_t threads = 0;
  std::jthread unbound([&] {
    const IdleCoreLoan loan;
    threads = loan.threads();
  });
  unbound.join();
  EXPECT_EQ(threads, 1u);
}
