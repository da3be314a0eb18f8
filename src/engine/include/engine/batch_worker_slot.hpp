#pragma once
// Cores a batch's workers leave idle are lent to the encoders that can split their work. A batch
// worker holds a BatchWorkerSlot for as long as it takes items; an encode outside any batch (a
// preview) may use every core.

namespace fennow::engine {

class BatchWorkerSlot {
 public:
  BatchWorkerSlot() noexcept;
  ~BatchWorkerSlot();
  BatchWorkerSlot(const BatchWorkerSlot&) = delete;
  BatchWorkerSlot& operator=(const BatchWorkerSlot&) = delete;
};

}  // namespace fennow::engine
