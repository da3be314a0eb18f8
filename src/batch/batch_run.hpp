#pragma once
// One batch on up to four worker threads, the calling thread the first of them: items taken one at a
// time by an atomic index, progress reported through a callback, results returned in input order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch.hpp"
#include "batch/forms.hpp"
#include "batch/item_result.hpp"

namespace fennow::batch {

inline constexpr unsigned kMaxWorkers = 4;

// Called from the workers: no result announces an item's start, a result its end.
using ProgressFn = std::function<void(std::uint64_t index, const std::optional<ItemResult>& result)>;

// min(processors, 4), or 2 when the count is unknown (0); never more than the items, at least 1.
[[nodiscard]] unsigned worker_count(unsigned processors, std::size_t items) noexcept;

// Fails as a whole only when a worker ends abnormally or cannot be started (the message says which).
// The engine splits the items' work on `engine_workers`; none: each item's on its worker alone.
[[nodiscard]] Result<std::vector<ItemResult>> process_batch(const std::vector<QueueItem>& items,
                                                            const ProcessOptions& options, const OutputSettings& output,
                                                            const CancelFlag& cancel, const ProgressFn& on_progress,
                                                            const BatchServices& services,
                                                            const engine::Workers* engine_workers);

}  // namespace fennow::batch
