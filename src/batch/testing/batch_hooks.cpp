/*
 * Sets the shared hook that every later batch command runs just before its batch registers.
 */
#include "testing/batch_hooks.hpp"

#include <utility>

#include "registration_hold.hpp"

namespace fennow::batch::testing {

void hold_before_registration(std::function<void()> hold) { before_batch_registers() = std::move(hold); }

}  // namespace fennow::batch::testing
