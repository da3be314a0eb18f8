#pragma once
// Cores a batch's workers leave idle are lent to the encoders that can split their work. A batch
// worker holds a BatchWorkerSlot for as long as it takes items; an encode outside any batch (a
// preview) may use every core.

#include "engine/workers.hpp"

namespace fennow::engine {

// Counts the calling thread as a batch worker of `workers` and binds them to it (as UsingWorkers);
// none: nothing is counted and the thread's engine calls split no work.
class BatchWorkerSlot {
 public:
  explicit BatchWorkerSlot(const Workers* workers) noexcept;
  ~BatchWorkerSlot();
  BatchWorkerSlot(const BatchWorkerSlot&) = delete;
  BatchWorkerSlot& operator=(const BatchWorkerSlot&) = delete;

 private:
  SplitPool* pool_;
  SplitPool* previous_;
};

}  // namespace fennow::engine
