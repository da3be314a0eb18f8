#pragma once
// What the batch module itself reaches inside a JobControl.

#include "batch/batch.hpp"

namespace fennow::batch {

struct JobControlAccess {
  // The program is ending: refuses every later batch and raises the running one's flag, under one
  // lock, so a batch either registered before and is stopped, or is refused.
  static void close(JobControl& control) noexcept;
  // The registration and its lock, which a holder that fails marks unusable for good.
  [[nodiscard]] static auto& registration(JobControl& control) noexcept { return control.registration_; }
};

}  // namespace fennow::batch
