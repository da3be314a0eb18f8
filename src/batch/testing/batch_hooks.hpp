#pragma once
// What the tests do to the batch commands that the program never does.

#include <functional>

namespace fennow::batch::testing {

// Every later process_images runs `hold` once its arguments are read, just before its batch
// registers; an empty function ends that. Set while no batch command runs.
void hold_before_registration(std::function<void()> hold);

}  // namespace fennow::batch::testing
