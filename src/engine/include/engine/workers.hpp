#pragma once
// The engine's worker threads: the PNG optimiser's trials and the parts of split encodes and resizes
// run there. The program owns one Workers, made by main (batch::Runtime holds it) before the first image
// and stopped before the program ends.
// Where none exists (tests, small tools) every task runs on the calling thread: the same bytes, later.

#include <cstddef>
#include <memory>

namespace fennow::engine {

class SplitPool;

class Workers {
 public:
  // `threads` 0: one per processor this process may run on. Only the first Workers alive serves the
  // engine; one made while another serves stays idle.
  explicit Workers(std::size_t threads = 0);
  ~Workers();  // stop()
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Takes no new tasks and joins every worker once its current task ends; callers still inside an
  // operation finish their remaining tasks themselves. Safe to call more than once.
  void stop() noexcept;

 private:
  std::shared_ptr<SplitPool> pool_;
};

}  // namespace fennow::engine
