#pragma once
// What the updater's tests do that the program never does.

namespace fennow::update::testing {

// Undoes stop_transfers() (update.hpp): later transfers run again.
void allow_transfers() noexcept;

}  // namespace fennow::update::testing
