#include <initializer_list>

#include "exif/exif.hpp"
#include "exif/tiff_structure.hpp"

namespace fennow::engine {
namespace {

// The largest block that fits one JPEG APP1 segment with its 2-byte length and the 6-byte prefix.
constexpr std::size_t kMaxRebuiltBytes = 65527;

void keep_except(const tiff::Ifd& from, tiff::Ifd& to, std::initializer_list<std::uint16_t> left_out) {
  for (const auto& field : from.fields) {
    bool kept = true;
    for (const auto tag : left_out) kept = kept && field.tag != tag;
    if (kept) to.fields.push_back(field);
  }
}

}  // namespace

std::optional<std::uint16_t> read_orientation(std::span<const std::uint8_t> block) {
  const auto value = tiff::find_ifd0_integer(tiff::without_exif_prefix(block), tiff::tag::kOrientation);
  if (!value || *value < 1 || *value > 8) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::vector<std::uint8_t>> rebuild_exif(MetadataPolicy policy, std::span<const std::uint8_t> block) {
  if (policy == MetadataPolicy::StripAll) return std::nullopt;
  try {
    const auto source = tiff::parse_strict(tiff::without_exif_prefix(block));
    if (!source) return std::nullopt;

    // The pixels were turned upright while decoding; the thumbnail (IFD1) and the size tags are not carried.
    tiff::Ifd ifd0;
    ifd0.fields.push_back(tiff::Field{tiff::tag::kOrientation, tiff::type::kShort, 1, tiff::short_one_bytes(source->order)});
    keep_except(source->ifd0, ifd0, {tiff::tag::kImageWidth, tiff::tag::kImageLength, tiff::tag::kOrientation});
    tiff::Ifd exif;
    keep_except(source->exif, exif, {tiff::tag::kPixelXDimension, tiff::tag::kPixelYDimension});
    const tiff::Ifd no_gps;
    const tiff::Ifd& gps = policy == MetadataPolicy::StripGps ? no_gps : source->gps;
    return tiff::write(source->order, ifd0, exif, gps, source->interop, kMaxRebuiltBytes);
  } catch (...) {  // only allocation can fail here
    return std::nullopt;
  }
}

}  // namespace fennow::engine
