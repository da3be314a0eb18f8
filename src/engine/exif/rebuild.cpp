#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "exif/exif.hpp"
#include "exif/maker_note.hpp"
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

// IFD0's Make up to its first NUL, or empty.
std::string_view make_of(const tiff::Ifd& ifd0) noexcept {
  const tiff::Field* make = tiff::find_field(ifd0, tiff::tag::kMake);
  if (make == nullptr || make->type != 2) return {};
  const auto text = make->value;
  const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
  return {reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(end - text.begin())};
}

// The offset of the out-of-line maker note among the fields parsed from `block` (which they view).
std::optional<std::size_t> maker_note_offset(std::span<const std::uint8_t> block, const tiff::Ifd& exif) {
  const tiff::Field* note = tiff::find_field(exif, tiff::tag::kMakerNote);
  if (note == nullptr || note->value.size() <= 4) return std::nullopt;
  return static_cast<std::size_t>(note->value.data() - block.data());
}

// Most maker notes count their offsets from the TIFF header, so the note is written where it was; when
// that is impossible (no room before it, or past what one APP1 segment holds) it moves, and the offsets of
// the layouts known to count from the header move with it. Other layouts are self-contained.
std::optional<std::vector<std::uint8_t>> write_keeping_maker_note(const tiff::Structure& source,
                                                                  std::span<const std::uint8_t> block,
                                                                  const tiff::Ifd& ifd0, const tiff::Ifd& exif,
                                                                  const tiff::Ifd& gps) {
  const auto from = maker_note_offset(block, exif);
  if (!from) return tiff::write(source.order, ifd0, exif, gps, source.interop, kMaxRebuiltBytes);
  if (auto in_place = tiff::write(source.order, ifd0, exif, gps, source.interop, kMaxRebuiltBytes,
                                  tiff::PinnedValue{tiff::tag::kMakerNote, *from})) {
    return in_place;
  }

  auto moved = tiff::write(source.order, ifd0, exif, gps, source.interop, kMaxRebuiltBytes);
  if (!moved) return moved;
  const auto note = tiff::find_field(exif, tiff::tag::kMakerNote)->value;
  const auto ifd_start = tiff::header_relative_maker_note_ifd(note, make_of(source.ifd0));
  if (!ifd_start) return moved;
  const auto written = tiff::parse_strict(*moved);
  if (!written) return moved;
  const auto to = maker_note_offset(*moved, written->exif);
  if (!to) return moved;
  (void)tiff::move_maker_note_offsets(std::span<std::uint8_t>(*moved).subspan(*to, note.size()), source.order,
                                      *ifd_start, static_cast<std::uint32_t>(*from), static_cast<std::uint32_t>(*to));
  return moved;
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
    const auto tiff_block = tiff::without_exif_prefix(block);
    const auto source = tiff::parse_strict(tiff_block);
    if (!source) return std::nullopt;

    // The pixels were turned upright while decoding; the thumbnail (IFD1) and the size tags are not carried.
    tiff::Ifd ifd0;
    ifd0.fields.push_back(
        tiff::Field{tiff::tag::kOrientation, tiff::type::kShort, 1, tiff::short_one_bytes(source->order)});
    keep_except(source->ifd0, ifd0, {tiff::tag::kImageWidth, tiff::tag::kImageLength, tiff::tag::kOrientation});
    tiff::Ifd exif;
    keep_except(source->exif, exif, {tiff::tag::kPixelXDimension, tiff::tag::kPixelYDimension});
    const tiff::Ifd no_gps;
    const tiff::Ifd& gps = policy == MetadataPolicy::StripGps ? no_gps : source->gps;
    return write_keeping_maker_note(*source, tiff_block, ifd0, exif, gps);
  } catch (...) {  // only allocation can fail here
    return std::nullopt;
  }
}

}  // namespace fennow::engine
