// Placeholder until this step is built.
#include "engine/engine.hpp"

namespace fennow::engine {
FormatProbe probe_format(const std::filesystem::path&) { return {}; }
}  // namespace fennow::engine
