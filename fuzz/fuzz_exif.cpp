// Arbitrary bytes as an EXIF block (first byte even) or as an encoded file (first byte odd). Nothing may
// crash, and the results must hold: a rebuilt block says upright and rebuilds to itself, a maker note keeps
// its length (and its bytes where it kept its place), embedding twice is embedding once, and a clean file
// grows by exactly the announced overhead.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "exif/exif.hpp"
#include "exif/tiff_structure.hpp"

namespace {

using fennow::engine::EncodeFormat;
using fennow::engine::MetadataPolicy;
using Bytes = std::vector<std::uint8_t>;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// The smallest files each editor accepts: SOI, DQT, SOS, EOI; signature, IHDR, IEND; RIFF with one VP8 key frame.
const Bytes kJpeg{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x00, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34, 0xFF, 0xD9};
const Bytes kPng{0x89, 'P',  'N',  'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,   0,   0,   13,   'I',  'H',  'D',
                 'R',  0,    0,    0,   1,    0,    0,    0,    1,   8,   2,   0,    0,    0,    0x90,
                 0x77, 0x53, 0xDE, 0,   0,    0,    0,    'I',  'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
const Bytes kWebp{'R', 'I', 'F', 'F', 22, 0,    0,    0,    'W',  'E',  'B',  'P',  'V',  'P',  '8',
                  ' ', 10,  0,   0,   0,  0x10, 0x00, 0x00, 0x9D, 0x01, 0x2A, 0x01, 0x00, 0x01, 0x00};

// The maker note's bytes and offset in a block, if it parses and has one out of line.
std::optional<std::pair<std::span<const std::uint8_t>, std::size_t>> maker_note(std::span<const std::uint8_t> block) {
  const auto tiff_block = fennow::engine::tiff::without_exif_prefix(block);
  const auto parsed = fennow::engine::tiff::parse_strict(tiff_block);
  if (!parsed) return std::nullopt;
  const auto* note = fennow::engine::tiff::find_field(parsed->exif, fennow::engine::tiff::tag::kMakerNote);
  if (note == nullptr || note->value.size() <= 4) return std::nullopt;
  return std::pair{note->value, static_cast<std::size_t>(note->value.data() - tiff_block.data())};
}

void check_block(std::span<const std::uint8_t> block) {
  (void)fennow::engine::read_orientation(block);
  for (const auto policy : {MetadataPolicy::KeepAll, MetadataPolicy::StripGps}) {
    const auto rebuilt = fennow::engine::rebuild_exif(policy, block);
    if (!rebuilt) continue;
    require(rebuilt->size() <= 65527);
    require(fennow::engine::read_orientation(*rebuilt) == 1);
    require(fennow::engine::rebuild_exif(policy, *rebuilt) == rebuilt);
    if (const auto before = maker_note(block)) {
      const auto after = maker_note(*rebuilt);
      require(after && after->first.size() == before->first.size());
      if (after->second == before->second)
        require(std::equal(after->first.begin(), after->first.end(), before->first.begin()));
    }
  }
  const std::array<std::pair<const Bytes*, EncodeFormat>, 3> files{
      {{&kJpeg, EncodeFormat::Jpeg}, {&kPng, EncodeFormat::Png}, {&kWebp, EncodeFormat::Webp}}};
  for (const auto& [file, format] : files) {
    const Bytes out = fennow::engine::embed_exif(*file, block);
    require(out.size() - file->size() == fennow::engine::exif_embedding_overhead(format, block));
  }
}

void check_file(std::span<const std::uint8_t> bytes) {
  static const Bytes block = [] {
    const Bytes source{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    return fennow::engine::rebuild_exif(MetadataPolicy::KeepAll, source).value_or(Bytes{});
  }();
  require(!block.empty());
  const Bytes file(bytes.begin(), bytes.end());
  const Bytes once = fennow::engine::embed_exif(file, block);
  if (once != file) require(fennow::engine::embed_exif(once, block) == once);
  (void)fennow::engine::rebuild_exif(MetadataPolicy::KeepAll, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1U) == 0) {
    check_block(rest);
  } else {
    check_file(rest);
  }
  return 0;
}
