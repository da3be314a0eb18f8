#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>

#include "decode/decoders.hpp"
#include "exif/exif.hpp"
#include "platform/handles.hpp"

namespace fennow::engine {

namespace {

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
  if (WebPInitDecoderConfig(&config) == 0) return webp_error(VP8_STATUS_INVALID_PARAM);
  config.output.colorspace = rgba ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = target;
  config.output.u.RGBA.stride = stride;
  config.output.u.RGBA.size = target_bytes;
  const VP8StatusCode status = WebPDecode(bitstream.data(), bitstream.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return webp_error(status);
  return {};
}

Result<RasterImage> decode_still(std::span<const std::uint8_t> file, const WebPBitstreamFeatures& features) {
  const bool rgba = features.has_alpha != 0;
  auto image =
      RasterImage::allocate(rgba ? PixelLayout::Rgba8 : PixelLayout::Rgb8, static_cast<std::uint32_t>(features.width),
                            static_cast<std::uint32_t>(features.height));
  if (!image) return image;
  std::vector<std::uint8_t>& pixels = image->u8();
  const auto stride = static_cast<int>(std::size_t{image->width} * image->channels());
  FENNOW_TRY(decode_into(file, rgba, pixels.data(), stride, pixels.size()));
  return image;
}

// A file flagged as animated that holds a single frame is a still image: that frame on its canvas,
// transparent where the frame does not reach.
Result<RasterImage> decode_single_frame(WebPDemuxer* demux) {
  WebPIterator frame{};
  if (WebPDemuxGetFrame(demux, 1, &frame) == 0) return make_error("decode_failed", "WebP animation holds no frame");
  const platform::Handle<WebPIterator, WebPDemuxReleaseIterator> release(&frame);
  const std::uint32_t canvas_width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t canvas_height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  if (frame.width <= 0 || frame.height <= 0 || frame.x_offset < 0 || frame.y_offset < 0 ||
      std::uint64_t(frame.x_offset) + std::uint64_t(frame.width) > canvas_width ||
      std::uint64_t(frame.y_offset) + std::uint64_t(frame.height) > canvas_height) {
    return make_error("decode_failed", "WebP frame lies outside its canvas");
  }
  const bool covers = frame.x_offset == 0 && frame.y_offset == 0 && std::uint32_t(frame.width) == canvas_width &&
                      std::uint32_t(frame.height) == canvas_height;
  const bool rgba = frame.has_alpha != 0 || !covers;
  auto image = RasterImage::allocate(rgba ? PixelLayout::Rgba8 : PixelLayout::Rgb8, canvas_width, canvas_height);
  if (!image) return image;
  std::vector<std::uint8_t>& pixels = image->u8();
  const std::size_t channels = image->channels();
  const std::size_t stride = std::size_t{canvas_width} * channels;
  const std::size_t offset = std::size_t(frame.y_offset) * stride + std::size_t(frame.x_offset) * channels;
  FENNOW_TRY(decode_into({frame.fragment.bytes, frame.fragment.size}, rgba, pixels.data() + offset,
                         static_cast<int>(stride), pixels.size() - offset));
  return image;
}

}  // namespace

Result<DecoderOutput> decode_webp(std::span<const std::uint8_t> file) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) return webp_error(status);
  if (features.width <= 0 || features.height <= 0) return make_error("decode_failed", "WebP image has no pixels");

  DecoderOutput output;
  const WebPData data{file.data(), file.size()};
  const platform::Handle<WebPDemuxer, WebPDemuxDelete> demux(WebPDemux(&data));
  if (demux) {
    output.icc = chunk(demux.get(), "ICCP");
    output.exif = chunk(demux.get(), "EXIF");
    if (output.exif && has_exif_prefix(*output.exif)) {
      output.exif->erase(output.exif->begin(), output.exif->begin() + kExifPrefix.size());
    }
    if (output.exif) output.orientation = read_orientation(*output.exif).value_or(1);
  }

  if (features.has_animation != 0) {
    if (!demux) return make_error("decode_failed", "WebP animation cannot be read");
    FENNOW_ASSIGN_OR_RETURN(auto image, decode_single_frame(demux.get()));
    output.image = std::move(image);
    return output;
  }
  FENNOW_ASSIGN_OR_RETURN(auto image, decode_still(file, features));
  output.image = std::move(image);
  return output;
}

}  // namespace fennow::engine
