/*
 * Builds small image files and ICC profiles in memory for the engine tests. JPEG, PNG, GIF and
 * WebP files come from the libraries' own encoders, writing into a Bytes vector through memory
 * destinations or write callbacks. PNG and WebP chunks are then spliced in or assembled byte by
 * byte, so tests can place chunks where the encoders would not. The profiles are built with lcms2
 * and serialised by save_profile. pattern supplies samples whenever a shape leaves them empty, and
 * exif_with_orientation supplies a block for the exif fields.
 */
#include "support/image_fixtures.hpp"

#include <gif_lib.h>
#include <lcms2.h>
#include <png.h>
#include <stdlib.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>

namespace fennow::test_images {

Bytes read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as end-of-stream straight away, so the result is then
  // empty.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes pattern(std::uint32_t width, std::uint32_t height, unsigned channels) {
  Bytes samples(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        // Each sample is (x·40 + y·90 + c·60 + 10) mod 256. For example, channel 2 of pixel (1, 0)
        // is 40 + 120 + 10 = 170.
        samples[(std::size_t{y} * width + x) * channels + c] =
            static_cast<std::uint8_t>((x * 40 + y * 90 + c * 60 + 10) % 256);
      }
    }
  }
  return samples;
}

Bytes exif_with_orientation(std::uint16_t orientation) {
  // Builds a 26-byte little-endian TIFF block. The 8-byte header points IFD0 at offset 8. Its
  // single entry is tag 0x0112, type 3 (SHORT), count 1, with the value in the first two bytes of
  // its 4-byte field, low byte first. A zero next-IFD offset ends the block. Orientation 6 gives
  // value bytes 6, 0.
  return {'I',
          'I',
          0x2a,
          0,
          8,
          0,
          0,
          0,  // header, IFD0 at 8
          1,
          0,  // one entry
          0x12,
          0x01,
          3,
          0,
          1,
          0,
          0,
          0,
          static_cast<std::uint8_t>(orientation & 0xff),
          static_cast<std::uint8_t>(orientation >> 8),
          0,
          0,
          0,
          0,
          0,
          0};  // no next IFD
}

// ---------------------------------------------------------------- JPEG

Bytes make_jpeg(const JpegShape& shape) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer and grows it as it writes. out and size are valid only
  // after jpeg_finish_compress.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = shape.width;
  info.image_height = shape.height;
  int components = 3;
  switch (shape.color) {
    case JpegColor::Grey:
      components = 1;
      info.in_color_space = JCS_GRAYSCALE;
      break;
    case JpegColor::Rgb:
      components = 3;
      info.in_color_space = JCS_RGB;
      break;
    case JpegColor::Cmyk:
    case JpegColor::Ycck:
      components = 4;
      info.in_color_space = JCS_CMYK;
      break;
  }
  info.input_components = components;
  // jpeg_set_defaults picks its settings from in_color_space, so the colour space and component
  // count must be set before it.
  jpeg_set_defaults(&info);
  // The input stays CMYK; libjpeg converts it and stores YCCK in the file.
  if (shape.color == JpegColor::Ycck) jpeg_set_colorspace(&info, JCS_YCCK);
  jpeg_set_quality(&info, shape.quality, TRUE);
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;  // 4:4:4 keeps small test pictures close to their samples
    info.comp_info[c].v_samp_factor = 1;
  }
  if (shape.progressive) jpeg_simple_progression(&info);
  // Markers can only be written between jpeg_start_compress and the first scanline, so EXIF and
  // ICC go here.
  jpeg_start_compress(&info, TRUE);
  if (shape.exif) {
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), shape.exif->begin(), shape.exif->end());
    jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  if (shape.icc) jpeg_write_icc_profile(&info, shape.icc->data(), static_cast<unsigned>(shape.icc->size()));
  // Given samples must hold width × height × components bytes, because rows are read at that
  // stride.
  const Bytes samples =
      shape.samples.empty() ? pattern(shape.width, shape.height, static_cast<unsigned>(components)) : shape.samples;
  const std::size_t stride = std::size_t{shape.width} * static_cast<std::size_t>(components);
  while (info.next_scanline < info.image_height) {
    // libjpeg's API takes non-const row pointers, hence the cast.
    auto* row = const_cast<JSAMPLE*>(samples.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(out, out + size);
  // The memory destination's buffer is released with free once its bytes are copied.
  std::free(out);
  return bytes;
}

// ---------------------------------------------------------------- PNG

Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data) {
  Bytes chunk;
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(length >> shift));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers the type and data, so the four length bytes are skipped. For an empty IEND
  // chunk, only "IEND" is hashed.
  const auto crc = static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  return chunk;
}

Bytes insert_png_chunk(const Bytes& png, const Bytes& chunk, std::string_view before) {
  // The walk starts past the 8-byte signature and steps 12 + length per chunk (length, type, data,
  // CRC). It stops at the first chunk of type `before`. In a file whose chunks run exactly to its
  // end, a missing type leaves the offset at the end, so the chunk is appended.
  std::size_t offset = 8;
  while (offset + 8 <= png.size()) {
    const std::uint32_t length = std::uint32_t{png[offset]} << 24 | std::uint32_t{png[offset + 1]} << 16 |
                                 std::uint32_t{png[offset + 2]} << 8 | png[offset + 3];
    if (std::string_view(reinterpret_cast<const char*>(png.data() + offset + 4), 4) == before) break;
    offset += 12 + length;
  }
  Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(offset));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(offset), png.end());
  return out;
}

namespace {

// libpng write callback; the I/O pointer is the Bytes vector given to png_set_write_fn.
extern "C" void append_png(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Nothing is buffered outside the vector, so flushing has nothing to do.
extern "C" void flush_png(png_structp) {}

// Samples per pixel for a PNG colour type. Palette (3) stores one index, and any type not listed
// counts as 4.
unsigned png_channels(int color_type) {
  switch (color_type) {
    case 0:
    case 3: return 1;
    case 4: return 2;
    case 2: return 3;
    default: return 4;
  }
}

}  // namespace

Bytes make_png(const PngShape& shape) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_png, flush_png);
  png_set_IHDR(png, info, shape.width, shape.height, shape.bit_depth, shape.color_type,
               shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Whole r,g,b triples only; a trailing partial triple is ignored.
  for (std::size_t i = 0; i + 2 < shape.palette_rgb.size(); i += 3) {
    palette.push_back({shape.palette_rgb[i], shape.palette_rgb[i + 1], shape.palette_rgb[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // This writes the signature, IHDR and PLTE. The chunks spliced in after encoding are placed
  // relative to these.
  png_write_info(png, info);

  const unsigned channels = png_channels(shape.color_type);
  const std::size_t per_row = std::size_t{shape.width} * channels;
  std::vector<std::uint16_t> samples = shape.samples;
  if (samples.empty()) {
    const unsigned max = (1u << shape.bit_depth) - 1;
    samples.resize(per_row * shape.height);
    // The default samples are (i·37 + 11) mod 2^depth. At depth 1, sample 0 is 11 mod 2 = 1.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>((i * 37 + 11) % (max + 1));
  }
  // Bits per row rounded up to whole bytes. For 3 pixels at 1 bit, that is (3 + 7) / 8 = 1 byte.
  const std::size_t row_bytes = (per_row * static_cast<std::size_t>(shape.bit_depth) + 7) / 8;
  Bytes row(row_bytes);
  // For Adam7, png_set_interlace_handling returns 7 passes. On each pass libpng takes the full
  // rows and keeps the pixels that pass needs, so every row is rebuilt each pass.
  const int passes = shape.interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < shape.height; ++y) {
      std::fill(row.begin(), row.end(), 0);
      for (std::size_t i = 0; i < per_row; ++i) {
        const std::uint16_t v = samples[y * per_row + i];
        if (shape.bit_depth == 16) {
          row[2 * i] = static_cast<std::uint8_t>(v >> 8);
          row[2 * i + 1] = static_cast<std::uint8_t>(v & 0xff);
        } else if (shape.bit_depth == 8) {
          row[i] = static_cast<std::uint8_t>(v);
        } else {
          // Sub-byte samples are packed from the high bit down. At depth 2, sample i = 1 starts at
          // bit 2 and is shifted by 8 − 2 − 2 = 4.
          const std::size_t bit = i * static_cast<std::size_t>(shape.bit_depth);
          row[bit / 8] =
              static_cast<std::uint8_t>(row[bit / 8] | v << (8 - shape.bit_depth - static_cast<int>(bit % 8)));
        }
      }
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);

  // tRNS must follow PLTE and precede IDAT. libpng already wrote PLTE before the first IDAT, so
  // inserting before IDAT satisfies both.
  if (!shape.trns.empty()) out = insert_png_chunk(out, png_chunk("tRNS", shape.trns), "IDAT");
  if (shape.icc) {
    // iCCP payload: the profile name "icc", its null terminator, compression method 0, then the
    // zlib stream from compress2. compressBound sizes the buffer, and packed_size is cut to the
    // real length.
    Bytes payload = {'i', 'c', 'c', 0, 0};
    uLongf packed_size = compressBound(static_cast<uLong>(shape.icc->size()));
    Bytes packed(packed_size);
    compress2(packed.data(), &packed_size, shape.icc->data(), static_cast<uLong>(shape.icc->size()), 9);
    payload.insert(payload.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
    // iCCP must come before PLTE when there is one, otherwise before IDAT.
    out = insert_png_chunk(out, png_chunk("iCCP", payload), palette.empty() ? "IDAT" : "PLTE");
  }
  if (shape.exif_before_idat) out = insert_png_chunk(out, png_chunk("eXIf", *shape.exif_before_idat), "IDAT");
  // Inserting before IEND places this eXIf after the image data.
  if (shape.exif_after_idat) out = insert_png_chunk(out, png_chunk("eXIf", *shape.exif_after_idat), "IEND");
  return out;
}

// ---------------------------------------------------------------- GIF

namespace {

// giflib write callback; UserData is the vector given to EGifOpen. Returning the full length tells
// giflib every byte was taken.
extern "C" int append_gif(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

}  // namespace

Bytes make_gif(const GifShape& shape) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_gif, &error);
  // Forces the GIF89a header, which the graphics control extensions below belong to.
  EGifSetGifVersion(gif, true);
  const int colours = static_cast<int>(shape.palette_rgb.size() / 3);
  std::vector<GifColorType> entries;
  for (int i = 0; i < colours; ++i) {
    entries.push_back({shape.palette_rgb[static_cast<std::size_t>(i) * 3],
                       shape.palette_rgb[static_cast<std::size_t>(i) * 3 + 1],
                       shape.palette_rgb[static_cast<std::size_t>(i) * 3 + 2]});
  }
  // giflib's GifMakeMapObject only accepts a colour count that is a power of two. The default
  // 4-colour palette meets this.
  ColorMapObject* map = GifMakeMapObject(colours, entries.data());
  // Colour resolution 8 and background index 0. The map is global here, or else given to each
  // image descriptor as a local map.
  EGifPutScreenDesc(gif, shape.screen_width, shape.screen_height, 8, 0, shape.global_palette ? map : nullptr);
  for (const GifFrame& frame : shape.frames) {
    if (frame.transparent_index >= 0) {
      // Graphics control block: flag bit 1 marks a transparent index, the delay is 0, and the last
      // byte is the index.
      const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(frame.transparent_index)};
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced,
                     shape.global_palette ? nullptr : map);
    // The default indices are i mod colours. With 4 colours and width 4, every row reads 0, 1, 2,
    // 3.
    std::vector<std::uint8_t> indices = frame.indices;
    if (indices.empty()) {
      indices.resize(std::size_t{frame.width} * frame.height);
      for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint8_t>(i % static_cast<std::size_t>(colours));
    }
    std::vector<std::uint32_t> order;
    if (frame.interlaced) {
      // giflib writes lines in the order it is given them, so interlaced frames are fed in GIF's
      // four-pass row order: every 8th row from 0, every 8th from 4, every 4th from 2, then every
      // 2nd from 1. A 3-row frame goes out as rows 0, 2, 1.
      for (std::uint32_t start : {0u, 4u, 2u, 1u}) {
        const std::uint32_t step = start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2;
        for (std::uint32_t y = start; y < frame.height; y += step) order.push_back(y);
      }
    } else {
      for (std::uint32_t y = 0; y < frame.height; ++y) order.push_back(y);
    }
    for (const std::uint32_t y : order) EGifPutLine(gif, indices.data() + std::size_t{y} * frame.width, frame.width);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// ---------------------------------------------------------------- WebP

Bytes make_webp(std::uint32_t width, std::uint32_t height, bool alpha, bool lossless, const Bytes& samples) {
  const unsigned channels = alpha ? 4 : 3;
  const Bytes pixels = samples.empty() ? pattern(width, height, channels) : samples;
  // Given samples must be width × height × channels bytes, matching this stride.
  const int w = static_cast<int>(width), h = static_cast<int>(height), stride = w * static_cast<int>(channels);
  std::uint8_t* out = nullptr;
  std::size_t size = 0;
  if (lossless) {
    size = alpha ? WebPEncodeLosslessRGBA(pixels.data(), w, h, stride, &out)
                 : WebPEncodeLosslessRGB(pixels.data(), w, h, stride, &out);
  } else {
    // Lossy files use quality 95. libwebp allocates the output, which is copied and then released
    // with WebPFree.
    size = alpha ? WebPEncodeRGBA(pixels.data(), w, h, stride, 95, &out)
                 : WebPEncodeRGB(pixels.data(), w, h, stride, 95, &out);
  }
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

Bytes webp_image_chunks(const Bytes& simple_webp) {
  Bytes chunks;
  // Skips the 12-byte RIFF header ("RIFF", size, "WEBP"). Each chunk then has an 8-byte header
  // with a little-endian size and is padded to an even length. A 9-byte VP8L chunk spans 8 + 9 + 1
  // = 18 bytes. The end is clamped to the file size.
  std::size_t offset = 12;
  while (offset + 8 <= simple_webp.size()) {
    const std::uint32_t size = std::uint32_t{simple_webp[offset + 4]} | std::uint32_t{simple_webp[offset + 5]} << 8 |
                               std::uint32_t{simple_webp[offset + 6]} << 16 |
                               std::uint32_t{simple_webp[offset + 7]} << 24;
    const std::size_t end = std::min(simple_webp.size(), offset + 8 + size + (size & 1));
    // VP8X is dropped so the remaining image chunks can be placed inside a new extended file.
    if (std::memcmp(simple_webp.data() + offset, "VP8X", 4) != 0) {
      chunks.insert(chunks.end(), simple_webp.begin() + static_cast<std::ptrdiff_t>(offset),
                    simple_webp.begin() + static_cast<std::ptrdiff_t>(end));
    }
    offset = end;
  }
  return chunks;
}

Bytes riff_chunk(std::string_view fourcc, std::span<const std::uint8_t> data) {
  Bytes chunk(fourcc.begin(), fourcc.end());
  const auto size = static_cast<std::uint32_t>(data.size());
  // The size field records the unpadded size; the pad byte added for an odd size is not counted.
  for (int shift = 0; shift < 32; shift += 8) chunk.push_back(static_cast<std::uint8_t>(size >> shift));
  chunk.insert(chunk.end(), data.begin(), data.end());
  if (size & 1) chunk.push_back(0);
  return chunk;
}

namespace {
// Writes value's low 24 bits, little-endian.
void put24(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 24; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
}  // namespace

Bytes make_webp_extended(const WebpExtended& shape) {
  Bytes vp8x;
  std::uint8_t flags = 0;
  // The bits follow the WebP VP8X layout: ICC 0x20, alpha 0x10, EXIF 0x08, animation 0x02. They
  // are set from the shape alone, even when the matching chunks are absent.
  if (shape.icc) flags |= 0x20;
  if (shape.alpha_flag) flags |= 0x10;
  if (shape.exif) flags |= 0x08;
  if (shape.animation_flag) flags |= 0x02;
  vp8x = {flags, 0, 0, 0};
  // Canvas sizes are stored minus one, so the default 4×3 canvas writes 3 and 2.
  put24(vp8x, shape.canvas_width - 1);
  put24(vp8x, shape.canvas_height - 1);
  Bytes body = {'W', 'E', 'B', 'P'};
  auto append = [&body](const Bytes& chunk) { body.insert(body.end(), chunk.begin(), chunk.end()); };
  append(riff_chunk("VP8X", vp8x));
  if (shape.icc) append(riff_chunk("ICCP", *shape.icc));
  if (shape.animation_flag) {
    // ANIM payload: a 4-byte background colour and a 2-byte loop count, all zero.
    append(riff_chunk("ANIM", Bytes{0, 0, 0, 0, 0, 0}));
    for (const auto& frame : shape.frames) {
      Bytes payload;
      // Frame offsets are stored halved, so an odd x such as 3 is stored as 1 and reads back as 2.
      put24(payload, frame.x / 2);
      put24(payload, frame.y / 2);
      put24(payload, frame.width - 1);
      put24(payload, frame.height - 1);
      // Each frame lasts 100 ms. The flags byte 0 selects alpha blending and no disposal.
      put24(payload, 100);
      payload.push_back(0);
      payload.insert(payload.end(), frame.image_chunks.begin(), frame.image_chunks.end());
      append(riff_chunk("ANMF", payload));
    }
  } else {
    append(shape.image_chunks);
  }
  if (shape.exif) append(riff_chunk("EXIF", *shape.exif));
  // The RIFF size covers "WEBP" plus every chunk in body.
  return riff_chunk("RIFF", body);
}

// ---------------------------------------------------------------- ICC

namespace {

Bytes save_profile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  // lcms2 reports the size when the buffer is null, then fills the buffer on a second call. The
  // profile is closed here, so callers hand over ownership.
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

struct LabCargo {
  // Carries the sRGB-to-Lab transform into the CLUT sampler, whose only extra argument is a void
  // pointer.
  cmsHTRANSFORM srgb_to_lab;
};

// Ink amounts in, Lab out: the naive rendering (1 - ink)(1 - key) per channel, through sRGB.
extern "C" cmsInt32Number sample_cmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const double key = 1.0 - in[3] / 65535.0;
  cmsUInt16Number rgb[3];
  // Each RGB channel is (1 − ink)(1 − key) in 16-bit units, rounded. Full cyan with no key gives R
  // = 0 and G = B = 65535, which the transform turns into Lab in out.
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<cmsUInt16Number>((1.0 - in[c] / 65535.0) * key * 65535.0 + 0.5);
  cmsDoTransform(static_cast<LabCargo*>(cargo)->srgb_to_lab, rgb, out, 1);
  return TRUE;
}

}  // namespace

Bytes make_rgb_profile(std::optional<std::string> description) {
  cmsCIExyY white{};
  // White point from 6504 K, with the primaries and one gamma 2.2 curve shared by all three
  // channels.
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE adobe = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &adobe, curves);
  cmsFreeToneCurve(gamma);
  if (description) {
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description->c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
  } else {
    // Writing a null tag removes the description tag from the profile.
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, nullptr);
  }
  return save_profile(profile);
}

Bytes make_grey_profile() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsFreeToneCurve(gamma);
  return save_profile(profile);
}

Bytes make_dot_gain_profile(double gain) {
  std::vector<cmsUInt16Number> table(256);
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Table index i is the device value i/255, and ink is its complement. The stored value is 1 −
    // printed. With gain 0.1, i = 128 has ink ≈ 0.498, printed ≈ 0.598, and stores about 26340.
    // Indices 0 and 255 map to 0 and 65535 unchanged.
    const double ink = 1.0 - static_cast<double>(i) / 255.0;
    const double printed = std::clamp(ink + gain * 4.0 * ink * (1.0 - ink), 0.0, 1.0);
    table[i] = static_cast<cmsUInt16Number>(std::lround((1.0 - printed) * 65535.0));
  }
  cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return save_profile(profile);
}

Bytes make_grey_profile_without_curve() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsFreeToneCurve(gamma);
  // Deleting the grey TRC tag leaves a profile that opens but has no tone curve.
  cmsWriteTag(profile, cmsSigGrayTRCTag, nullptr);
  return save_profile(profile);
}

Bytes make_cmyk_profile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  // A bare version 2.1 output profile for CMYK data with a Lab connection space. Its only content
  // is the A2B0 table and media white point written below.
  cmsSetProfileVersion(profile, 2.1);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // This transform turns each sampled RGB into 16-bit Lab. It must stay alive until
  // cmsStageSampleCLut16bit has filled every grid node.
  LabCargo cargo{cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0)};
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  // Five grid points per ink give 5^4 = 625 nodes with 3 Lab outputs each. sample_cmyk computes
  // every node.
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
  cmsStageSampleCLut16bit(table, sample_cmyk, &cargo, 0);
  cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, table);
  cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(pipeline);
  cmsDeleteTransform(cargo.srgb_to_lab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return save_profile(profile);
}

}  // namespace fennow::test_images
