#include "exif/maker_note.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace fennow::engine::tiff {
namespace {

constexpr std::size_t kEntryBytes = 12;

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) noexcept {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool make_is(std::string_view make, std::string_view prefix) noexcept {
  return make.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), make.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// Notes that open with a signature and an IFD counting from the TIFF header.
struct SignedLayout {
  std::string_view signature;
  std::size_t ifd_start;
};
constexpr std::array<SignedLayout, 8> kSignedLayouts{{
    {std::string_view("Panasonic\0\0\0", 12), 12},
    {std::string_view("SONY DSC \0\0\0", 12), 12},
    {std::string_view("SONY CAM \0\0\0", 12), 12},
    {std::string_view("Nikon\0\x01\0", 8), 8},
    {std::string_view("OLYMP\0\x01\0", 8), 8},
    {std::string_view("OLYMP\0\x02\0", 8), 8},
    {std::string_view("QVC\0\0\0", 6), 6},
    {std::string_view("DCI\0\0\0", 6), 6},
}};

// Makes whose notes are a bare IFD counting from the TIFF header (their other layouts are signed).
constexpr std::array<std::string_view, 6> kBareIfdMakes{"Canon", "CASIO", "Minolta", "KONICA MINOLTA", "NIKON", "SONY"};

}  // namespace

std::optional<std::size_t> header_relative_maker_note_ifd(std::span<const std::uint8_t> note,
                                                          std::string_view make) noexcept {
  for (const auto& layout : kSignedLayouts) {
    if (starts_with(note, layout.signature)) return layout.ifd_start;
  }
  // A bare IFD opens with a small entry count, so one of its first two bytes is zero; a note that opens
  // with a signature (a name, a TIFF header) is another layout, whatever the Make.
  if (note.size() < 2 || (note[0] != 0 && note[1] != 0)) return std::nullopt;
  for (const auto bare : kBareIfdMakes) {
    if (make_is(make, bare)) return 0;
  }
  return std::nullopt;
}

bool move_maker_note_offsets(std::span<std::uint8_t> note, ByteOrder order, std::size_t ifd_start, std::uint32_t from,
                             std::uint32_t to) noexcept {
  const std::uint64_t size = note.size();
  if (ifd_start > size || size - ifd_start < 2) return false;
  const std::uint64_t count = load_u16(note, ifd_start, order);
  const std::uint64_t table = ifd_start + 2;
  if (count == 0 || count * kEntryBytes > size - table) return false;
  const auto inside = [&](std::uint64_t offset, std::uint64_t length) {
    return offset >= from && offset - from <= size && length <= size - (offset - from);
  };

  // Check everything first: a note that does not hold together is not the layout it seemed to be.
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::size_t entry = static_cast<std::size_t>(table + index * kEntryBytes);
    const std::uint64_t unit = type_size(load_u16(note, entry + 2, order));
    if (unit == 0) return false;
    const std::uint64_t length = unit * load_u32(note, entry + 4, order);
    if (length > 4 && !inside(load_u32(note, entry + 8, order), length)) return false;
  }

  const auto moved = [&](std::uint32_t offset) { return offset - from + to; };
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::size_t entry = static_cast<std::size_t>(table + index * kEntryBytes);
    const std::uint64_t length =
        type_size(load_u16(note, entry + 2, order)) * std::uint64_t{load_u32(note, entry + 4, order)};
    if (length > 4) store_u32(note, entry + 8, moved(load_u32(note, entry + 8, order)), order);
  }
  const std::size_t next = static_cast<std::size_t>(table + count * kEntryBytes);
  if (size - next >= 4) {
    const std::uint32_t next_offset = load_u32(note, next, order);
    if (next_offset != 0 && inside(next_offset, 2)) store_u32(note, next, moved(next_offset), order);
  }
  // Some makers end the note with a TIFF byte-order mark and the note's own offset, which readers use to
  // notice a moved note; it must name the new place.
  if (size >= table + count * kEntryBytes + 8) {
    const auto footer = note.subspan(static_cast<std::size_t>(size - 8));
    const bool little = starts_with(footer, std::string_view("II\x2A\0", 4));
    const bool big = starts_with(footer, std::string_view("MM\0\x2A", 4));
    const ByteOrder footer_order = little ? ByteOrder::Little : ByteOrder::Big;
    if ((little || big) && load_u32(footer, 4, footer_order) == from) store_u32(footer, 4, to, footer_order);
  }
  return true;
}

}  // namespace fennow::engine::tiff
