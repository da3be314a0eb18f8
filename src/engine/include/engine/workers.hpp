#pragma once
// The engine's worker threads: the PNG optimiser's trials and the parts of split encodes and resizes
// run there. The program owns one Workers, made by main (batch::Runtime holds it) before the first image
// and stopped before the program ends, and hands it to the threads that call the engine.
// A thread with none bound (tests, small tools) runs every task itself: the same bytes, later.

#include <cstddef>
#include <memory>

namespace fennow::engine {

class SplitPool;

class Workers {
 public:
  // `threads` 0: one per processor this process may run on.
  explicit Workers(std::size_t threads = 0);
  ~Workers();  // stop()
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Takes no new tasks and joins every worker once its current task ends; callers still inside an
  // operation finish their remaining tasks themselves. Safe to call more than once.
  void stop() noexcept;

 private:
  friend class UsingWorkers;
  friend class BatchWorkerSlot;
  std::unique_ptr<SplitPool> pool_;
};

// The engine calls this thread makes while it lives split their work on `workers` (which must outlive
// it), then on what was bound before.
class UsingWorkers {
 public:
  explicit UsingWorkers(const Workers& workers) noexcept;
  ~UsingWorkers();
  UsingWorkers(const UsingWorkers&) = delete;
  UsingWorkers& operator=(const UsingWorkers&) = delete;

 private:
  SplitPool* previous_;
};

}  // namespace fennow::engine
