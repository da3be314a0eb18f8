#pragma once
// Heap behaviour for a batch. Every image allocates and frees pixel buffers of tens of megabytes;
// glibc hands such blocks back to the system at once and the next image faults every page in
// again, which under four workers costs more than the decoding. While a batch runs (any of them, if
// several overlap) freed blocks stay in the heap for the next image; when the last one ends the
// allocator's thresholds return to glibc's defaults and the free memory goes back to the system.

namespace fennow::batch {

class BatchMemory {
 public:
  BatchMemory() noexcept;
  BatchMemory(const BatchMemory&) = delete;
  BatchMemory& operator=(const BatchMemory&) = delete;
  ~BatchMemory();
};

}  // namespace fennow::batch
