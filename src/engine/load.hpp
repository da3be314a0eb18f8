#pragma once
// load_image's parts, for the pipeline, the fuzz target and tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "decode/decoders.hpp"
#include "decode/probe.hpp"
#include "engine/formats.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

// Asked with the picture's size as its header states it (before orientation) and the detected
// format, before decoding; an error is the load's answer.
using SizeCheck = std::function<Status(std::uint32_t width, std::uint32_t height, InputFormat format)>;

// How a file is read. A file is read whole into memory up to the decoders' allocation limit; a larger
// one (a small picture may come with much else: a huge chunk, trailing data) is streamed into its
// decoder, which limits only the picture's own size.
struct ReadSettings {
  std::uint64_t largest_file_read_whole = kMaxAllocationBytes;
  DecodeLimits limits;  // handed to the decoder
  // Called before each read of a streamed file with its offset (tests shrink or break the file there).
  std::function<void(std::uint64_t offset)> before_streamed_read;
};

// What load_image does once the file is in memory; `path` only supplies the extension (and the
// path check of the HEIC decoder).
[[nodiscard]] Result<DecodedImage> load_image_from_memory(std::span<const std::uint8_t> file,
                                                          const std::filesystem::path& path,
                                                          const SizeCheck& check = {}, const DecodeLimits& limits = {});

// What load_image does with a file streamed into its decoder: `source` holds `size` bytes when the
// load starts, and a read that comes up short (the file shrank or failed) ends the data there.
[[nodiscard]] Result<DecodedImage> load_image_streamed(ByteSource& source, std::uint64_t size,
                                                       const std::filesystem::path& path, const SizeCheck& check = {},
                                                       const DecodeLimits& limits = {});

// load_image with the check above.
[[nodiscard]] Result<DecodedImage> load_image_checked(const std::filesystem::path& path, const SizeCheck& check,
                                                      const ReadSettings& settings = {});

}  // namespace fennow::engine
