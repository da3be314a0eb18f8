/*
 * Runs one batch of queue items on several threads, the calling thread among them. process_batch
 * sets up the batch's heap behaviour and, when the services carry a memory budget, a budget scope.
 * It reserves every input's output key, then starts worker_count − 1 extra threads and runs the
 * same loop itself. Each loop claims the next index from a shared atomic counter, reports the
 * item's start and end, and appends (index, result) under a mutex. RunFailure keeps the first
 * abnormal end, which turns the whole run into an error; otherwise results are sorted back into
 * input order.
 */
#include "batch_run.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "batch_memory.hpp"
#include "engine/batch_worker_slot.hpp"
#include "memory_budget.hpp"
#include "output_plan.hpp"
#include "process_item.hpp"

namespace fennow::batch {

// Example: 8 processors and 3 items give base min(8, 4) = 4, then min(4, 3) = 3 workers; 0 items
// give count 0, raised to 1 by the final max.
unsigned worker_count(unsigned processors, std::size_t items) noexcept {
  const unsigned base = processors == 0 ? 2U : std::min(processors, kMaxWorkers);
  const std::size_t count = std::min<std::size_t>(base, items);
  return static_cast<unsigned>(std::max<std::size_t>(count, 1));
}

namespace {

// The first abnormal end of the run, kept for the failure text.
class RunFailure {
 public:
  // Only the first recorded message is kept, so the failure text names the earliest abnormal end
  // that took the lock.
  void record(std::string message) {
    const std::lock_guard lock(mutex_);
    if (!message_) message_ = std::move(message);
  }
  // Read once, after every worker thread has been joined.
  [[nodiscard]] std::optional<std::string> take() {
    const std::lock_guard lock(mutex_);
    return std::move(message_);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> message_;
};

// report is noexcept, so a throwing callback is swallowed here instead of terminating the program.
void report(const ProgressFn& on_progress, std::uint64_t index, const std::optional<ItemResult>& result) noexcept {
  if (!on_progress) return;
  try {
    on_progress(index, result);
  } catch (...) {
    // A progress report that cannot be delivered changes nothing for the batch.
  }
}

}  // namespace

Result<std::vector<ItemResult>> process_batch(const std::vector<QueueItem>& items, const ProcessOptions& options,
                                              const OutputSettings& output, const CancelFlag& cancel,
                                              const ProgressFn& on_progress, const BatchServices& services,
                                              const engine::Workers* engine_workers) {
  // Declared first so it is destroyed last, after every worker has been joined.
  const BatchMemory memory;
  std::optional<MemoryBudget::BatchScope> budget;
  if (services.memory_budget != nullptr) budget.emplace(*services.memory_budget);
  // Every input is reserved before any output is chosen, so no output can land on any input.
  ReservedOutputs initial;
  initial.keys.reserve(items.size() * 2);
  // Inputs with the same key collapse into one reservation.
  for (const QueueItem& item : items) initial.keys.insert(output_path_key(item.path, *services.files));
  SharedReservations reserved(std::move(initial));

  const unsigned workers = worker_count(services.files->processor_count(), items.size());

  std::vector<std::pair<std::uint64_t, ItemResult>> results;
  results.reserve(items.size());
  std::mutex results_mutex;
  // fetch_add hands each index to exactly one worker; each worker's last claim overshoots
  // items.size() and ends its loop.
  std::atomic<std::uint64_t> next_index{0};
  RunFailure failure;

  const auto work = [&]() noexcept {
    try {
      const engine::BatchWorkerSlot slot(engine_workers);  // lends the cores no worker uses to the encoders
      for (;;) {
        // Cancel is checked before each claim, so items never claimed get no result and the
        // returned vector can be shorter than items.
        if (cancel.is_raised()) return;
        const std::uint64_t index = next_index.fetch_add(1);
        if (index >= items.size()) return;
        report(on_progress, index, std::nullopt);
        ItemResult result =
            process_queue_item(items[static_cast<std::size_t>(index)], options, output, reserved, cancel, services);
        report(on_progress, index, result);
        // The lock covers only the append, so workers process their items in parallel.
        const std::lock_guard lock(results_mutex);
        results.emplace_back(index, std::move(result));
      }
    } catch (const std::exception& error) {
      failure.record(std::string("a worker ended abnormally: ") + error.what());
    } catch (...) {
      failure.record("a worker ended abnormally");
    }
  };

  {
    // The block makes the jthreads join before failure and results are read; the work lambda
    // captures these locals by reference.
    std::vector<std::jthread> others;  // joined as the block ends
    others.reserve(workers - 1);
    // If a thread cannot be started, the ones already running keep going and the calling thread
    // still works; the recorded failure then fails the run once all have ended.
    try {
      for (unsigned i = 1; i < workers; ++i) others.emplace_back(work);
    } catch (const std::system_error& error) {
      failure.record(std::string("a worker thread could not be started: ") + error.what());
    }
    work();  // the calling thread is the first worker
  }

  // Any abnormal end discards every result gathered so far.
  if (auto message = failure.take()) return make_error("processing_error", std::move(*message));

  // Example: completion order 2, 0, 1 becomes 0, 1, 2; indices are unique, so stability does not
  // decide anything.
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ItemResult> sorted;
  sorted.reserve(results.size());
  for (auto& entry : results) sorted.push_back(std::move(entry.second));
  return sorted;
}

}  // namespace fennow::batch
