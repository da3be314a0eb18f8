/*
 * Builds HEIC files in memory. make_heic gets libheif's HEVC encoder and fills an image:
 * interleaved RGB(A) pixels come from pixel_at, and a monochrome picture comes from grey_image. It
 * then hands the image to encode, which attaches the shape's colour profile, orientation and
 * metadata items, encodes the image, and collects the written file through the append callback.
 * Every failing libheif call turns into an empty vector. Each libheif object is held by a
 * unique_ptr with its release function, so early returns still free it.
 */
#include "heic_builder.hpp"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace fennow::test_heic {
namespace {

// Writer callback for libheif. user is the vector passed to heif_context_write, and each block
// libheif emits is appended to it in order. It always reports success.
heif_error append(heif_context*, const void* data, size_t size, void* user) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(user);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Colour and alpha of pixel (x, y). The index is 0 for the top half or 2 for the bottom half, plus
// 1 for the right half. In the default 30×16 shape, (15, 8) gives index 3, the light grey, with
// alpha 64. The 16-bit result leaves room for the caller's 10-bit scaling.
std::array<std::uint16_t, 4> pixel_at(const HeicShape& s, int x, int y) {
  const Rgb& c = kQuadrants[static_cast<std::size_t>((y < s.height / 2 ? 0 : 2) + (x < s.width / 2 ? 0 : 1))];
  return {c[0], c[1], c[2], static_cast<std::uint16_t>(y < s.height / 2 ? 255 : 64)};
}

// The quadrants in one grey plane.
std::unique_ptr<heif_image, decltype(&heif_image_release)> grey_image(const HeicShape& s) {
  heif_image* raw_image = nullptr;
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(nullptr, heif_image_release);
  // On a failed create, the still-empty pointer is returned, and encode turns that null into an
  // empty file.
  if (heif_image_create(s.width, s.height, heif_colorspace_monochrome, heif_chroma_monochrome, &raw_image).code !=
      heif_error_Ok) {
    return image;
  }
  image.reset(raw_image);
  if (heif_image_add_plane(image.get(), heif_channel_Y, s.width, s.height, 8).code != heif_error_Ok) {
    image.reset();
    return image;
  }
  // Rows may be padded, so sample offsets use the stride libheif reports, not the width.
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_Y, &stride);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const auto quadrant = static_cast<std::size_t>((y < s.height / 2 ? 0 : 2) + (x < s.width / 2 ? 0 : 1));
      plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x)] =
          kGreyQuadrants[quadrant];
    }
  }
  return image;
}

// The picture with the shape's profiles, orientation and metadata, encoded and written.
std::vector<std::uint8_t> encode(heif_context* context, heif_encoder* encoder, heif_image* image, const HeicShape& s) {
  if (image == nullptr) return {};
  // The ICC bytes are attached as the "prof" raw profile type.
  if (!s.icc.empty()) heif_image_set_raw_color_profile(image, "prof", s.icc.data(), s.icc.size());
  // The nclx profile is allocated either way but attached only when the shape asks for it. Only
  // its primaries are changed, to BT.2020; every other field keeps the value given by the
  // allocation.
  std::unique_ptr<heif_color_profile_nclx, decltype(&heif_nclx_color_profile_free)> nclx(
      heif_nclx_color_profile_alloc(), heif_nclx_color_profile_free);
  if (s.nclx) {
    nclx->color_primaries = heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
    heif_image_set_nclx_color_profile(image, nclx.get());
  }

  std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(heif_encoding_options_alloc(),
                                                                                        heif_encoding_options_free);
  // heif_orientation uses the EXIF numbering 1 to 8, so the shape's value is passed through as it
  // is.
  options->image_orientation = static_cast<heif_orientation>(s.orientation);
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_encode_image(context, image, encoder, options.get(), &raw_handle).code != heif_error_Ok) return {};
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(raw_handle,
                                                                                  heif_image_handle_release);
  // The EXIF block goes through libheif's own call. raw_exif_items go in as generic "Exif" items
  // with no content type, so their bytes reach the file exactly as given.
  if (s.exif) heif_context_add_exif_metadata(context, handle.get(), s.exif->data(), static_cast<int>(s.exif->size()));
  for (const auto& item : s.raw_exif_items) {
    heif_context_add_generic_metadata(context, handle.get(), item.data(), static_cast<int>(item.size()), "Exif",
                                      nullptr);
  }

  std::vector<std::uint8_t> out;
  // Writer API version 1 with append as the callback; &out is the user pointer handed back on each
  // call.
  heif_writer writer{1, append};
  if (heif_context_write(context, &writer, &out).code != heif_error_Ok) return {};
  return out;
}

}  // namespace

std::vector<std::uint8_t> make_heic(const HeicShape& s) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
  heif_encoder* raw_encoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &raw_encoder).code != heif_error_Ok)
    return {};
  std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(raw_encoder, heif_encoder_release);
  // Lossy quality 90; logging level 0 keeps the encoder quiet.
  heif_encoder_set_lossy_quality(encoder.get(), 90);
  heif_encoder_set_logging_level(encoder.get(), 0);

  // The image from grey_image is a temporary that lives until encode returns. If it is null,
  // encode returns an empty file.
  if (s.monochrome) return encode(context.get(), encoder.get(), grey_image(s).get(), s);
  // 10-bit samples use the little-endian 16-bit interleaved layouts; 8-bit samples use the packed
  // RGB or RGBA layouts.
  const heif_chroma chroma = s.ten_bit
                                 ? (s.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                 : (s.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* raw_image = nullptr;
  if (heif_image_create(s.width, s.height, heif_colorspace_RGB, chroma, &raw_image).code != heif_error_Ok) return {};
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(raw_image, heif_image_release);
  if (heif_image_add_plane(image.get(), heif_channel_interleaved, s.width, s.height, s.ten_bit ? 10 : 8).code !=
      heif_error_Ok)
    return {};
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  const int channels = s.alpha ? 4 : 3;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const auto p = pixel_at(s, x, y);
      for (int c = 0; c < channels; ++c) {
        const std::size_t index = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                                  static_cast<std::size_t>(x * channels + c) * (s.ten_bit ? 2u : 1u);
        if (s.ten_bit) {
          // Multiplying by 4 moves an 8-bit value into the 10-bit range, so 255 becomes 1020 and
          // alpha 64 becomes 256. The low byte is written first.
          const auto v = static_cast<std::uint16_t>(p[static_cast<std::size_t>(c)] * 4);  // 10 bits, little-endian
          plane[index] = static_cast<std::uint8_t>(v);
          plane[index + 1] = static_cast<std::uint8_t>(v >> 8);
        } else {
          plane[index] = static_cast<std::uint8_t>(p[static_cast<std::size_t>(c)]);
        }
      }
    }
  }
  return encode(context.get(), encoder.get(), image.get(), s);
}

}  // namespace fennow::test_heic

// x265 3.5 keeps a few small blocks of each encoder it opens for good; only the tests encode, so
// the leak checker is told to look past them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
