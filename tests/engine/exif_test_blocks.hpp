#pragma once
// A small EXIF block builder for tests, independent of the production writer: IFDs are laid out in
// the order IFD0, IFD1, GPS, Exif, Interoperability (unlike the writer), with pointer tags appended
// unsorted, so that the rebuild has to reorder and re-link them.

#include <cstdint>
#include <optional>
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

  std::vector<std::uint8_t> out;
  out.push_back(block.order == Order::Little ? 'I' : 'M');
  out.push_back(out.back());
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
      std::uint32_t pointer = 0;
      if (field.tag == 34665 && ifd == &ifd0) pointer = offset_of(&*exif);
      if (field.tag == 34853 && ifd == &ifd0) pointer = offset_of(&*block.gps);
      if (field.tag == 40965 && exif && ifd == &*exif) pointer = offset_of(&*block.interop);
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

}  // namespace fennow::engine::test
