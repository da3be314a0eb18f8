/*
 * Builds TIFF files entirely in memory by giving libtiff client I/O callbacks over a growable byte
 * vector, then writing the tags and pixels a TiffShape describes. make_tiff opens the writer with
 * error and warning handlers that swallow messages. It calls write_page once per requested page
 * and closes the file before returning the bytes, or an empty vector if opening or any write
 * failed. write_page sets every tag first, then lays out the interleaved source samples as
 * contiguous scanlines, per-plane scanlines or zero-padded tiles, and ends each page with a
 * directory write.
 */
#include "tiff_builder.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace fennow::test_tiff {
namespace {

// The file libtiff writes into: bytes grows as writes land, and position is the one cursor that
// read, write and seek all move; after a seek it may lie past the end.
struct Buffer {
  std::vector<std::uint8_t> bytes;
  std::uint64_t position = 0;
};

// libtiff passes back the pointer given to TIFFClientOpenExt as the handle, here always the Buffer
// owned by make_tiff.
Buffer& buffer_of(thandle_t h) { return *static_cast<Buffer*>(h); }

tmsize_t read_proc(thandle_t h, void* out, tmsize_t size) {
  Buffer& b = buffer_of(h);
  // Reads are clamped to what lies between the cursor and the end, and give 0 once the cursor is
  // at or past it; e.g. 10 bytes with the cursor at 8 and a request for 4 give 2.
  const std::uint64_t n = b.position >= b.bytes.size()
                              ? 0
                              : std::min<std::uint64_t>(static_cast<std::uint64_t>(size), b.bytes.size() - b.position);
  std::memcpy(out, b.bytes.data() + b.position, n);
  b.position += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t write_proc(thandle_t h, void* in, tmsize_t size) {
  Buffer& b = buffer_of(h);
  const auto n = static_cast<std::uint64_t>(size);
  // A write past the end grows the vector first, zero-filling any gap left by a seek beyond the
  // end.
  if (b.bytes.size() < b.position + n) b.bytes.resize(b.position + n);
  std::memcpy(b.bytes.data() + b.position, in, n);
  b.position += n;
  return size;
}
toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
  Buffer& b = buffer_of(h);
  // Any whence other than SEEK_CUR or SEEK_END counts from the start; the offset is added with no
  // bounds check.
  b.position = (whence == SEEK_CUR ? b.position : whence == SEEK_END ? b.bytes.size() : 0) + offset;
  return b.position;
}
// Closing does nothing: the bytes must outlive TIFFClose so make_tiff can return them.
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return buffer_of(h).bytes.size(); }
// Returning 0 refuses mapping, so libtiff goes through read_proc instead.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}
// Returning nonzero marks each error and warning as handled, which keeps test output quiet;
// failures still show up as failed calls.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool write_page(TIFF* tif, const TiffShape& s) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  // libtiff is told the scanlines it gets are RGB, so the same interleaved RGB data serves a JPEG
  // YCbCr page.
  if (s.compression == COMPRESSION_JPEG && s.photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (s.predictor != 0) TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
  if (!s.extra_samples.empty()) {
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(s.extra_samples.size()), s.extra_samples.data());
  }
  if (s.orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
  if (!s.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(s.icc.size()), s.icc.data());
  if (!s.colormap.empty()) {
    // The colormap holds three equal tables one after another, and each pointer starts one of
    // them.
    const std::size_t n = s.colormap.size() / 3;
    TIFFSetField(tif, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n, s.colormap.data() + 2 * n);
  }
  // sample_bytes, at least 1, serves the per-sample copies of the tile and separate-plane paths;
  // row_bytes packs sub-byte samples, e.g. 3 pixels of 1 bit give (3 + 7) / 8 = 1 byte.
  const std::size_t sample_bytes = std::max<std::size_t>(s.bits / 8, 1);
  const std::size_t row_bytes = (std::size_t{s.width} * s.samples * s.bits + 7) / 8;
  if (s.tile != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
    // With separate planes each tile holds one sample of every pixel and there is one set of tiles
    // per plane; otherwise a single set holds all samples interleaved.
    const unsigned planes = s.planar == PLANARCONFIG_SEPARATE ? s.samples : 1;
    const unsigned per_pixel = s.planar == PLANARCONFIG_SEPARATE ? 1 : s.samples;
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
    for (unsigned p = 0; p < planes; ++p) {
      for (std::uint32_t ty = 0; ty < s.height; ty += s.tile) {
        for (std::uint32_t tx = 0; tx < s.width; tx += s.tile) {
          // Clearing each tile leaves the part of an edge tile outside the picture zero; e.g. a
          // 20-pixel-wide picture in 16-pixel tiles fills only 4 columns of its right tiles.
          std::fill(tile.begin(), tile.end(), 0);
          for (std::uint32_t y = ty; y < std::min(ty + s.tile, s.height); ++y) {
            for (std::uint32_t x = tx; x < std::min(tx + s.tile, s.width); ++x) {
              for (unsigned k = 0; k < per_pixel; ++k) {
                // src indexes the interleaved source, taking sample p of each pixel for a separate
                // plane; dst indexes within the tile, whose rows are always tile pixels wide.
                const std::size_t src = (std::size_t{y} * s.width + x) * s.samples + (planes > 1 ? p : k);
                const std::size_t dst = ((std::size_t{y - ty} * s.tile + (x - tx)) * per_pixel + k);
                std::memcpy(tile.data() + dst * sample_bytes, s.data.data() + src * sample_bytes, sample_bytes);
              }
            }
          }
          if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(p)) < 0) return false;
        }
      }
    }
  } else {
    // 0 leaves the strip height to libtiff.
    if (s.rows_per_strip != 0) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip);
    if (s.planar == PLANARCONFIG_SEPARATE) {
      std::vector<std::uint8_t> row(std::size_t{s.width} * sample_bytes);
      // All rows of plane 0 are written before any row of plane 1, and so on, each row gathering
      // sample p of every pixel.
      for (unsigned p = 0; p < s.samples; ++p) {
        for (std::uint32_t y = 0; y < s.height; ++y) {
          for (std::uint32_t x = 0; x < s.width; ++x) {
            std::memcpy(row.data() + x * sample_bytes,
                        s.data.data() + ((std::size_t{y} * s.width + x) * s.samples + p) * sample_bytes, sample_bytes);
          }
          if (TIFFWriteScanline(tif, row.data(), y, static_cast<std::uint16_t>(p)) < 0) return false;
        }
      }
    } else {
      std::vector<std::uint8_t> row(row_bytes);
      for (std::uint32_t y = 0; y < s.height; ++y) {
        // data must hold rows already packed to row_bytes, since each row is copied whole.
        std::memcpy(row.data(), s.data.data() + y * row_bytes, row_bytes);
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return false;
      }
    }
  }
  // Writing the directory finishes this page; later writes start the next one.
  return TIFFWriteDirectory(tif) != 0;
}

}  // namespace

std::vector<std::uint8_t> make_tiff(const TiffShape& shape) {
  Buffer buffer;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
  TIFF* tif = TIFFClientOpenExt("test", "w", &buffer, read_proc, write_proc, seek_proc, close_proc, size_proc, map_proc,
                                unmap_proc, options);
  TIFFOpenOptionsFree(options);
  // A writer that fails to open gives the same empty result as a failed page.
  if (tif == nullptr) return {};
  bool ok = true;
  // Pages stop at the first failure; each one repeats the same shape.
  for (int page = 0; page < shape.pages && ok; ++page) ok = write_page(tif, shape);
  // Closing before the bytes are copied out lets libtiff finish writing to the buffer.
  TIFFClose(tif);
  return ok ? buffer.bytes : std::vector<std::uint8_t>{};
}

}  // namespace fennow::test_tiff
