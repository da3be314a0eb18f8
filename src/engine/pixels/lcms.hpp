#pragma once
// Little CMS handles for the colour step and the decoders' CMYK pass: one RAII wrapper per handle,
// and the two ways in (a profile from bytes, a transform to the built-in sRGB).

#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <span>

#include "platform/handles.hpp"

namespace fennow::engine {

using Profile = platform::Handle<void, cmsCloseProfile>;
using Transform = platform::Handle<void, cmsDeleteTransform>;

// The embedded profile, or null when lcms cannot read it (lcms' own error log stays silent).
[[nodiscard]] Profile open_profile(std::span<const std::uint8_t> icc);

// A transform from `profile` to the built-in sRGB; the sRGB profile goes as soon as it exists.
[[nodiscard]] Transform transform_to_srgb(const Profile& profile, cmsUInt32Number input, cmsUInt32Number output,
                                          cmsUInt32Number flags);

}  // namespace fennow::engine
