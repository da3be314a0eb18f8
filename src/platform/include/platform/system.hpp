#pragma once
// Facts about the machine the process runs on.

namespace fennow::platform {

// Logical processors this process may run on (its affinity mask); 0 when that cannot be told.
[[nodiscard]] unsigned usable_processor_count() noexcept;

}  // namespace fennow::platform
