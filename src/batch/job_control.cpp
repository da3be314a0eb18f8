/*
 * Tracks at most one running batch per JobControl by its cancel flag, under the Guarded
 * registration lock. begin_batch refuses when that lock is unusable, when a batch is already
 * registered, or once closed. The busy refusal is checked before the closed one.
 */
#include "batch/batch.hpp"
#include "job_control_access.hpp"
#include "json/task.hpp"
#include "runtime_state.hpp"

namespace fennow::batch {

std::optional<json::CommandOutcome> JobControl::begin_batch(const CancelFlag& flag) {
  auto lock = registration_.lock();
  if (!lock) return json::rejection(std::string(kStateUnavailable));
  if ((*lock)->current) return json::rejection(make_error(ErrorCode::Busy, std::string(kBusyMessage)));
  if ((*lock)->closed) return json::rejection(json::task_failure("Batch", kProgramEnding));
  (*lock)->current = flag;
  return std::nullopt;
}

void JobControl::end_batch(const CancelFlag& flag) noexcept {
  auto lock = registration_.lock();
  // The same_as test keeps a caller whose flag is not the registered one from clearing the running
  // batch's entry.
  if (lock && (*lock)->current && (*lock)->current->same_as(flag)) (*lock)->current.reset();
}

bool JobControl::request_cancel() noexcept {
  auto lock = registration_.lock();
  if (!lock || !(*lock)->current) return false;
  (*lock)->current->raise();
  return true;
}

void JobControlAccess::close(JobControl& control) noexcept {
  auto lock = control.registration_.lock();
  if (!lock) return;
  (*lock)->closed = true;
  if ((*lock)->current) (*lock)->current->raise();
}

bool cancel_processing(JobControl& control) noexcept { return control.request_cancel(); }

}  // namespace fennow::batch
