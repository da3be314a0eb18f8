#pragma once
// Writes small TIFF files through libtiff into memory, with exactly the tags a test asks for.

#include <cstdint>
#include <vector>

namespace fennow::test_tiff {

struct TiffShape {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint16_t samples = 3;
  std::uint16_t bits = 8;
  std::uint16_t format = 1;       // SAMPLEFORMAT_UINT
  std::uint16_t photometric = 2;  // PHOTOMETRIC_RGB
  std::uint16_t planar = 1;       // PLANARCONFIG_CONTIG
  std::uint16_t compression = 1;  // COMPRESSION_NONE
  std::uint16_t predictor = 0;    // 0: tag not written
  std::vector<std::uint16_t> extra_samples{};
  std::uint16_t orientation = 0;  // 0: tag not written
  std::vector<std::uint8_t> icc{};
  std::uint32_t tile = 0;                 // square tile side; 0: strips
  std::uint32_t rows_per_strip = 0;       // 0: libtiff's default
  std::vector<std::uint16_t> colormap{};  // red, green, blue tables of 2^bits entries each
  std::vector<std::uint8_t> data{};       // interleaved samples in host order, rows packed to whole bytes
  int pages = 1;                          // the same picture repeated as further pages
};

// The file's bytes; empty when libtiff refused to write it.
std::vector<std::uint8_t> make_tiff(const TiffShape& shape);

}  // namespace fennow::test_tiff
