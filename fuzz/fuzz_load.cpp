// Arbitrary bytes through probing and loading, as load_image sees a file once it is in memory. The
// last byte picks the file's extension, so the extension fallbacks are reached too. A result is a
// picture that keeps its invariant, or one of the documented codes; never a crash. The same bytes
// streamed into the decoders, as a file too big to read whole is, give the same answer; a WebP only
// an answer of the same kind when streamed, as its decoder is then handed a copy of the chunks it
// reads, and in memory libwebp reads on past a chunk whose stated size is too short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decode/probe.hpp"
#include "decoder_contract.hpp"
#include "load.hpp"

namespace {

// HEIC is left to libheif's own fuzzing: it never passes through these decoders.
constexpr const char* kNames[] = {"in.jpg", "in.png", "in.webp", "in.gif", "in.bmp", "in.tif", "in", "in.txt"};

bool documented(fennow::ErrorCode code) {
  return code == fennow::ErrorCode::UnsupportedFormat || code == fennow::ErrorCode::AnimatedImage ||
         code == fennow::ErrorCode::DecodeFailed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fennow::engine;
  const char* name = kNames[size == 0 ? 0 : data[size - 1] % (sizeof kNames / sizeof kNames[0])];
  const std::span<const std::uint8_t> bytes(data, size);

  MemorySource source(bytes);
  const FormatProbe probe = probe_source(source, extension_kind(name));
  const auto loaded = load_image_from_memory(bytes, name, {}, kFuzzLimits);
  if (loaded) {
    const RasterImage& image = loaded->image;
    const auto expected = checked_sample_count(image.width, image.height, image.layout);
    if (!expected || image.sample_count() != *expected) std::abort();
    if (!probe.format || probe.animated || loaded->format != *probe.format) std::abort();
  } else if (!documented(loaded.error().code)) {
    std::abort();
  }

  MemorySource streamed_source(bytes);
  const auto streamed = load_image_streamed(streamed_source, size, name, {}, kFuzzLimits);
  if (match_signature(bytes) == Signature::Webp) {
    if (!streamed.ok() && !documented(streamed.error().code)) std::abort();
    return 0;
  }
  if (streamed.ok() != loaded.ok()) std::abort();
  if (loaded && (streamed->image.layout != loaded->image.layout || streamed->image.width != loaded->image.width ||
                 streamed->image.height != loaded->image.height || streamed->image.samples != loaded->image.samples ||
                 streamed->exif != loaded->exif || streamed->format != loaded->format)) {
    std::abort();
  }
  if (!loaded && streamed.error().code != loaded.error().code) std::abort();
  return 0;
}
