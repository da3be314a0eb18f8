#pragma once
// Reading and writing the TIFF structure of EXIF blocks. Hand-written because the rebuild needs a strict
// parse that keeps every field's raw bytes as they are, which the EXIF libraries do not offer (they are
// lenient, add or drop tags and reinterpret maker notes). Only the fixed links are followed (IFD0 to the
// Exif and GPS IFDs and to IFD1, Exif to Interoperability), so a crafted block cannot make a loop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fennow::engine::tiff {

enum class ByteOrder : std::uint8_t { Little, Big };

namespace tag {
inline constexpr std::uint16_t kImageWidth = 256;
inline constexpr std::uint16_t kImageLength = 257;
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kOrientation = 274;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kTileOffsets = 324;
inline constexpr std::uint16_t kTileByteCounts = 325;
inline constexpr std::uint16_t kJpegInterchangeFormat = 513;
inline constexpr std::uint16_t kJpegInterchangeFormatLength = 514;
inline constexpr std::uint16_t kMake = 271;
inline constexpr std::uint16_t kExifIfdPointer = 34665;
inline constexpr std::uint16_t kGpsIfdPointer = 34853;
inline constexpr std::uint16_t kMakerNote = 37500;
inline constexpr std::uint16_t kPixelXDimension = 40962;
inline constexpr std::uint16_t kPixelYDimension = 40963;
inline constexpr std::uint16_t kInteroperabilityIfdPointer = 40965;
}  // namespace tag

namespace type {
inline constexpr std::uint16_t kShort = 3;
inline constexpr std::uint16_t kLong = 4;
inline constexpr std::uint16_t kIfd = 13;
}  // namespace type

// Bytes of one value of a TIFF 6.0 field type (1..12); 0 for any other code.
[[nodiscard]] std::size_t type_size(std::uint16_t type) noexcept;

struct Field {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // Value bytes in the block's byte order: count × type size for the TIFF 6.0 types, the raw 4-byte
  // value field for any other type (whose size is unknown). Views the parsed block or static storage.
  std::span<const std::uint8_t> value;
};

struct Ifd {
  std::vector<Field> fields;  // in parsed order, first of each tag only
};

struct Structure {
  ByteOrder order = ByteOrder::Little;
  Ifd ifd0;
  Ifd exif;
  Ifd gps;
  Ifd interop;
  Ifd ifd1;
  bool has_ifd1 = false;
};

// Byte-order-aware access to bounds-checked positions (the caller checks the range).
[[nodiscard]] std::uint16_t load_u16(std::span<const std::uint8_t> bytes, std::size_t at, ByteOrder order) noexcept;
[[nodiscard]] std::uint32_t load_u32(std::span<const std::uint8_t> bytes, std::size_t at, ByteOrder order) noexcept;
void store_u32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value, ByteOrder order) noexcept;

// The first field with this tag, or null.
[[nodiscard]] const Field* find_field(const Ifd& ifd, std::uint16_t wanted) noexcept;

// The block without a leading kExifPrefix, when it has one.
[[nodiscard]] std::span<const std::uint8_t> without_exif_prefix(std::span<const std::uint8_t> block) noexcept;

// Strict parse of a TIFF-form block (no prefix): any structural fault gives nothing.
// The fields view `block`, which must outlive the result.
[[nodiscard]] std::optional<Structure> parse_strict(std::span<const std::uint8_t> block);

// Lenient look-up of an integer value (any integer type, first of the tag) in IFD0: reads what is in bounds, ignores
// the rest.
[[nodiscard]] std::optional<std::uint32_t> find_ifd0_integer(std::span<const std::uint8_t> block,
                                                             std::uint16_t wanted) noexcept;

// The value bytes of the SHORT 1 in the given byte order (static storage), for the Orientation the rebuild writes.
[[nodiscard]] std::span<const std::uint8_t> short_one_bytes(ByteOrder order) noexcept;

// An out-of-line value of the Exif IFD that must be written at a given (even) offset, such as a maker
// note whose inner offsets count from the TIFF header.
struct PinnedValue {
  std::uint16_t tag = 0;
  std::uint64_t offset = 0;
};

// Writes IFD0, Exif, GPS and Interoperability (each only when it has fields) in that order with IFD0 at
// offset 8 and no IFD1. Drops the structural tags it derives itself, writes the pointer tags, sorts the
// entries by tag. A pinned value goes exactly where asked, the rest flows around it and any gap stays
// zero. Nothing when a field's type is not a TIFF 6.0 type, the pinned value cannot go where asked (odd
// offset, on top of IFD0's entries) or the block would exceed max_bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> write(ByteOrder order, const Ifd& ifd0, const Ifd& exif,
                                                             const Ifd& gps, const Ifd& interop, std::size_t max_bytes,
                                                             std::optional<PinnedValue> pinned = std::nullopt);

}  // namespace fennow::engine::tiff
