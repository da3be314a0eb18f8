#pragma once
// A small EXIF block builder for tests, independent of the production writer: IFDs are laid out in
// the order IFD0, IFD1, GPS, Exif, Interoperability (unlike the writer), with pointer tags appended
// unsorted, so that the rebuild has to reorder and re-link them.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fennow::engine::test {

enum class Order { Little, Big };

struct TestField {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> data;  // value bytes in block order; for unknown types the 4-byte field
};

struct TestIfd {
  std::vector<TestField> fields;
};

struct TestBlock {
  Order order = Order::Little;
  TestIfd ifd0;
  std::optional<TestIfd> exif, gps, interop, ifd1;
};

class FieldMaker {
 public:
  explicit FieldMaker(Order order) : order_(order) {}
  [[nodiscard]] TestField shorts(std::uint16_t tag, std::vector<std::uint16_t> values) const {
    TestField field{tag, 3, static_cast<std::uint32_t>(values.size()), {}};
    for (auto v : values) put(field.data, v, 2);
    return field;
  }
  [[nodiscard]] TestField short1(std::uint16_t tag, std::uint16_t value) const { return shorts(tag, {value}); }
  [[nodiscard]] TestField long1(std::uint16_t tag, std::uint32_t value) const {
    TestField field{tag, 4, 1, {}};
    put(field.data, value, 4);
    return field;
  }
  [[nodiscard]] TestField ascii(std::uint16_t tag, const std::string& text) const {
    TestField field{tag, 2, static_cast<std::uint32_t>(text.size() + 1), {text.begin(), text.end()}};
    field.data.push_back(0);
    return field;
  }
  [[nodiscard]] TestField rational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) const {
    TestField field{tag, 5, 1, {}};
    put(field.data, numerator, 4);
    put(field.data, denominator, 4);
    return field;
  }
  [[nodiscard]] TestField undefined(std::uint16_t tag, std::vector<std::uint8_t> bytes) const {
    return TestField{tag, 7, static_cast<std::uint32_t>(bytes.size()), std::move(bytes)};
  }
  void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) const {
    for (int i = 0; i < bytes; ++i) {
      const int shift = order_ == Order::Little ? 8 * i : 8 * (bytes - 1 - i);
      out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
  }

 private:
  Order order_;
};

inline std::vector<std::uint8_t> build_block(const TestBlock& block) {
  const FieldMaker maker(block.order);
  // Copies with the pointer tags appended (their values patched once the offsets are known).
  TestIfd ifd0 = block.ifd0;
  std::optional<TestIfd> exif = block.exif;
  if (exif && block.interop) exif->fields.push_back(maker.long1(40965, 0));
  if (exif) ifd0.fields.push_back(maker.long1(34665, 0));
  if (block.gps) ifd0.fields.push_back(maker.long1(34853, 0));

  std::vector<const TestIfd*> layout{&ifd0};
  if (block.ifd1) layout.push_back(&*block.ifd1);
  if (block.gps) layout.push_back(&*block.gps);
  if (exif) layout.push_back(&*exif);
  if (block.interop) layout.push_back(&*block.interop);

  std::vector<std::uint32_t> offsets;
  std::uint32_t end = 8;
  for (const auto* ifd : layout) {
    offsets.push_back(end);
    end += static_cast<std::uint32_t>(2 + 12 * ifd->fields.size() + 4);
    for (const auto& field : ifd->fields) {
      if (field.data.size() > 4) end += static_cast<std::uint32_t>(field.data.size());
    }
  }
  const auto offset_of = [&](const TestIfd* ifd) {
    for (std::size_t i = 0; i < layout.size(); ++i) {
      if (layout[i] == ifd) return offsets[i];
    }
    return std::uint32_t{0};
  };

  std::vector<std::uint8_t> out(2, block.order == Order::Little ? 'I' : 'M');
  maker.put(out, 42, 2);
  maker.put(out, 8, 4);
  for (const auto* ifd : layout) {
    std::vector<std::uint8_t> values;
    const std::uint32_t values_at = static_cast<std::uint32_t>(out.size() + 2 + 12 * ifd->fields.size() + 4);
    maker.put(out, ifd->fields.size(), 2);
    for (const auto& field : ifd->fields) {
      maker.put(out, field.tag, 2);
      maker.put(out, field.type, 2);
      maker.put(out, field.count, 4);
      // Only the appended pointers (value 0) are patched; pointer tags given by a test stay as they are.
      std::uint32_t pointer = 0;
      const bool placeholder = field.type == 4 && field.data == std::vector<std::uint8_t>(4, 0);
      if (placeholder && field.tag == 34665 && ifd == &ifd0) pointer = offset_of(&*exif);
      if (placeholder && field.tag == 34853 && ifd == &ifd0) pointer = offset_of(&*block.gps);
      if (placeholder && field.tag == 40965 && exif && ifd == &*exif) pointer = offset_of(&*block.interop);
      if (pointer != 0) {
        maker.put(out, pointer, 4);
      } else if (field.data.size() > 4) {
        maker.put(out, values_at + values.size(), 4);
        values.insert(values.end(), field.data.begin(), field.data.end());
      } else {
        std::vector<std::uint8_t> inline_value = field.data;
        inline_value.resize(4, 0);
        out.insert(out.end(), inline_value.begin(), inline_value.end());
      }
    }
    maker.put(out, ifd == &ifd0 && block.ifd1 ? offset_of(&*block.ifd1) : 0, 4);
    out.insert(out.end(), values.begin(), values.end());
  }
  return out;
}

inline std::vector<std::uint8_t> with_exif_prefix(std::vector<std::uint8_t> block) {
  block.insert(block.begin(), {'E', 'x', 'i', 'f', 0, 0});
  return block;
}

// A maker note: a signature, then an IFD in `order` with its out-of-line values right after it, each
// value offset written as `base` plus the value's position in the note (base = the note's own offset in
// the block for notes that count from the TIFF header, minus the inner header's position for notes with
// their own header). With `footer`, the note ends with a byte-order mark and `base` as some makers write.
inline std::vector<std::uint8_t> build_maker_note(Order order, const std::string& signature,
                                                  const std::vector<TestField>& fields, std::int64_t base,
                                                  bool footer = false) {
  const FieldMaker maker(order);
  std::vector<std::uint8_t> out(signature.begin(), signature.end());
  std::vector<std::uint8_t> values;
  const std::size_t values_at = out.size() + 2 + 12 * fields.size() + 4;
  maker.put(out, fields.size(), 2);
  for (const auto& field : fields) {
    maker.put(out, field.tag, 2);
    maker.put(out, field.type, 2);
    maker.put(out, field.count, 4);
    if (field.data.size() > 4) {
      maker.put(out, static_cast<std::uint64_t>(base + static_cast<std::int64_t>(values_at + values.size())), 4);
      values.insert(values.end(), field.data.begin(), field.data.end());
      if (values.size() % 2 != 0) values.push_back(0);
    } else {
      std::vector<std::uint8_t> inline_value = field.data;
      inline_value.resize(4, 0);
      out.insert(out.end(), inline_value.begin(), inline_value.end());
    }
  }
  maker.put(out, 0, 4);
  out.insert(out.end(), values.begin(), values.end());
  if (footer) {
    out.insert(out.end(), order == Order::Little ? std::initializer_list<std::uint8_t>{'I', 'I', 0x2A, 0}
                                                 : std::initializer_list<std::uint8_t>{'M', 'M', 0, 0x2A});
    maker.put(out, static_cast<std::uint64_t>(base), 4);
  }
  return out;
}

// An independent reader for checking rebuilt blocks: one IFD's entries as stored.
struct ReadEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t raw = 0;            // the value field as a 32-bit number (an offset when out of line)
  std::vector<std::uint8_t> value;  // the value bytes, wherever they are stored
};

struct ReadIfd {
  std::vector<ReadEntry> entries;
  std::uint32_t next = 0;
  [[nodiscard]] const ReadEntry* find(std::uint16_t tag) const {
    for (const auto& entry : entries) {
      if (entry.tag == tag) return &entry;
    }
    return nullptr;
  }
  [[nodiscard]] const ReadEntry& at(std::uint16_t tag) const {
    if (const auto* entry = find(tag)) return *entry;
    throw std::out_of_range("tag " + std::to_string(tag) + " missing");
  }
  [[nodiscard]] std::vector<std::uint16_t> tags() const {
    std::vector<std::uint16_t> out;
    for (const auto& entry : entries) out.push_back(entry.tag);
    return out;
  }
};

inline std::uint32_t read_number(const std::vector<std::uint8_t>& block, std::size_t at, int bytes) {
  const bool little = block.at(0) == 'I';
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    const std::uint32_t byte = block.at(at + static_cast<std::size_t>(little ? bytes - 1 - i : i));
    value = (value << 8) | byte;
  }
  return value;
}

inline std::size_t unit_size(std::uint16_t type) {
  static const std::size_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < 13 ? sizes[type] : 0;
}

// Throws std::out_of_range on a block that does not hold what it claims.
inline ReadIfd read_ifd(const std::vector<std::uint8_t>& block, std::uint32_t offset) {
  ReadIfd ifd;
  const std::uint32_t count = read_number(block, offset, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = offset + 2 + 12 * std::size_t{i};
    ReadEntry entry{static_cast<std::uint16_t>(read_number(block, at, 2)),
                    static_cast<std::uint16_t>(read_number(block, at + 2, 2)),
                    read_number(block, at + 4, 4),
                    read_number(block, at + 8, 4),
                    {}};
    const std::size_t length = unit_size(entry.type) * entry.count;
    const std::size_t from = length <= 4 ? at + 8 : entry.raw;
    for (std::size_t k = 0; k < length; ++k) entry.value.push_back(block.at(from + k));
    ifd.entries.push_back(std::move(entry));
  }
  ifd.next = read_number(block, offset + 2 + 12 * std::size_t{count}, 4);
  return ifd;
}

// A camera block whose maker note sits behind IFD1's `thumbnail_bytes`: the rebuild drops IFD1, so a
// small one leaves room to write the note where it was and a big one pushes it past one APP1 segment.
struct MakerNoteSource {
  Order order = Order::Little;
  std::string make;
  Order note_order = Order::Little;
  std::string signature;
  std::vector<TestField> fields;
  std::optional<std::int64_t>
      own_header;  // where the note's own TIFF header starts; none: offsets count from the block's
  bool footer = false;
  std::size_t thumbnail_bytes = 0;
};

struct BuiltMakerNote {
  std::vector<std::uint8_t> block;
  std::uint32_t offset = 0;  // of the note in the block, always even
  std::vector<std::uint8_t> note;
};

// Where the maker note of a block lies (the test reader's view).
inline std::uint32_t maker_note_offset(const std::vector<std::uint8_t>& block) {
  const auto exif = read_ifd(block, read_ifd(block, read_number(block, 4, 4)).at(34665).raw);
  return exif.at(37500).raw;
}

inline BuiltMakerNote build_with_maker_note(const MakerNoteSource& source) {
  const FieldMaker make(source.order);
  const auto block_with = [&](const std::vector<std::uint8_t>& note, std::size_t thumbnail) {
    TestBlock block;
    block.order = source.order;
    block.ifd0.fields = {make.ascii(271, source.make), make.ascii(272, "Model"), make.short1(274, 6),
                         make.long1(256, 640)};
    block.ifd1 = TestIfd{{make.short1(259, 6), make.undefined(50000, std::vector<std::uint8_t>(thumbnail, 0xAB))}};
    block.exif = TestIfd{{make.rational(33434, 1, 250), make.ascii(36867, "2024:05:06 07:08:09"),
                          make.undefined(37500, note), make.long1(40962, 640)}};
    block.gps = TestIfd{{make.ascii(1, "N"), make.rational(2, 52, 1)}};
    return build_block(block);
  };
  const auto note_with_base = [&](std::int64_t base) {
    return build_maker_note(source.note_order, source.signature, source.fields, base, source.footer);
  };
  // Lay the block out once to learn where the note lands (on an even offset, as TIFF wants), then write
  // the note's offsets for that place.
  std::size_t thumbnail = source.thumbnail_bytes;
  std::uint32_t offset = maker_note_offset(block_with(note_with_base(0), thumbnail));
  if (offset % 2 != 0) offset = maker_note_offset(block_with(note_with_base(0), ++thumbnail));
  BuiltMakerNote built;
  built.note = note_with_base(source.own_header ? -*source.own_header : std::int64_t{offset});
  built.block = block_with(built.note, thumbnail);
  built.offset = offset;
  return built;
}

// Built maker notes of the three kinds the rebuild tells apart, each where it must move or not.
struct MakerNoteCase {
  std::string name;
  MakerNoteSource source;
  bool stays_in_place = false;
};

inline std::vector<MakerNoteCase> maker_note_cases() {
  const FieldMaker little(Order::Little);
  const FieldMaker big(Order::Big);
  // The big thumbnail puts the note past what one APP1 segment holds.
  constexpr std::size_t kSmallThumbnail = 600;
  constexpr std::size_t kBigThumbnail = 65500;
  const std::vector<TestField> canon{little.ascii(6, "IMG:EOS 400D DIGITAL JPEG"), little.ascii(7, "Firmware 1.1.1"),
                                     little.ascii(9, "Owner Name"), little.long1(12, 1234567),
                                     little.long1(16, 0x80000236)};
  const std::vector<TestField> sony{big.ascii(0xB020, "Standard"), big.long1(0x0102, 2),
                                    TestField{0x0104, 10, 1, {0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 3}}};
  const std::vector<TestField> nikon{big.undefined(1, {'0', '2', '1', '0'}), big.shorts(2, {0, 200}),
                                     big.ascii(4, "FINE  "), big.ascii(5, "AUTO        ")};
  const std::string nikon_header("Nikon\0\x02\x10\0\0MM\0\x2A\0\0\0\x08", 18);
  return {
      {"bare IFD written in place",
       {Order::Little, "Canon", Order::Little, "", canon, std::nullopt, true, kSmallThumbnail},
       true},
      {"bare IFD moved", {Order::Little, "Canon", Order::Little, "", canon, std::nullopt, true, kBigThumbnail}, false},
      {"signed IFD moved",
       {Order::Big, "SONY", Order::Big, std::string("SONY DSC \0\0\0", 12), sony, std::nullopt, false, kBigThumbnail},
       false},
      {"own header moved",
       {Order::Little, "NIKON CORPORATION", Order::Big, nikon_header, nikon, 10, false, kBigThumbnail},
       false},
  };
}

}  // namespace fennow::engine::test
