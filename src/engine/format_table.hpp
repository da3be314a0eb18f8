#pragma once
// What the engine knows of each input format, one row each: how files name it, how its first bytes
// show it, whether its EXIF block is kept, what the page calls it and what "original" output writes
// it as. Decoding binds its decoders and animation checks to the same rows (decode/codecs.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/options.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

struct SignaturePattern {
  std::string_view bytes;  // bytes in [wildcard_from, wildcard_to) match anything
  std::size_t wildcard_from = 0, wildcard_to = 0;
};

struct FormatFacts {
  InputFormat format;
  std::string_view wire_name;                    // in the page's messages
  std::span<const std::string_view> extensions;  // lower case, without the dot
  std::span<const SignaturePattern> signatures;  // none: known by its extension alone
  bool keeps_exif;                               // the EXIF block its decoder finds goes to the output
  EncodeFormat original_encoder;                 // what "original" output writes
};

[[nodiscard]] const FormatFacts& facts_of(InputFormat format) noexcept;

// The decoded format whose signature starts `head`, if any.
[[nodiscard]] std::optional<InputFormat> signature_format(std::span<const std::uint8_t> head) noexcept;
[[nodiscard]] bool has_signature(InputFormat format, std::span<const std::uint8_t> head) noexcept;
// Whether `head` starts like a format the engine knows but does not decode.
[[nodiscard]] bool has_undecoded_signature(std::span<const std::uint8_t> head) noexcept;

// The encoder an output of `requested` uses for a picture read from `input`.
[[nodiscard]] EncodeFormat encoder_for(OutputFormat requested, InputFormat input) noexcept;

}  // namespace fennow::engine
