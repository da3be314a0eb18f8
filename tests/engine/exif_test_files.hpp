/*
 * Creates small real JPEG, PNG and WebP files from one synthetic gradient using the codec
 * libraries (JPEG through a fixture helper), decodes them back to raw pixels, and splits files
 * into their JPEG segments, PNG chunks or WebP chunks so tests can check what an embedding step
 * wrote. The decoders return an empty vector when the library rejects a file, so a test can
 * compare that result directly. The walkers are independent of the codecs and only follow each
 * format's length fields.
 */
#pragma once
// Small real JPEG, PNG and WebP files for the EXIF embedding tests, written and read back with the
// codec libraries themselves, plus test-side walkers over their segments and chunks.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "common/system_jpeg.hpp"
#include "support/image_fixtures.hpp"

namespace fennow::engine::test {

using ByteVector = std::vector<std::uint8_t>;

// A gradient with a transparent corner when alpha is asked for.
inline ByteVector test_pixels(int width, int height, int channels) {
  ByteVector pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const bool alpha = channels == 4 && c == 3;
        // Colour samples follow (x*16 + y*8 + c*60) & 0xFF, so x=2, y=1, c=1 gives 32+8+60 = 100.
        // Alpha is 0 in the top-left quarter (x < width/2 and y < height/2) and 255 elsewhere.
        pixels.push_back(static_cast<std::uint8_t>(alpha ? (x < width / 2 && y < height / 2 ? 0 : 255)
                                                         : (x * 16 + y * 8 + c * 60) & 0xFF));
      }
    }
  }
  return pixels;
}

inline ByteVector make_jpeg(int width, int height, int components) {
  // The samples are generated with the same channel count as requested, so components must match
  // the chosen colour model (1 for grey, 3 for RGB).
  return test_images::make_jpeg({.width = static_cast<std::uint32_t>(width),
                                 .height = static_cast<std::uint32_t>(height),
                                 .color = components == 1 ? test_images::JpegColor::Grey : test_images::JpegColor::Rgb,
                                 .samples = test_pixels(width, height, components)});
}

// The pixels as libjpeg gives them; empty when it refuses the file.
inline ByteVector decode_jpeg(const ByteVector& file) {
  auto decoded = test_support::decode_with_system_libjpeg(file);
  return decoded ? std::move(decoded->pixels) : ByteVector{};
}

inline ByteVector make_png(int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  const ByteVector pixels = test_pixels(width, height, 3);
  png_alloc_size_t size = 0;
  // With a null buffer, libpng only reports the byte count it needs in size. The second call then
  // writes into a buffer of that size, and the final resize trims to the count actually written.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  ByteVector out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// The RGB pixels, or nothing when libpng refuses the file.
inline ByteVector decode_png(const ByteVector& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  // The output format must be set after begin_read and before PNG_IMAGE_SIZE, because the size
  // depends on the format. This makes libpng convert any stored format to 3-byte RGB.
  image.format = PNG_FORMAT_RGB;
  ByteVector pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

enum class WebpKind { LossyOpaque, LossyAlpha, LosslessAlpha };

inline ByteVector make_webp(int width, int height, WebpKind kind) {
  std::uint8_t* output = nullptr;
  std::size_t size = 0;
  if (kind == WebpKind::LossyOpaque) {
    const ByteVector pixels = test_pixels(width, height, 3);
    // The stride is width*3 and the lossy quality is 80.
    size = WebPEncodeRGB(pixels.data(), width, height, width * 3, 80, &output);
  } else {
    const ByteVector pixels = test_pixels(width, height, 4);
    size = kind == WebpKind::LossyAlpha ? WebPEncodeRGBA(pixels.data(), width, height, width * 4, 80, &output)
                                        : WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &output);
  }
  // The buffer belongs to libwebp, so it is copied and then released with WebPFree rather than
  // delete.
  ByteVector out(output, output + size);
  WebPFree(output);
  return out;
}

inline ByteVector decode_webp(const ByteVector& file) {
  int width = 0;
  int height = 0;
  std::uint8_t* pixels = WebPDecodeRGBA(file.data(), file.size(), &width, &height);
  if (pixels == nullptr) return {};
  // WebPDecodeRGBA yields 4 bytes per pixel regardless of whether the file has alpha.
  ByteVector out(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  WebPFree(pixels);
  return out;
}

// Markers of the segments after SOI up to and including SOS, and where SOS starts.
struct JpegLayout {
  std::vector<std::uint8_t> markers;
  std::vector<ByteVector> contents;
  std::size_t scan_at = 0;
};

// Starts at 2 to skip SOI. A segment's length counts its own two length bytes, so a length of 16
// gives 14 content bytes and the next marker sits 18 bytes on. Because SOS is recorded in markers
// but not in contents, contents ends up one shorter once SOS is found.
inline JpegLayout jpeg_layout(const ByteVector& file) {
  JpegLayout layout;
  std::size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const std::uint8_t marker = file[at + 1];
    const std::size_t length = (std::size_t{file[at + 2]} << 8) | file[at + 3];
    layout.markers.push_back(marker);
    if (marker == 0xDA) {
      layout.scan_at = at;
      break;
    }
    layout.contents.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                 file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    at += 2 + length;
  }
  return layout;
}

struct ChunkInfo {
  std::string type;
  ByteVector data;
  std::uint32_t stored_crc = 0;
};

inline std::vector<ChunkInfo> png_chunks(const ByteVector& file) {
  std::vector<ChunkInfo> chunks;
  // Skips the 8-byte PNG signature. Each chunk is a 4-byte big-endian length, a 4-byte type, the
  // data and a 4-byte CRC, so the next chunk starts 12 + length bytes later.
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                               (std::size_t{file[at + 2]} << 8) | file[at + 3];
    ChunkInfo chunk{std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                file.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                    ByteVector(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                               file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length)),
                    0};
    for (int i = 0; i < 4; ++i)
      chunk.stored_crc = (chunk.stored_crc << 8) | file[at + 8 + length + static_cast<std::size_t>(i)];
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

// Reads a little-endian value, as RIFF size fields are stored.
inline std::uint32_t read_le32(const ByteVector& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
         (std::uint32_t{bytes[at + 3]} << 24);
}

inline std::vector<ChunkInfo> webp_chunks(const ByteVector& file) {
  std::vector<ChunkInfo> chunks;
  // Skips the 12-byte RIFF/WEBP header. Chunk data is padded to an even length, so a size of 5
  // advances by 8 + 5 + 1 = 14.
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    const std::size_t size = read_le32(file, at + 4);
    chunks.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                                  file.begin() + static_cast<std::ptrdiff_t>(at + 4)),
                      ByteVector(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                 file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size)),
                      0});
    at += 8 + size + (size & 1);
  }
  return chunks;
}

inline std::vector<std::string> types_of(const std::vector<ChunkInfo>& chunks) {
  std::vector<std::string> types;
  for (const auto& chunk : chunks) types.push_back(chunk.type);
  return types;
}

}  // namespace fennow::engine::test
