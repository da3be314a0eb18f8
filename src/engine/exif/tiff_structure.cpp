/*
 * Reads a TIFF-form EXIF block and builds a new one. parse_strict checks the header, IFD0, the
 * Exif, GPS and Interop IFDs it points to, and IFD1, and fails on any value that lies outside the
 * block. The parsed Fields view the source bytes, so the block must outlive the Structure.
 * find_ifd0_integer reads leniently, only as far as it needs. write lays out IFD0, Exif, GPS and
 * Interop in a first pass, fills the bytes in a second, and can pin one Exif value at a fixed
 * offset.
 */
#include "exif/tiff_structure.hpp"
#include "exif/exif.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <limits>
#include <memory>

namespace fennow::engine::tiff {
namespace {

// The header is the byte-order mark, the number 42 and the 4-byte offset of IFD0.
constexpr std::uint64_t kHeaderBytes = 8;
// An entry is tag (2), type (2), count (4), then the value itself or an offset to it (4).
constexpr std::uint64_t kEntryBytes = 12;

// Byte-order-aware reads; every caller has checked the range with 64-bit arithmetic first.
class Bytes {
 public:
  Bytes(std::span<const std::uint8_t> data, ByteOrder order) : data_(data), order_(order) {}

  [[nodiscard]] std::uint64_t size() const noexcept { return data_.size(); }
  [[nodiscard]] bool holds(std::uint64_t offset, std::uint64_t length) const noexcept {
    // Checking the offset first keeps the subtraction from wrapping: with size 10, offset 8 and
    // length 4, the test is 4 <= 2, which fails.
    return offset <= size() && length <= size() - offset;
  }
  [[nodiscard]] std::uint16_t u16(std::uint64_t offset) const noexcept {
    return load_u16(data_, static_cast<std::size_t>(offset), order_);
  }
  [[nodiscard]] std::uint32_t u32(std::uint64_t offset) const noexcept {
    return load_u32(data_, static_cast<std::size_t>(offset), order_);
  }
  [[nodiscard]] std::span<const std::uint8_t> view(std::uint64_t offset, std::uint64_t length) const noexcept {
    return data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }

 private:
  std::span<const std::uint8_t> data_;
  ByteOrder order_;
};

struct Header {
  ByteOrder order;
  std::uint32_t ifd0_offset;
};

// IFD0's offset is not checked here; parse_ifd or the lenient reader checks it against the block.
std::optional<Header> read_header(std::span<const std::uint8_t> block) noexcept {
  if (block.size() < kHeaderBytes) return std::nullopt;
  ByteOrder order;
  if (block[0] == 'I' && block[1] == 'I') {
    order = ByteOrder::Little;
  } else if (block[0] == 'M' && block[1] == 'M') {
    order = ByteOrder::Big;
  } else {
    return std::nullopt;
  }
  const Bytes bytes(block, order);
  if (bytes.u16(2) != 42) return std::nullopt;
  return Header{order, bytes.u32(4)};
}

struct ParsedIfd {
  Ifd ifd;
  std::uint32_t next_offset = 0;
};

// One IFD, strictly: the entry table, the next-IFD offset and every value must lie inside the block.
std::optional<ParsedIfd> parse_ifd(const Bytes& bytes, std::uint64_t offset) {
  // Up to 65535 entries of 12 bytes plus the next offset stay far below 64-bit overflow. Three
  // entries at offset 8 need the block to reach 8 + 2 + 36 + 4 = 50.
  if (!bytes.holds(offset, 2)) return std::nullopt;
  const std::uint64_t count = bytes.u16(offset);
  const std::uint64_t table = offset + 2;
  if (!bytes.holds(table, count * kEntryBytes + 4)) return std::nullopt;

  ParsedIfd parsed;
  parsed.ifd.fields.reserve(static_cast<std::size_t>(count));
  // There is one bit for every possible tag. The 8 KiB table lives on the heap, not the stack.
  auto seen = std::make_unique<std::bitset<65536>>();
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::uint64_t entry = table + index * kEntryBytes;
    Field field;
    field.tag = bytes.u16(entry);
    field.type = bytes.u16(entry + 2);
    field.count = bytes.u32(entry + 4);
    const std::uint64_t unit = type_size(field.type);
    const std::uint64_t length = unit * field.count;  // at most 8 × (2^32 − 1): no overflow in 64 bits
    if (unit == 0) {
      // An unknown type keeps its raw 4 slot bytes, so the block still parses. collect later
      // refuses the field, so such a block cannot be rewritten.
      field.value = bytes.view(entry + 8, 4);
    } else if (length <= 4) {
      // An inline value is only its own bytes, for example 2 for one SHORT, not the whole 4-byte
      // slot.
      field.value = bytes.view(entry + 8, length);
    } else {
      // Out-of-line offsets count from the TIFF header, the start of `block`.
      const std::uint64_t value_offset = bytes.u32(entry + 8);
      if (!bytes.holds(value_offset, length)) return std::nullopt;
      field.value = bytes.view(value_offset, length);
    }
    // A sorted IFD never repeats a tag; the first one wins.
    if (seen->test(field.tag)) continue;
    seen->set(field.tag);
    parsed.ifd.fields.push_back(field);
  }
  // This is inside the block because the check on the table also covered these 4 bytes.
  parsed.next_offset = bytes.u32(table + count * kEntryBytes);
  return parsed;
}

// The offset a pointer tag holds: one LONG (or IFD-typed) value. Nothing when it is malformed.
std::optional<std::uint32_t> pointer_value(const Field& field, ByteOrder order) noexcept {
  // A pointer stored as SHORT or with several values is refused, which makes parse_strict fail
  // rather than guess.
  if ((field.type != type::kLong && field.type != type::kIfd) || field.count != 1 || field.value.size() != 4) {
    return std::nullopt;
  }
  return Bytes(field.value, order).u32(0);
}

// Parses the sub-IFD that `pointer_tag` of `parent` points at, if the tag is there. False on a fault.
bool parse_linked(const Bytes& bytes, ByteOrder order, const Ifd& parent, std::uint16_t pointer_tag, Ifd& out) {
  const Field* pointer = find_field(parent, pointer_tag);
  // An absent pointer is not a fault, and `out` keeps whatever it held. The sub-IFD's own next
  // offset is not followed.
  if (pointer == nullptr) return true;
  const auto offset = pointer_value(*pointer, order);
  if (!offset) return false;
  auto parsed = parse_ifd(bytes, *offset);
  if (!parsed) return false;
  out = std::move(parsed->ifd);
  return true;
}

// These have static storage, so the spans that short_one_bytes returns stay valid after the call.
constexpr std::array<std::uint8_t, 2> kShortOneLittle{1, 0};
constexpr std::array<std::uint8_t, 2> kShortOneBig{0, 1};

// These values are offsets or lengths into the old layout and mean nothing in a new one. collect
// drops them. write re-creates only the Exif, GPS and Interop pointers, so strips, tiles and the
// thumbnail are not carried over.
bool is_derived_tag(std::uint16_t value) noexcept {
  switch (value) {
    case tag::kStripOffsets:
    case tag::kStripByteCounts:
    case tag::kTileOffsets:
    case tag::kTileByteCounts:
    case tag::kJpegInterchangeFormat:
    case tag::kJpegInterchangeFormatLength:
    case tag::kExifIfdPointer:
    case tag::kGpsIfdPointer:
    case tag::kInteroperabilityIfdPointer: return true;
    default: return false;
  }
}

// One entry as it will be written: a kept field, or a pointer to another IFD of the new block.
struct OutEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::span<const std::uint8_t> value;
  // Set only for pointer entries; pass 2 writes the offset of that IFD in their slot.
  int points_to = -1;  // index of the IFD this pointer entry refers to, or -1
  // For an out-of-line value, this is where pass 1 placed it, or the pinned offset.
  std::uint64_t value_offset = 0;
};

struct OutIfd {
  std::vector<OutEntry> entries;
  // Where pass 1 placed this IFD's entry count.
  std::uint64_t offset = 0;
};

// The kept fields of one IFD; false when one of them cannot be written.
bool collect(const Ifd& ifd, OutIfd& out) {
  for (const auto& field : ifd.fields) {
    if (is_derived_tag(field.tag)) continue;
    const std::uint64_t unit = type_size(field.type);
    // The bytes must match type × count exactly, so a field of unknown type fails here.
    if (unit == 0 || unit * field.count != field.value.size()) return false;
    out.entries.push_back(OutEntry{field.tag, field.type, field.count, field.value, -1, 0});
  }
  return true;
}

// Rounds up to an even offset: 13 becomes 14, and 14 stays 14.
std::uint64_t even(std::uint64_t offset) noexcept { return offset + (offset & 1U); }

// Writes into a vector already sized by pass 1, without checking bounds.
class Writer {
 public:
  Writer(std::vector<std::uint8_t>& out, ByteOrder order) : out_(out), order_(order) {}
  void u16(std::uint64_t at, std::uint16_t value) {
    const auto high = static_cast<std::uint8_t>(value >> 8);
    const auto low = static_cast<std::uint8_t>(value & 0xFF);
    out_[static_cast<std::size_t>(at)] = order_ == ByteOrder::Little ? low : high;
    out_[static_cast<std::size_t>(at) + 1] = order_ == ByteOrder::Little ? high : low;
  }
  void u32(std::uint64_t at, std::uint32_t value) { store_u32(out_, static_cast<std::size_t>(at), value, order_); }
  void bytes(std::uint64_t at, std::span<const std::uint8_t> value) {
    std::copy(value.begin(), value.end(), out_.begin() + static_cast<std::ptrdiff_t>(at));
  }

 private:
  std::vector<std::uint8_t>& out_;
  ByteOrder order_;
};

}  // namespace

// The caller must have made sure that at + 1 lies inside `bytes`.
std::uint16_t load_u16(std::span<const std::uint8_t> bytes, std::size_t at, ByteOrder order) noexcept {
  const auto a = bytes[at];
  const auto b = bytes[at + 1];
  return static_cast<std::uint16_t>(order == ByteOrder::Little ? a | (b << 8) : (a << 8) | b);
}

std::uint32_t load_u32(std::span<const std::uint8_t> bytes, std::size_t at, ByteOrder order) noexcept {
  const std::uint32_t first = load_u16(bytes, at, order);
  const std::uint32_t second = load_u16(bytes, at + 2, order);
  // For little-endian bytes 01 02 03 04, first is 0x0201 and second is 0x0403, which gives
  // 0x04030201.
  return order == ByteOrder::Little ? (second << 16) | first : (first << 16) | second;
}

void store_u32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value, ByteOrder order) noexcept {
  for (std::size_t index = 0; index < 4; ++index) {
    // For little-endian, byte 0 takes bits 0–7; for big-endian, byte 0 takes bits 24–31.
    const std::size_t shift = 8 * (order == ByteOrder::Little ? index : 3 - index);
    bytes[at + index] = static_cast<std::uint8_t>((value >> shift) & 0xFF);
  }
}

const Field* find_field(const Ifd& ifd, std::uint16_t wanted) noexcept {
  for (const auto& field : ifd.fields) {
    // Returns the first match. parse_ifd keeps only the first field for each tag anyway.
    if (field.tag == wanted) return &field;
  }
  return nullptr;
}

// A result of 0 marks a type that the parser keeps raw and the writer refuses.
std::size_t type_size(std::uint16_t type) noexcept {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;  // BYTE ASCII SBYTE UNDEFINED
    case 3:
    case 8: return 2;  // SHORT SSHORT
    case 4:
    case 9:
    case 11: return 4;  // LONG SLONG FLOAT
    case 5:
    case 10:
    case 12: return 8;  // RATIONAL SRATIONAL DOUBLE
    default: return 0;
  }
}

std::span<const std::uint8_t> without_exif_prefix(std::span<const std::uint8_t> block) noexcept {
  return has_exif_prefix(block) ? block.subspan(kExifPrefix.size()) : block;
}

// Any fault anywhere gives nothing; a partly read structure is never returned.
std::optional<Structure> parse_strict(std::span<const std::uint8_t> block) {
  const auto header = read_header(block);
  if (!header) return std::nullopt;
  const Bytes bytes(block, header->order);
  auto ifd0 = parse_ifd(bytes, header->ifd0_offset);
  if (!ifd0) return std::nullopt;

  Structure structure;
  structure.order = header->order;
  structure.ifd0 = std::move(ifd0->ifd);
  if (!parse_linked(bytes, header->order, structure.ifd0, tag::kExifIfdPointer, structure.exif)) return std::nullopt;
  if (!parse_linked(bytes, header->order, structure.ifd0, tag::kGpsIfdPointer, structure.gps)) return std::nullopt;
  // Interop is read after Exif because its pointer lives in the Exif IFD.
  if (!parse_linked(bytes, header->order, structure.exif, tag::kInteroperabilityIfdPointer, structure.interop)) {
    return std::nullopt;
  }
  if (ifd0->next_offset != 0) {
    // IFD1 must hold together too, even though write never emits it.
    auto ifd1 = parse_ifd(bytes, ifd0->next_offset);
    if (!ifd1) return std::nullopt;
    structure.ifd1 = std::move(ifd1->ifd);
    structure.has_ifd1 = true;
  }
  return structure;
}

// Stops at the wanted tag. Entries after it, and any values stored out of line, are never checked.
// Only the first value of an entry is read, from its inline slot.
std::optional<std::uint32_t> find_ifd0_integer(std::span<const std::uint8_t> block, std::uint16_t wanted) noexcept {
  const auto header = read_header(block);
  if (!header) return std::nullopt;
  const Bytes bytes(block, header->order);
  const std::uint64_t offset = header->ifd0_offset;
  if (!bytes.holds(offset, 2)) return std::nullopt;
  const std::uint64_t count = bytes.u16(offset);
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::uint64_t entry = offset + 2 + index * kEntryBytes;
    // A table cut off after some entries still yields any match found before the cut.
    if (!bytes.holds(entry, kEntryBytes)) return std::nullopt;  // a cut-off table: what was read is all
    if (bytes.u16(entry) != wanted) continue;
    // A count of 0 means the entry holds no value.
    if (bytes.u32(entry + 4) < 1) return std::nullopt;
    // Writers do not all use SHORT, so any integer type is read; a negative signed value is no value.
    std::uint32_t value = 0;
    std::uint32_t sign_bit = 0;
    switch (bytes.u16(entry + 2)) {
      // Signed types share the unsigned read. An SSHORT of 0xFFFF (−1) fails the sign check, while
      // 6 passes.
      case 6: sign_bit = 0x80; [[fallthrough]];
      case 1: value = bytes.view(entry + 8, 1)[0]; break;
      case 8: sign_bit = 0x8000; [[fallthrough]];
      case type::kShort: value = bytes.u16(entry + 8); break;
      case 9: sign_bit = 0x80000000U; [[fallthrough]];
      case type::kLong: value = bytes.u32(entry + 8); break;
      default: return std::nullopt;
    }
    if ((value & sign_bit) != 0) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::span<const std::uint8_t> short_one_bytes(ByteOrder order) noexcept {
  return order == ByteOrder::Little ? std::span<const std::uint8_t>(kShortOneLittle)
                                    : std::span<const std::uint8_t>(kShortOneBig);
}

// Pointer tags in the given IFDs are dropped and rebuilt. The next-IFD links are not, so the
// output has no IFD1.
std::optional<std::vector<std::uint8_t>> write(ByteOrder order, const Ifd& ifd0, const Ifd& exif, const Ifd& gps,
                                               const Ifd& interop, std::size_t max_bytes,
                                               std::optional<PinnedValue> pinned) {
  enum : int { kIfd0, kExif, kGps, kInterop, kIfdCount };
  std::array<OutIfd, kIfdCount> ifds;
  if (!collect(ifd0, ifds[kIfd0]) || !collect(exif, ifds[kExif]) || !collect(gps, ifds[kGps]) ||
      !collect(interop, ifds[kInterop])) {
    return std::nullopt;
  }
  const auto pointer = [](std::uint16_t pointer_tag, int target) {
    // Pointer entries carry no bytes; their slot is filled from the target's offset in pass 2.
    return OutEntry{pointer_tag, type::kLong, 1, {}, target, 0};
  };
  const bool has_interop = !ifds[kInterop].entries.empty();
  // The Interop pointer is added before has_exif is computed. An Exif IFD that holds only this
  // pointer is therefore still written.
  if (has_interop) ifds[kExif].entries.push_back(pointer(tag::kInteroperabilityIfdPointer, kInterop));
  const bool has_exif = !ifds[kExif].entries.empty();
  const bool has_gps = !ifds[kGps].entries.empty();
  if (has_exif) ifds[kIfd0].entries.push_back(pointer(tag::kExifIfdPointer, kExif));
  if (has_gps) ifds[kIfd0].entries.push_back(pointer(tag::kGpsIfdPointer, kGps));
  // IFD0 is always written, even when it is empty.
  const std::array<bool, kIfdCount> present{true, has_exif, has_gps, has_interop};

  for (auto& ifd : ifds) {
    // The entry count is stored as 16 bits.
    if (ifd.entries.size() > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    // Entries are sorted by tag. The stable sort keeps repeated tags from the given IFDs in their
    // original order.
    std::stable_sort(ifd.entries.begin(), ifd.entries.end(),
                     [](const OutEntry& a, const OutEntry& b) { return a.tag < b.tag; });
  }

  // The pinned value's place is taken first; everything else is laid out around it.
  const OutEntry* pinned_entry = nullptr;
  std::uint64_t reserved_begin = 0;
  std::uint64_t reserved_end = 0;
  if (pinned) {
    for (auto& entry : ifds[kExif].entries) {
      // Only an out-of-line Exif value can be pinned. If several entries match, the last one holds
      // the place.
      if (entry.tag == pinned->tag && entry.value.size() > 4) {
        entry.value_offset = pinned->offset;
        pinned_entry = &entry;
      }
    }
    // An odd offset, or one inside the header, cannot be reproduced.
    if (pinned_entry == nullptr || (pinned->offset & 1U) != 0 || pinned->offset < kHeaderBytes) return std::nullopt;
    reserved_begin = pinned->offset;
    reserved_end = pinned->offset + pinned_entry->value.size();
  }

  // Pass 1: the layout. Each IFD is followed by its own out-of-line values, each at an even offset.
  std::uint64_t end = kHeaderBytes;
  const auto place = [&](std::uint64_t size) {
    std::uint64_t at = even(end);
    // With the span 100..140 reserved and end at 95, a 10-byte item at 96 would overlap it, so the
    // item goes to 140 instead.
    if (at < reserved_end && at + size > reserved_begin) at = even(reserved_end);
    end = at + size;
    return at;
  };
  for (int index = 0; index < kIfdCount; ++index) {
    if (!present[static_cast<std::size_t>(index)]) continue;
    auto& ifd = ifds[static_cast<std::size_t>(index)];
    ifd.offset = place(2 + ifd.entries.size() * kEntryBytes + 4);
    // The header always names offset 8, so a pin that pushes IFD0 away, such as a pin at 8, makes
    // the write fail.
    if (index == kIfd0 && ifd.offset != kHeaderBytes) return std::nullopt;  // IFD0 cannot make way
    for (auto& entry : ifd.entries) {
      if (entry.value.size() <= 4 || &entry == pinned_entry) continue;
      entry.value_offset = place(entry.value.size());
    }
  }
  // The pinned value may lie past everything else that was laid out.
  end = std::max(end, reserved_end);
  // Offsets are 32 bits. max_bytes lets a caller bound the block, for example to fit a JPEG
  // segment.
  if (end > max_bytes || end > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  // Pass 2: the bytes.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(end), 0);
  Writer writer(out, order);
  out[0] = out[1] = order == ByteOrder::Little ? 'I' : 'M';
  writer.u16(2, 42);
  writer.u32(4, static_cast<std::uint32_t>(kHeaderBytes));
  for (int index = 0; index < kIfdCount; ++index) {
    if (!present[static_cast<std::size_t>(index)]) continue;
    const auto& ifd = ifds[static_cast<std::size_t>(index)];
    writer.u16(ifd.offset, static_cast<std::uint16_t>(ifd.entries.size()));
    std::uint64_t at = ifd.offset + 2;
    for (const auto& entry : ifd.entries) {
      writer.u16(at, entry.tag);
      writer.u16(at + 2, entry.type);
      writer.u32(at + 4, entry.count);
      if (entry.points_to >= 0) {
        // Every target's offset is known from pass 1, so a forward pointer needs no patching.
        writer.u32(at + 8, static_cast<std::uint32_t>(ifds[static_cast<std::size_t>(entry.points_to)].offset));
      } else if (entry.value.size() <= 4) {
        writer.bytes(at + 8, entry.value);  // left-justified; the rest stays zero
      } else {
        writer.u32(at + 8, static_cast<std::uint32_t>(entry.value_offset));
        // The pinned value is copied at its reserved offset like any other value.
        writer.bytes(entry.value_offset, entry.value);
      }
      at += kEntryBytes;
    }
    // The next-IFD offset stays 0: no IFD1, so no thumbnail.
  }
  return out;
}

}  // namespace fennow::engine::tiff
