#include <stdexcept>

#include "batch/batch.hpp"

namespace fennow::batch {

std::optional<json::CommandOutcome> JobControl::begin_batch(const CancelFlag& flag) {
  auto lock = current_.lock();
  if (!lock) return json::rejection(std::string(kStateUnavailable));
  if ((*lock)->has_value()) return json::rejection(make_error(ErrorCode::Busy, std::string(kBusyMessage)));
  **lock = flag;
  return std::nullopt;
}

void JobControl::end_batch(const CancelFlag& flag) noexcept {
  auto lock = current_.lock();
  if (lock && (*lock)->has_value() && (**lock)->same_as(flag)) (*lock)->reset();
}

bool JobControl::request_cancel() noexcept {
  auto lock = current_.lock();
  if (!lock || !(*lock)->has_value()) return false;
  (**lock)->raise();
  return true;
}

void JobControl::make_unusable_for_testing() {
  try {
    // Held only so that the throw below ends its holder: that is what marks the lock unusable.
    auto lock = current_.lock();  // NOLINT(clang-analyzer-deadcode.DeadStores)
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
    // The lock is now marked unusable.
  }
}

bool cancel_processing(JobControl& control) noexcept { return control.request_cancel(); }

}  // namespace fennow::batch
