/*
 * Clears the shared stop flag, so transfers started afterwards are not treated as stopped.
 */
#include "testing/transfer_hooks.hpp"

#include "transfers.hpp"

namespace fennow::update::testing {

void allow_transfers() noexcept { transfers().stopped.store(false); }

}  // namespace fennow::update::testing
