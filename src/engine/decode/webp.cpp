/*
 * Decodes a WebP file into a RasterImage together with its ICC profile, EXIF block and
 * orientation. decode_webp hands bytes already in memory straight to decode_in_memory; for a
 * streamed input, readable_chunks first builds a smaller RIFF holding only the chunks decoding
 * reads. decode_in_memory reads the header features, pulls ICCP and EXIF through a demuxer, then
 * sends animated files to decode_single_frame and the rest to decode_still. Both decode through
 * decode_into directly into a picture allocated under the input's max_allocation_bytes, and each
 * libwebp status becomes a decode_failed error carrying status_text's wording.
 */
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "decode/byte_order.hpp"
#include "decode/decoders.hpp"
#include "exif/exif.hpp"
#include "platform/handles.hpp"

namespace fennow::engine {

namespace {

// Gives the text carried by a decode_failed error for each libwebp status; a value outside the
// listed codes falls through to the generic text after the switch.
std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP decoder ran out of memory";
    case VP8_STATUS_INVALID_PARAM: return "WebP decoder was given an invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP feature not supported";
    case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP file is truncated";
  }
  return "WebP decoder failed";
}

AppError webp_error(VP8StatusCode status) { return make_error("decode_failed", status_text(status)); }

// Copies the first chunk of the given type (index 1 is the first match) into a new vector, then
// releases the iterator; nullopt when the file holds no such chunk or the lookup fails.
std::optional<std::vector<std::uint8_t>> chunk(WebPDemuxer* demux, const char* fourcc) {
  WebPChunkIterator iterator{};
  if (WebPDemuxGetChunk(demux, fourcc, 1, &iterator) == 0) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes(std::in_place, iterator.chunk.bytes,
                                                 iterator.chunk.bytes + iterator.chunk.size);
  WebPDemuxReleaseChunkIterator(&iterator);
  return bytes;
}

// Decodes a bitstream straight into the picture's buffer (or a rectangle of it): no second copy.
Status decode_into(std::span<const std::uint8_t> bitstream, bool rgba, std::uint8_t* target, int stride,
                   std::size_t target_bytes) {
  WebPDecoderConfig config;
  // A failed config initialisation is reported as an invalid parameter, since libwebp gives no
  // status for it.
  if (WebPInitDecoderConfig(&config) == 0) return webp_error(VP8_STATUS_INVALID_PARAM);
  config.output.colorspace = rgba ? MODE_RGBA : MODE_RGB;
  // With external memory libwebp writes rows into target at the given stride and refuses to write
  // past size bytes, instead of allocating its own buffer; WebPFreeDecBuffer then leaves the
  // caller's buffer alone.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = target;
  config.output.u.RGBA.stride = stride;
  config.output.u.RGBA.size = target_bytes;
  const VP8StatusCode status = WebPDecode(bitstream.data(), bitstream.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return webp_error(status);
  return {};
}

Result<RasterImage> decode_still(std::span<const std::uint8_t> file, const WebPBitstreamFeatures& features,
                                 std::size_t max_bytes) {
  const bool rgba = features.has_alpha != 0;
  auto image =
      RasterImage::allocate(rgba ? PixelLayout::Rgba8 : PixelLayout::Rgb8, static_cast<std::uint32_t>(features.width),
                            static_cast<std::uint32_t>(features.height), max_bytes);
  if (!image) return image;
  std::vector<std::uint8_t>& pixels = image->u8();
  // Rows are packed with no padding, e.g. 100 pixels of RGBA give a stride of 400 bytes.
  const auto stride = static_cast<int>(std::size_t{image->width} * image->channels());
  FENNOW_TRY(decode_into(file, rgba, pixels.data(), stride, pixels.size()));
  return image;
}

// A file flagged as animated that holds a single frame is a still image: that frame on its canvas,
// transparent where the frame does not reach.
Result<RasterImage> decode_single_frame(WebPDemuxer* demux, std::size_t max_bytes) {
  WebPIterator frame{};
  if (WebPDemuxGetFrame(demux, 1, &frame) == 0) return make_error("decode_failed", "WebP animation holds no frame");
  // Releases the frame iterator on every return path below.
  const platform::Handle<WebPIterator, WebPDemuxReleaseIterator> release(&frame);
  const std::uint32_t canvas_width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t canvas_height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  // The frame rectangle must lie wholly on the canvas; sums are taken in 64 bits so a large offset
  // cannot wrap, e.g. on a 100-wide canvas an x offset of 90 with width 20 reaches 110 and is
  // rejected.
  if (frame.width <= 0 || frame.height <= 0 || frame.x_offset < 0 || frame.y_offset < 0 ||
      std::uint64_t(frame.x_offset) + std::uint64_t(frame.width) > canvas_width ||
      std::uint64_t(frame.y_offset) + std::uint64_t(frame.height) > canvas_height) {
    return make_error("decode_failed", "WebP frame lies outside its canvas");
  }
  const bool covers = frame.x_offset == 0 && frame.y_offset == 0 && std::uint32_t(frame.width) == canvas_width &&
                      std::uint32_t(frame.height) == canvas_height;
  // A frame that leaves part of the canvas uncovered forces an alpha channel even if the frame
  // itself is opaque.
  const bool rgba = frame.has_alpha != 0 || !covers;
  auto image =
      RasterImage::allocate(rgba ? PixelLayout::Rgba8 : PixelLayout::Rgb8, canvas_width, canvas_height, max_bytes);
  if (!image) return image;
  std::vector<std::uint8_t>& pixels = image->u8();
  const std::size_t channels = image->channels();
  const std::size_t stride = std::size_t{canvas_width} * channels;
  // Byte position of the frame's top-left pixel on the canvas, e.g. RGBA on a 100-wide canvas
  // (stride 400) with the frame at (10, 5): 5 × 400 + 10 × 4 = 2040; the decoder gets the rest of
  // the buffer from there.
  const std::size_t offset = std::size_t(frame.y_offset) * stride + std::size_t(frame.x_offset) * channels;
  FENNOW_TRY(decode_into({frame.fragment.bytes, frame.fragment.size}, rgba, pixels.data() + offset,
                         static_cast<int>(stride), pixels.size() - offset));
  return image;
}

// Compares the four raw bytes against each type decoding needs; "VP8 " keeps its trailing space,
// so it does not match "VP8L" or "VP8X".
bool decoding_reads(const std::uint8_t* fourcc) {
  static constexpr std::array<const char*, 8> kRead{"VP8X", "ICCP", "ANIM", "ANMF", "ALPH", "VP8 ", "VP8L", "EXIF"};
  return std::any_of(kRead.begin(), kRead.end(), [&](const char* read) { return std::memcmp(fourcc, read, 4) == 0; });
}

// libwebp decodes from memory. Of a streamed file only the chunks decoding reads are copied there
// (headers, profile, EXIF and image data, in their order): what makes a WebP this big is other
// chunks or data after it, which are passed over unread.
Result<std::vector<std::uint8_t>> readable_chunks(const DecoderInput& input) {
  ByteSource& source = input.source();
  // The first 12 bytes are "RIFF", a little-endian size and "WEBP"; this buffer also becomes the
  // head of the copy.
  std::vector<std::uint8_t> copy(12);
  if (source.read_at(0, copy) != copy.size()) return webp_error(VP8_STATUS_NOT_ENOUGH_DATA);
  if (std::memcmp(copy.data(), "RIFF", 4) != 0 || std::memcmp(copy.data() + 8, "WEBP", 4) != 0)
    return webp_error(VP8_STATUS_BITSTREAM_ERROR);
  // The RIFF size counts the bytes after its 8-byte header, so a size of 1000 ends the RIFF at
  // byte 1008; an input shorter than that is reported as truncated.
  const std::uint64_t riff_end = 8 + std::uint64_t{little_endian_32(copy.data() + 4)};
  if (riff_end > input.size()) return webp_error(VP8_STATUS_NOT_ENOUGH_DATA);
  BufferedReader reader(source);
  // Each chunk is an 8-byte header (type, little-endian size) followed by its data padded to an
  // even length; the walk stops once fewer than 8 bytes remain before the RIFF end.
  for (std::uint64_t at = 12; at + 8 <= riff_end;) {
    std::array<std::uint8_t, 8> header{};
    reader.seek(at);
    if (!reader.read(header)) return webp_error(VP8_STATUS_NOT_ENOUGH_DATA);
    const std::uint32_t size = little_endian_32(header.data() + 4);
    // Odd sizes take one pad byte, e.g. 5 becomes 6.
    const std::uint64_t padded = std::uint64_t{size} + (size & 1u);
    if (decoding_reads(header.data())) {
      // A chunk that runs past the RIFF goes as far as the RIFF does, for libwebp to answer.
      const std::uint64_t kept = std::min(padded, riff_end - at - 8);
      const std::size_t start = copy.size();
      // No picture the decoder may allocate comes from more data than that.
      if (start + 8 + kept > input.limits().max_allocation_bytes) return webp_error(VP8_STATUS_OUT_OF_MEMORY);
      copy.resize(start + 8 + static_cast<std::size_t>(kept));
      std::memcpy(copy.data() + start, header.data(), header.size());
      if (!reader.read(std::span(copy).subspan(start + 8))) return webp_error(VP8_STATUS_NOT_ENOUGH_DATA);
    }
    // Skipped chunks are stepped over by their padded size without being read.
    at += 8 + padded;
  }
  // The size field is rewritten for the copy, e.g. a 1000-byte copy gets 992, stored little-endian
  // byte by byte.
  const auto riff_size = static_cast<std::uint32_t>(copy.size() - 8);
  for (int i = 0; i < 4; ++i) copy[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff_size >> (8 * i));
  return copy;
}

Result<DecoderOutput> decode_in_memory(std::span<const std::uint8_t> file, std::size_t max_bytes) {
  WebPBitstreamFeatures features;
  // WebPGetFeatures reads only the headers, which gives the dimensions and the alpha and animation
  // flags before any allocation.
  const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) return webp_error(status);
  if (features.width <= 0 || features.height <= 0) return make_error("decode_failed", "WebP image has no pixels");

  DecoderOutput output;
  const WebPData data{file.data(), file.size()};
  // A demuxer that fails to open only leaves icc and exif empty for a still image; an animated one
  // needs it and fails below.
  const platform::Handle<WebPDemuxer, WebPDemuxDelete> demux(WebPDemux(&data));
  if (demux) {
    output.icc = chunk(demux.get(), "ICCP");
    output.exif = chunk(demux.get(), "EXIF");
    // A leading kExifPrefix is removed when present; orientation falls back to 1 when it cannot be
    // read.
    if (output.exif && has_exif_prefix(*output.exif)) {
      output.exif->erase(output.exif->begin(), output.exif->begin() + kExifPrefix.size());
    }
    if (output.exif) output.orientation = read_orientation(*output.exif).value_or(1);
  }

  if (features.has_animation != 0) {
    if (!demux) return make_error("decode_failed", "WebP animation cannot be read");
    FENNOW_ASSIGN_OR_RETURN(auto image, decode_single_frame(demux.get(), max_bytes));
    output.image = std::move(image);
    return output;
  }
  FENNOW_ASSIGN_OR_RETURN(auto image, decode_still(file, features, max_bytes));
  output.image = std::move(image);
  return output;
}

}  // namespace

// max_bytes caps each picture the decoder allocates, whichever path the bytes take.
Result<DecoderOutput> decode_webp(const DecoderInput& input) {
  const std::size_t max_bytes = input.limits().max_allocation_bytes;
  if (const auto bytes = input.bytes()) return decode_in_memory(*bytes, max_bytes);
  FENNOW_ASSIGN_OR_RETURN(const auto copy, readable_chunks(input));
  return decode_in_memory(copy, max_bytes);
}

}  // namespace fennow::engine
