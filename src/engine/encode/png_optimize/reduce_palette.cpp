/*
 * Turns an 8-bit grey, grey-alpha, RGB or RGBA image into an 8-bit indexed one when it has at most
 * 256 distinct colours. for_each_colour expands every pixel to packed RGBA and gives tRNS key
 * pixels alpha 0. A first pass counts each colour in a ColourTable and gives up at the 257th. The
 * entries are then sorted, and each slot records its palette index. A second pass looks each pixel
 * up again and writes that index, so both passes must visit the same pixels.
 */
#include <algorithm>
#include <array>
#include <memory>

#include "encode/png_optimize/reductions.hpp"

namespace fennow::engine::png_optimize {
namespace {

constexpr std::size_t kMaxColours = 256;

// Open addressing over twice the largest palette: a colour is found in a step or two.
class ColourTable {
 public:
  // Must stay a power of two: probing wraps with & (kSlots - 1), so slot 1023 steps to 0, and hash
  // yields exactly ten bits.
  static constexpr std::size_t kSlots = 1024;

  // The slot of the colour, inserting it; nothing once a 257th colour would be needed.
  std::optional<std::size_t> find_or_insert(std::uint32_t colour) {
    std::size_t slot = hash(colour);
    // At most 256 of the 1024 slots are ever used, so an empty slot always ends the probe.
    while (used_[slot]) {
      if (keys_[slot] == colour) return slot;
      slot = (slot + 1) & (kSlots - 1);
    }
    if (size_ == kMaxColours) return std::nullopt;
    used_[slot] = true;
    keys_[slot] = colour;
    ++size_;
    return slot;
  }
  [[nodiscard]] std::size_t find(std::uint32_t colour) const {
    // The colour must already be in the table, because the loop has no other exit. used_ is tested
    // as well because unused keys are zero, which equals packed transparent black.
    std::size_t slot = hash(colour);
    while (keys_[slot] != colour || !used_[slot]) slot = (slot + 1) & (kSlots - 1);
    return slot;
  }
  [[nodiscard]] bool used(std::size_t slot) const { return used_[slot]; }
  [[nodiscard]] std::uint32_t key(std::size_t slot) const { return keys_[slot]; }

  // Per slot: the pixel counts from the first pass, and the palette index written after sorting.
  std::array<std::uint64_t, kSlots> counts{};
  std::array<std::uint8_t, kSlots> index{};

 private:
  // The product wraps modulo 2^32, and the shift keeps its top ten bits, 0 to 1023.
  static std::size_t hash(std::uint32_t colour) { return (colour * 0x9E3779B1u) >> 22; }

  std::array<std::uint32_t, kSlots> keys_{};
  std::array<bool, kSlots> used_{};
  std::size_t size_ = 0;
};

constexpr std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  // Red goes in the low byte and alpha in the top byte: opaque red is 0xFF0000FF.
  return r | (g << 8) | (b << 16) | (a << 24);
}

// Calls visit(colour) for every pixel as packed RGBA, the tRNS key read as alpha 0; stops when visit
// answers false and then answers false itself.
template <class Visit>
bool for_each_colour(const PngImage& image, Visit&& visit) {
  const auto pixels = image.rows();
  const std::uint8_t* p = pixels.data();
  const std::uint8_t* end = p + pixels.size();
  const auto key = image.transparent_key;
  switch (image.colour_type) {
    case ColourType::Grey:
      for (; p != end; p += 1) {
        const std::uint32_t alpha = key && (*key)[0] == p[0] ? 0 : 255;
        if (!visit(pack(p[0], p[0], p[0], alpha))) return false;
      }
      return true;
    case ColourType::GreyAlpha:
      for (; p != end; p += 2) {
        if (!visit(pack(p[0], p[0], p[0], p[1]))) return false;
      }
      return true;
    case ColourType::Rgb:
      for (; p != end; p += 3) {
        const std::uint32_t alpha = key && (*key)[0] == p[0] && (*key)[1] == p[1] && (*key)[2] == p[2] ? 0 : 255;
        if (!visit(pack(p[0], p[1], p[2], alpha))) return false;
      }
      return true;
    case ColourType::Rgba:
      for (; p != end; p += 4) {
        if (!visit(pack(p[0], p[1], p[2], p[3]))) return false;
      }
      return true;
    case ColourType::Indexed: return false;
  }
  return false;
}

// The weights sum to 1000, so luma runs from 0 to 255000; pure red gives 76245 and pure green
// 149685.
std::uint32_t luma(std::uint32_t c) { return 299 * (c & 0xff) + 587 * ((c >> 8) & 0xff) + 114 * ((c >> 16) & 0xff); }
std::uint32_t alpha_of(std::uint32_t c) { return c >> 24; }

}  // namespace

std::optional<PngImage> reduce_to_palette(const PngImage& image, PaletteOrder order) {
  if (image.bit_depth != 8 || image.colour_type == ColourType::Indexed) return std::nullopt;

  auto table = std::make_unique<ColourTable>();
  // Pictures with few colours come in runs; remembering the last one skips most lookups.
  std::uint32_t last = 0;
  std::size_t last_slot = ColourTable::kSlots;
  const bool fits = for_each_colour(image, [&](std::uint32_t colour) {
    // last_slot at kSlots means nothing is cached yet; without it, a first pixel of colour 0 would
    // match the initial last and skip insertion.
    if (colour != last || last_slot == ColourTable::kSlots) {
      const auto slot = table->find_or_insert(colour);
      if (!slot) return false;
      last = colour;
      last_slot = *slot;
    }
    ++table->counts[last_slot];
    return true;
  });
  if (!fits) return std::nullopt;

  struct Entry {
    std::uint32_t colour;
    std::uint64_t count;
    std::size_t slot;
  };
  std::vector<Entry> entries;
  for (std::size_t slot = 0; slot < ColourTable::kSlots; ++slot) {
    if (table->used(slot)) entries.push_back({table->key(slot), table->counts[slot], slot});
  }
  // Translucent entries first, so that tRNS stops at the last of them.
  std::sort(entries.begin(), entries.end(), [order](const Entry& x, const Entry& y) {
    const bool x_opaque = alpha_of(x.colour) == 255;
    const bool y_opaque = alpha_of(y.colour) == 255;
    if (x_opaque != y_opaque) return y_opaque;
    if (order == PaletteOrder::Frequency) {
      if (x.count != y.count) return x.count > y.count;
    } else {
      if (alpha_of(x.colour) != alpha_of(y.colour)) return alpha_of(x.colour) < alpha_of(y.colour);
      if (luma(x.colour) != luma(y.colour)) return luma(x.colour) < luma(y.colour);
    }
    // Colours are distinct, so this last comparison never ties and the order does not depend on
    // where colours sit in the table.
    return x.colour < y.colour;
  });

  PngImage indexed;
  indexed.width = image.width;
  indexed.height = image.height;
  indexed.bit_depth = 8;
  indexed.colour_type = ColourType::Indexed;
  indexed.palette.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t c = entries[i].colour;
    indexed.palette.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                               static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)});
    table->index[entries[i].slot] = static_cast<std::uint8_t>(i);
  }

  auto rows = allocate_rows(image.width, image.height, 8);
  if (!rows) return std::nullopt;
  std::uint8_t* out = rows->data();
  // Forces a lookup for the first pixel, since last still holds the first pass's final colour.
  last_slot = ColourTable::kSlots;
  // Every colour was inserted in the first pass and visit always answers true, so the result is
  // not needed.
  for_each_colour(image, [&](std::uint32_t colour) {
    if (colour != last || last_slot == ColourTable::kSlots) {
      last = colour;
      last_slot = table->find(colour);
    }
    *out++ = table->index[last_slot];
    return true;
  });
  indexed.set_rows(std::move(*rows));
  return indexed;
}

}  // namespace fennow::engine::png_optimize
