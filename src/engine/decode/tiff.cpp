// TIFF decoder over libtiff, reading the file from memory or streamed through a buffer. Grey and RGB pictures of 8, 16
// and 32 bits (integer or floating point) are read sample by sample so that their depth survives; every other kind
// (palette, bilevel, YCbCr, CMYK, Lab, LogLuv...) goes through libtiff's RGBA reader. Only the first page is read. The
// picture comes back as stored: load_image applies orientation.

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "decode/decoders.hpp"
#include "platform/handles.hpp"

namespace fennow::engine {
namespace {

AppError tiff_error(std::string message) { return make_error("decode_failed", "TIFF " + std::move(message)); }

// libtiff's process-wide handlers print to stderr; ours are per handle (below), so these go quiet.
void silence_global_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
  });
}

// The file as libtiff reads it: the bytes in memory (which libtiff takes as a mapped file), or a
// streamed file read through the buffer.
struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  std::uint64_t size = 0;
  BufferedReader* streamed = nullptr;
  std::uint64_t position = 0;
  std::string first_error;
};

MemoryFile& memory_of(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& file = memory_of(handle);
  if (size <= 0 || file.position >= file.size) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file.size - file.position);
  if (file.streamed != nullptr) {
    file.streamed->seek(file.position);
    const std::size_t got =
        file.streamed->read_some({static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(count)});
    file.position += got;
    return static_cast<tmsize_t>(got);
  }
  std::memcpy(buffer, file.bytes.data() + file.position, static_cast<std::size_t>(count));
  file.position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& file = memory_of(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR)
    base = file.position;
  else if (whence == SEEK_END)
    base = file.size;
  else if (whence != SEEK_SET)
    return static_cast<toff_t>(-1);
  // Offsets come from the file: refuse wrap-around rather than land somewhere arbitrary.
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  file.position = base + offset;
  return file.position;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return memory_of(handle).size; }

int map_proc(thandle_t handle, void** base, toff_t* size) {
  MemoryFile& file = memory_of(handle);
  if (file.streamed != nullptr) return 0;
  *base = const_cast<std::uint8_t*>(file.bytes.data());  // a file opened for reading is never written
  *size = file.bytes.size();
  return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}

int error_handler(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto* file = static_cast<MemoryFile*>(user_data);
  if (file != nullptr && file->first_error.empty()) {
    std::array<char, 512> text{};
    std::vsnprintf(text.data(), text.size(), format, args);
    try {
      file->first_error =
          (module != nullptr && *module != '\0') ? std::string(module) + ": " + text.data() : text.data();
    } catch (...) {
      // Called from C: out of memory, the failure keeps its text without libtiff's detail.
    }
  }
  return 1;  // handled: nothing reaches the global handlers
}

int warning_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

using TiffHandle = platform::Handle<TIFF, TIFFClose>;

AppError read_failure(const MemoryFile& file, const char* what) {
  return tiff_error(file.first_error.empty() ? std::string(what) : std::string(what) + ": " + file.first_error);
}

// Half-precision to single-precision, for 16-bit floating-point samples.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1Fu;
  std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t bits = 0;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {  // subnormal: normalise it
      int e = -1;
      do {
        ++e;
        mantissa <<= 1;
      } while ((mantissa & 0x400u) == 0);
      bits = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mantissa & 0x3FFu) << 13);
    }
  } else if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else {
    bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  }
  return std::bit_cast<float>(bits);
}

enum class SourceKind { U8, U16, U32, F16, F32, F64 };

// How each stored sample of a grey or RGB picture lands in the output picture.
struct SampleMap {
  SourceKind kind = SourceKind::U8;
  bool is_signed = false;
  bool invert = false;  // min-is-white grey
  unsigned samples_per_pixel = 1;
  unsigned out_channels = 1;
  std::array<int, 4> destination_of_sample{};  // -1: not used
  bool expand_grey = false;                    // floating-point grey goes to red, green and blue
  int alpha_sample = -1;
  bool associated_alpha = false;
};

template <class Out>
Out convert_sample(const std::uint8_t* p, SourceKind kind, bool is_signed) {
  if constexpr (std::is_same_v<Out, std::uint8_t>) {
    const std::uint8_t v = *p;
    return is_signed ? static_cast<std::uint8_t>(v ^ 0x80u) : v;
  } else if constexpr (std::is_same_v<Out, std::uint16_t>) {
    if (kind == SourceKind::U32) {
      std::uint32_t v = 0;
      std::memcpy(&v, p, 4);
      if (is_signed) v ^= 0x80000000u;
      return static_cast<std::uint16_t>(v >> 16);
    }
    std::uint16_t v = 0;
    std::memcpy(&v, p, 2);
    return is_signed ? static_cast<std::uint16_t>(v ^ 0x8000u) : v;
  } else {
    if (kind == SourceKind::F16) {
      std::uint16_t v = 0;
      std::memcpy(&v, p, 2);
      return half_to_float(v);
    }
    if (kind == SourceKind::F64) {
      double v = 0;
      std::memcpy(&v, p, 8);
      return static_cast<float>(v);
    }
    float v = 0;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <class Out>
Out invert_sample(Out v) {
  if constexpr (std::is_same_v<Out, float>)
    return 1.0f - v;
  else
    return static_cast<Out>(std::numeric_limits<Out>::max() - v);
}

std::size_t source_bytes(SourceKind kind) {
  switch (kind) {
    case SourceKind::U8: return 1;
    case SourceKind::U16:
    case SourceKind::F16: return 2;
    case SourceKind::U32:
    case SourceKind::F32: return 4;
    case SourceKind::F64: return 8;
  }
  return 1;
}

// Writes `count` pixels of stored samples into one output row from x0. `stride` is the number of
// samples per stored pixel in `src` (all of them when interleaved, 1 for one plane of a planar
// file) and `first` the index of the first sample it holds.
template <class Out>
void place_samples(const SampleMap& map, const std::uint8_t* src, std::size_t count, unsigned stride, unsigned first,
                   Out* row, std::size_t x0) {
  const std::size_t size = source_bytes(map.kind);
  for (unsigned s = first; s < first + stride; ++s) {
    const int destination = s < map.destination_of_sample.size() ? map.destination_of_sample[s] : -1;
    if (destination < 0) continue;
    const bool invert = map.invert && s != static_cast<unsigned>(map.alpha_sample);
    const std::uint8_t* p = src + (s - first) * size;
    Out* dst = row + x0 * map.out_channels + static_cast<unsigned>(destination);
    for (std::size_t x = 0; x < count; ++x, p += stride * size, dst += map.out_channels) {
      Out v = convert_sample<Out>(p, map.kind, map.is_signed);
      if (invert) v = invert_sample(v);
      dst[0] = v;
      if (map.expand_grey && destination == 0) {
        dst[1] = v;
        dst[2] = v;
      }
    }
  }
}

template <class Out>
void unpremultiply(std::vector<Out>& samples) {
  for (std::size_t i = 0; i + 4 <= samples.size(); i += 4) {
    const Out a = samples[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      if constexpr (std::is_same_v<Out, float>) {
        samples[i + c] = a > 0.0f ? samples[i + c] / a : 0.0f;
      } else {
        constexpr std::uint64_t kMax = std::numeric_limits<Out>::max();
        const std::uint64_t value = a == 0 ? 0 : (std::uint64_t{samples[i + c]} * kMax + a / 2) / a;
        samples[i + c] = static_cast<Out>(std::min(value, kMax));
      }
    }
  }
}

void unpremultiply_grey(std::vector<std::uint8_t>& s) {
  for (std::size_t i = 0; i + 2 <= s.size(); i += 2) {
    const unsigned a = s[i + 1];
    s[i] = static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, (s[i] * 255u + a / 2) / a));
  }
}
void unpremultiply_grey(std::vector<std::uint16_t>& s) {
  for (std::size_t i = 0; i + 2 <= s.size(); i += 2) {
    const std::uint64_t a = s[i + 1];
    s[i] = static_cast<std::uint16_t>(a == 0 ? 0 : std::min<std::uint64_t>(65535, (s[i] * 65535ull + a / 2) / a));
  }
}

struct Fields {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t extra_count = 0;
  const std::uint16_t* extra_types = nullptr;
  std::size_t max_bytes = kMaxAllocationBytes;  // the decode's allocation limit (DecodeLimits)
};

// The first extra sample that libtiff's RGBA reader also takes as alpha (unspecified extra samples
// count as premultiplied alpha when there are more than three samples).
void find_alpha(const Fields& f, unsigned colour_channels, SampleMap& map) {
  if (f.extra_count == 0 || f.extra_types == nullptr || f.samples <= colour_channels) return;
  const std::uint16_t type = f.extra_types[0];
  if (type == EXTRASAMPLE_ASSOCALPHA || type == EXTRASAMPLE_UNASSALPHA ||
      (type == EXTRASAMPLE_UNSPECIFIED && f.samples > 3)) {
    map.alpha_sample = static_cast<int>(colour_channels);
    map.associated_alpha = type != EXTRASAMPLE_UNASSALPHA;
  }
}

// The sample map for a picture read at full depth, or nothing when the RGBA reader must do it.
std::optional<SampleMap> direct_map(const Fields& f) {
  const bool grey = f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE;
  if (!grey && f.photometric != PHOTOMETRIC_RGB) return std::nullopt;
  const unsigned colour = grey ? 1 : 3;
  if (f.samples < colour) return std::nullopt;
  SampleMap map;
  const bool integer = f.format == SAMPLEFORMAT_UINT || f.format == SAMPLEFORMAT_INT || f.format == SAMPLEFORMAT_VOID;
  if (integer && f.bits == 8)
    map.kind = SourceKind::U8;
  else if (integer && f.bits == 16)
    map.kind = SourceKind::U16;
  else if (integer && f.bits == 32)
    map.kind = SourceKind::U32;
  else if (f.format == SAMPLEFORMAT_IEEEFP && f.bits == 16)
    map.kind = SourceKind::F16;
  else if (f.format == SAMPLEFORMAT_IEEEFP && f.bits == 32)
    map.kind = SourceKind::F32;
  else if (f.format == SAMPLEFORMAT_IEEEFP && f.bits == 64)
    map.kind = SourceKind::F64;
  else
    return std::nullopt;
  map.is_signed = f.format == SAMPLEFORMAT_INT;
  map.invert = f.photometric == PHOTOMETRIC_MINISWHITE;
  map.samples_per_pixel = f.samples;
  find_alpha(f, colour, map);
  const bool floating = f.format == SAMPLEFORMAT_IEEEFP;
  map.expand_grey = grey && floating;  // there is no floating-point grey layout
  const unsigned out_colour = map.expand_grey ? 3 : colour;
  map.out_channels = out_colour + (map.alpha_sample >= 0 ? 1 : 0);
  map.destination_of_sample.fill(-1);
  for (unsigned s = 0; s < colour; ++s) map.destination_of_sample[s] = map.expand_grey ? 0 : static_cast<int>(s);
  if (map.alpha_sample >= 0) map.destination_of_sample[colour] = static_cast<int>(out_colour);
  return map;
}

PixelLayout layout_of(const SampleMap& map) {
  const bool alpha = map.alpha_sample >= 0;
  switch (map.kind) {
    case SourceKind::U8:
      return map.out_channels <= 2 ? (alpha ? PixelLayout::La8 : PixelLayout::L8)
                                   : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    case SourceKind::U16:
    case SourceKind::U32:
      return map.out_channels <= 2 ? (alpha ? PixelLayout::La16 : PixelLayout::L16)
                                   : (alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16);
    default: return alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
  }
}

// Without a picture the rows are read and dropped: a dry run for libtiff's answer on data that
// cannot fill the picture.
template <class Out>
Status read_direct(TIFF* tif, MemoryFile& file, const Fields& f, const SampleMap& map, RasterImage* image) {
  Out* const out = image != nullptr ? image->data<Out>().data() : nullptr;
  const std::size_t row_samples = std::size_t{f.width} * map.out_channels;
  const bool planar = f.planar == PLANARCONFIG_SEPARATE && f.samples > 1;
  const unsigned planes = planar ? f.samples : 1;
  const unsigned stride = planar ? 1 : f.samples;

  if (TIFFIsTiled(tif) != 0) {
    std::uint32_t tile_width = 0, tile_height = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
    const std::uint64_t tile_size = TIFFTileSize64(tif);
    if (tile_width == 0 || tile_height == 0 || tile_size == 0 || tile_size > f.max_bytes) {
      return tiff_error("tile size is invalid");
    }
    const std::uint64_t tile_row_bytes = std::uint64_t{tile_width} * stride * source_bytes(map.kind);
    if (tile_row_bytes * tile_height > tile_size) return tiff_error("tile size is invalid");
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(tile_size));
    for (unsigned plane = 0; plane < planes; ++plane) {
      for (std::uint32_t ty = 0; ty < f.height; ty += std::min(tile_height, f.height - ty)) {
        for (std::uint32_t tx = 0; tx < f.width; tx += std::min(tile_width, f.width - tx)) {
          if (TIFFReadTile(tif, buffer.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) < 0) {
            return read_failure(file, "tile data cannot be read");
          }
          const std::uint32_t rows = std::min(tile_height, f.height - ty);
          const std::uint32_t columns = std::min(tile_width, f.width - tx);
          for (std::uint32_t r = 0; out != nullptr && r < rows; ++r) {
            place_samples<Out>(map, buffer.data() + r * tile_row_bytes, columns, stride, plane,
                               out + (std::size_t{ty} + r) * row_samples, tx);
          }
        }
      }
    }
  } else {
    const std::uint64_t line_size = TIFFScanlineSize64(tif);
    const std::uint64_t needed = std::uint64_t{f.width} * stride * source_bytes(map.kind);
    if (line_size < needed || line_size > f.max_bytes) return tiff_error("row size is invalid");
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(line_size));
    for (unsigned plane = 0; plane < planes; ++plane) {
      for (std::uint32_t y = 0; y < f.height; ++y) {
        if (TIFFReadScanline(tif, buffer.data(), y, static_cast<std::uint16_t>(plane)) < 0) {
          return read_failure(file, "strip data cannot be read");
        }
        if (out != nullptr) place_samples<Out>(map, buffer.data(), f.width, stride, plane, out + y * row_samples, 0);
      }
    }
  }
  if (image != nullptr && map.alpha_sample >= 0 && map.associated_alpha) {
    if (map.out_channels == 4)
      unpremultiply(image->data<Out>());
    else if constexpr (!std::is_same_v<Out, float>)
      unpremultiply_grey(image->data<Out>());
  }
  return {};
}

// libtiff's RGBA reader: 8 bits, premultiplied alpha. Asked for the file's own orientation it
// leaves the rows as stored.
Result<RasterImage> read_rgba(TIFF* tif, MemoryFile& file, const Fields& f, std::uint16_t orientation) {
  std::array<char, 1024> message{};
  if (TIFFRGBAImageOK(tif, message.data()) == 0) return tiff_error(std::string("cannot be read: ") + message.data());
  if (!checked_sample_count(f.width, f.height, PixelLayout::Rgba8, f.max_bytes)) {
    return RasterImage::allocate(PixelLayout::Rgba8, f.width, f.height, f.max_bytes).error();
  }
  std::vector<std::uint32_t> raster(std::size_t{f.width} * f.height);
  if (TIFFReadRGBAImageOriented(tif, f.width, f.height, raster.data(), orientation, 1) == 0) {
    return read_failure(file, "pixel data cannot be read");
  }
  bool opaque = true;
  bool neutral = true;
  for (const std::uint32_t p : raster) {
    opaque = opaque && TIFFGetA(p) == 255;
    neutral = neutral && TIFFGetR(p) == TIFFGetG(p) && TIFFGetG(p) == TIFFGetB(p);
  }
  const bool grey_source = f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE;
  const PixelLayout layout = !opaque                    ? PixelLayout::Rgba8
                             : (grey_source && neutral) ? PixelLayout::L8
                                                        : PixelLayout::Rgb8;
  auto allocated = RasterImage::allocate(layout, f.width, f.height, f.max_bytes);
  if (!allocated) return allocated;
  auto& out = allocated->u8();
  const unsigned channels = channel_count(layout);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t p = raster[i];
    std::uint8_t* dst = out.data() + i * channels;
    dst[0] = static_cast<std::uint8_t>(TIFFGetR(p));
    if (channels >= 3) {
      dst[1] = static_cast<std::uint8_t>(TIFFGetG(p));
      dst[2] = static_cast<std::uint8_t>(TIFFGetB(p));
    }
    if (channels == 4) dst[3] = static_cast<std::uint8_t>(TIFFGetA(p));
  }
  raster = {};
  if (layout == PixelLayout::Rgba8) unpremultiply(out);
  return allocated;
}

// The bytes of the file that some strip or tile covers, each counted once: strips may share their
// bytes, and counted once for each a few hundred bytes would vouch for a gigabyte. Every span was
// read from the file's own offset and byte count arrays, so there are fewer of them than bytes.
std::uint64_t covered_bytes(TIFF* tif, std::uint32_t count, std::uint64_t file_size) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // [begin, end)
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
    const std::uint64_t length = offset < file_size ? std::min(TIFFGetStrileByteCount(tif, i), file_size - offset) : 0;
    if (length > 0) spans.emplace_back(offset, offset + length);
  }
  std::sort(spans.begin(), spans.end());
  std::uint64_t covered = 0;
  std::uint64_t reached = 0;
  for (const auto& [begin, end] : spans) {
    if (end > std::max(begin, reached)) covered += end - std::max(begin, reached);
    reached = std::max(reached, end);
  }
  return covered;
}

// The most bytes the data present in the file can decode to, for the compressions whose expansion
// is bounded; nothing for the others. Shared bytes decode once for each strip that holds them, to
// more than this: such a file takes the dry run before its picture is allocated.
std::optional<std::uint64_t> strile_capacity(TIFF* tif, std::uint16_t compression, std::uint64_t file_size) {
  std::uint64_t ratio = 0;
  switch (compression) {
    case COMPRESSION_NONE: ratio = 1; break;
    case COMPRESSION_PACKBITS: ratio = 128; break;  // two bytes repeat one up to 128 times
    case COMPRESSION_LZW: ratio = 4096; break;      // a 12-bit code stands for at most 4,096 bytes
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: ratio = 1040; break;  // deflate's limit is about 1,032 to one
    default:
      // A scheme libtiff has no codec for decodes nothing.
      if (TIFFIsCODECConfigured(compression) == 0) return 0;
      return std::nullopt;
  }
  const std::uint32_t count = TIFFIsTiled(tif) != 0 ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  return covered_bytes(tif, count, file_size) * ratio + ratio;
}

bool is_fax(std::uint16_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
         compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
}

// libtiff's fax decoders take data that ends early in a strip as a badly terminated strip: they
// report success and leave the rows after it as the buffer held them. The rows they fill, counted,
// tell a whole strip from a cut one. The fill function gets no context, so the count is the thread's.
using FaxFill = void (*)(unsigned char*, std::uint32_t*, std::uint32_t*, std::uint32_t);
struct FaxRows {
  FaxFill fill = nullptr;
  std::uint64_t whole = 0;
};
thread_local FaxRows fax_rows;

void fill_and_count(unsigned char* row, std::uint32_t* runs, std::uint32_t* end, std::uint32_t width) {
  std::uint64_t covered = 0;
  for (const std::uint32_t* run = runs; run < end; ++run) covered += *run;
  if (covered >= width) ++fax_rows.whole;  // a cut row ends before its width
  fax_rows.fill(row, runs, end, width);
}

// Counts the rows of a fax-coded file as it decodes; false, and nothing changed, for other files.
bool count_fax_rows(TIFF* tif, std::uint16_t compression) {
  FaxFill fill = nullptr;
  if (!is_fax(compression) || TIFFGetField(tif, TIFFTAG_FAXFILLFUNC, &fill) == 0 || fill == nullptr) return false;
  if (fill != fill_and_count) fax_rows.fill = fill;
  return TIFFSetField(tif, TIFFTAG_FAXFILLFUNC, fill_and_count) != 0;
}

std::array<char, 1024>& message_buffer() {
  thread_local std::array<char, 1024> message{};
  return message;
}

// The RGBA reader's dry run: every strip or tile decoded and dropped in the order that reader takes
// them (row bands, then planes), failing where it would fail, and where fax data counted by
// count_fax_rows ends before its strip or tile is whole.
Status read_striles_in_rgba_order(TIFF* tif, MemoryFile& file, const Fields& f, bool fax_rows_counted) {
  const bool tiled = TIFFIsTiled(tif) != 0;
  const std::uint64_t unit = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  if (unit == 0 || unit > f.max_bytes) return read_failure(file, "pixel data cannot be read");
  // Left unwritten: pages the decoding never reaches cost nothing.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(unit));
  const std::uint32_t planes = f.planar == PLANARCONFIG_SEPARATE ? f.samples : 1;
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const std::uint32_t per_plane = count / planes;
  std::uint32_t band = 0;  // rows per strip, or per tile
  TIFFGetFieldDefaulted(tif, tiled ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &band);
  band = std::clamp(band, 1u, f.height);
  for (std::uint32_t at = 0; at < per_plane; ++at) {
    for (std::uint32_t plane = 0; plane < planes; ++plane) {
      const std::uint32_t strile = at + plane * per_plane;
      const std::uint64_t filled_before = fax_rows.whole;
      const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, strile, buffer.get(), static_cast<tmsize_t>(unit))
                                 : TIFFReadEncodedStrip(tif, strile, buffer.get(), static_cast<tmsize_t>(unit));
      if (got < 0) return read_failure(file, "pixel data cannot be read");
      // A tile is decoded whole; the last strip holds the rows that are left.
      const std::uint64_t rows =
          tiled ? band
                : std::min<std::uint64_t>(band, f.height - std::min<std::uint64_t>(f.height, std::uint64_t{at} * band));
      const std::uint64_t filled = fax_rows.whole - filled_before;
      if (fax_rows_counted && filled < rows) {
        return tiff_error("pixel data cannot be read: the fax data of " + std::string(tiled ? "tile " : "strip ") +
                          std::to_string(strile) + " ends after " + std::to_string(filled) + " of its " +
                          std::to_string(rows) + " rows");
      }
    }
  }
  return {};
}

// The decoded bytes the picture's strips or tiles hold.
std::uint64_t stored_bytes(TIFF* tif, const Fields& f) {
  std::uint64_t total = 0;
  const bool tiled = TIFFIsTiled(tif) != 0;
  const std::uint64_t unit = tiled ? TIFFTileSize64(tif) : TIFFScanlineSize64(tif);
  const std::uint64_t count = tiled ? std::uint64_t{TIFFNumberOfTiles(tif)}
                                    : std::uint64_t{f.height} * (f.planar == PLANARCONFIG_SEPARATE ? f.samples : 1);
  if (__builtin_mul_overflow(unit, count, &total)) return UINT64_MAX;
  return total;
}

Result<DecoderOutput> decode(const DecoderInput& input, bool bounded = true) {
  silence_global_handlers();
  BufferedReader streamed(input.source());
  const auto bytes = input.bytes();
  MemoryFile file{bytes.value_or(std::span<const std::uint8_t>{}), input.size(), bytes ? nullptr : &streamed, 0, {}};
  platform::Handle<TIFFOpenOptions, TIFFOpenOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return tiff_error("reader cannot be created");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(input.limits().max_allocation_bytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), error_handler, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), warning_handler, nullptr);
  TiffHandle tif(TIFFClientOpenExt("memory", "r", &file, read_proc, write_proc, seek_proc, close_proc, size_proc,
                                   map_proc, unmap_proc, options.get()));
  if (!tif) return read_failure(file, "header cannot be read");

  Fields f;
  f.max_bytes = input.limits().max_allocation_bytes;
  if (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &f.width) == 0 ||
      TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &f.height) == 0) {
    return tiff_error("image size is missing");
  }
  if (f.width == 0 || f.height == 0) {
    return tiff_error("dimensions " + std::to_string(f.width) + "x" + std::to_string(f.height) + " are invalid");
  }
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &f.bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &f.samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &f.format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &f.planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &f.compression);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &f.extra_count, &f.extra_types);
  if (TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &f.photometric) == 0) {
    // Without the tag libtiff's reader guesses from the sample count; so do we.
    f.photometric = f.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, f.photometric);
  }

  DecoderOutput output;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  output.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  std::uint32_t icc_size = 0;
  void* icc_data = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_size, &icc_data) != 0 && icc_data != nullptr && icc_size > 0) {
    const auto* icc = static_cast<const std::uint8_t*>(icc_data);
    output.icc.emplace(icc, icc + icc_size);
  }

  if (const auto map = direct_map(f)) {
    const PixelLayout layout = layout_of(*map);
    const auto read_into = [&](RasterImage* image) {
      switch (sample_type(layout)) {
        case SampleType::U8: return read_direct<std::uint8_t>(tif.get(), file, f, *map, image);
        case SampleType::U16: return read_direct<std::uint16_t>(tif.get(), file, f, *map, image);
        case SampleType::F32: return read_direct<float>(tif.get(), file, f, *map, image);
      }
      return Status{};
    };
    // Strips or tiles that cannot hold the picture fail before it is allocated, with libtiff's
    // answer; should they fill it after all (libtiff re-estimates some byte counts), it is read again.
    const auto capacity = strile_capacity(tif.get(), f.compression, input.size());
    if (bounded && capacity && checked_sample_count(f.width, f.height, layout, f.max_bytes) &&
        *capacity < stored_bytes(tif.get(), f)) {
      FENNOW_TRY(read_into(nullptr));
      return decode(input, false);
    }
    FENNOW_ASSIGN_OR_RETURN(auto allocated, RasterImage::allocate(layout, f.width, f.height, f.max_bytes));
    FENNOW_TRY(read_into(&allocated));
    output.image = std::move(allocated);
  } else {
    // Fax data always takes the dry run: libtiff's decoders would take a cut strip for a whole one.
    const auto capacity = strile_capacity(tif.get(), f.compression, input.size());
    const bool fax_rows_counted = bounded && count_fax_rows(tif.get(), f.compression);
    const bool unproven = fax_rows_counted || (capacity && *capacity < stored_bytes(tif.get(), f));
    if (bounded && unproven && checked_sample_count(f.width, f.height, PixelLayout::Rgba8, f.max_bytes) &&
        TIFFRGBAImageOK(tif.get(), message_buffer().data()) != 0) {
      FENNOW_TRY(read_striles_in_rgba_order(tif.get(), file, f, fax_rows_counted));
      return decode(input, false);
    }
    FENNOW_ASSIGN_OR_RETURN(auto image, read_rgba(tif.get(), file, f, output.orientation));
    output.image = std::move(image);
  }
  return output;
}

}  // namespace

Result<DecoderOutput> decode_tiff(const DecoderInput& input) {
  try {
    return decode(input);
  } catch (const std::bad_alloc&) {
    return tiff_error("image does not fit in memory");
  }
}

}  // namespace fennow::engine
