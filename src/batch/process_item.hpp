#pragma once
// One queue item to one result: engine, planning, the ".part" write, the modified time, and every
// failure turned into a result.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "batch/batch.hpp"
#include "batch/forms.hpp"
#include "batch/item_result.hpp"
#include "output_plan.hpp"

namespace fennow::batch {

inline constexpr std::string_view kReservationUnavailable = "Output reservation state is unavailable";

// What every result of one item shares.
struct ItemContext {
  std::string inputPath;  // as text
  std::uint64_t inputBytes = 0;
  std::chrono::steady_clock::time_point start;
};

[[nodiscard]] std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) noexcept;

// The code to report: io_error and processing_error refined by the OS error number they carry
// (access, a file in use, a full disk or quota, memory); every other code as it is.
[[nodiscard]] ErrorCode refine_error_code(const AppError& error);

// The error's refined code and its message.
[[nodiscard]] ItemResult make_failed_result(const ItemContext& context, AppError error);
// outputPath and durationMs are left for the caller.
[[nodiscard]] ItemResult make_skipped_result(std::string input_path, std::uint64_t input_bytes);

[[nodiscard]] ItemResult process_queue_item(const QueueItem& item, const ProcessOptions& options,
                                            const OutputSettings& output, SharedReservations& reserved,
                                            const CancelFlag& cancel, const BatchServices& services);

}  // namespace fennow::batch
