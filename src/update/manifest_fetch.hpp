#pragma once
// The blocking body of the update check: GET "latest.json" from the downloads area, read it as it
// streams in, and validate it.

#include "manifest.hpp"

namespace fennow::update {

// The validated manifest, or the check's failure text as the error message.
[[nodiscard]] Result<UpdateManifest> fetch_update_manifest(const UpdaterSettings& settings);

}  // namespace fennow::update
