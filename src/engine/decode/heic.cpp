// HEIC/HEIF through libheif, read from memory so that libheif never opens a path itself. The primary
// image is decoded as 8-bit interleaved RGB or RGBA, with libheif applying the file's own rotation,
// mirroring and cropping; an embedded ICC profile is converted to sRGB; EXIF comes from the "Exif" item.

#include "decode/heic.hpp"

#include <libheif/heif.h>

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode/heic_error.hpp"
#include "pixels/color.hpp"
#include "platform/handles.hpp"
#include "platform/text.hpp"

namespace fennow::engine {
namespace {

using ContextPtr = platform::Handle<heif_context, heif_context_free>;
using HandlePtr = platform::Handle<heif_image_handle, heif_image_handle_release>;
using ImagePtr = platform::Handle<heif_image, heif_image_release>;

AppError map_heif_error(const heif_error& error) {
  return make_error("decode_failed", heif_error_text(error.code, error.subcode, error.message));
}

AppError heic_error(std::string message) { return make_error("decode_failed", std::move(message)); }

// libheif counts heif_init/heif_deinit calls, and at a count of zero it unregisters its decoders
// and drops its conversion tables. One reference held for the life of the process keeps several
// workers' overlapping pairs from ever tearing that down under another worker's decode; the lock
// keeps the count itself exact whatever libheif does inside.
std::mutex& init_mutex() {
  static std::mutex mutex;
  return mutex;
}

void hold_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::lock_guard lock(init_mutex());
    heif_init(nullptr);
  });
}

class InitScope {
 public:
  InitScope() {
    const std::lock_guard lock(init_mutex());
    heif_init_params params{};
    params.version = 0;
    heif_init(&params);
  }
  InitScope(const InitScope&) = delete;
  InitScope& operator=(const InitScope&) = delete;
  ~InitScope() {
    const std::lock_guard lock(init_mutex());
    heif_deinit();
  }
};

std::optional<std::vector<std::uint8_t>> read_heic_exif(const heif_image_handle* handle) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return std::nullopt;
  const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
  std::vector<std::uint8_t> item(size);
  if (size == 0 || heif_image_handle_get_metadata(handle, id, item.data()).code != heif_error_Ok) return std::nullopt;
  if (item.size() < 4) return std::nullopt;
  // A big-endian offset to the TIFF header, counted from the end of these four bytes.
  const std::uint64_t offset = (std::uint64_t{item[0]} << 24) | (std::uint64_t{item[1]} << 16) |
                               (std::uint64_t{item[2]} << 8) | std::uint64_t{item[3]};
  if (item.size() < 4 + offset) return std::nullopt;
  return std::vector<std::uint8_t>(item.begin() + static_cast<std::ptrdiff_t>(4 + offset), item.end());
}

std::optional<std::vector<std::uint8_t>> read_icc(const heif_image_handle* handle) {
  static_cast<void>(heif_image_handle_get_color_profile_type(handle));
  const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> icc(size);
  if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return std::nullopt;
  return icc;
}

Result<DecodedImage> decode(std::span<const std::uint8_t> file, const std::filesystem::path& path) {
  if (!platform::is_valid_utf8(path.native())) return make_error("io_error", "File path is not valid Unicode");
  hold_library();

  ContextPtr context(heif_context_alloc());
  if (!context) return heic_error("ContextCreateFailed(Unspecified) ");
  heif_error error = heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
  if (error.code != heif_error_Ok) return map_heif_error(error);

  heif_image_handle* raw_handle = nullptr;
  error = heif_context_get_primary_image_handle(context.get(), &raw_handle);
  HandlePtr handle(raw_handle);
  if (error.code != heif_error_Ok) return map_heif_error(error);

  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const PixelLayout layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  const unsigned channels = channel_count(layout);
  // Refuse what would not fit before libheif allocates it: the coded size, before any cropping.
  for (const auto& [w, h] :
       {std::pair{heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())},
        std::pair{heif_image_handle_get_ispe_width(handle.get()), heif_image_handle_get_ispe_height(handle.get())}}) {
    if (w > 0 && h > 0 && !checked_sample_count(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), layout)) {
      return RasterImage::allocate(layout, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)).error();
    }
  }

  heif_image* raw_image = nullptr;
  {
    InitScope scope;
    error = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  }
  ImagePtr image(raw_image);
  if (error.code != heif_error_Ok) return map_heif_error(error);

  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr) return heic_error("HEIC image has no pixel data");
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (width <= 0 || height <= 0) return heic_error("HEIC image has no pixel data");

  const std::size_t row_size = static_cast<std::size_t>(width) * channels;
  if (stride < 0 || static_cast<std::size_t>(stride) < row_size) return heic_error("HEIC row is shorter than expected");
  FENNOW_ASSIGN_OR_RETURN(auto allocated, RasterImage::allocate(layout, static_cast<std::uint32_t>(width),
                                                                static_cast<std::uint32_t>(height)));
  RasterImage picture = std::move(allocated);
  auto& samples = picture.u8();
  std::size_t copied = 0;
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    std::memcpy(samples.data() + copied, plane + y * static_cast<std::size_t>(stride), row_size);
    copied += row_size;
  }
  if (copied != samples.size()) return heic_error("HEIC pixel buffer has an unexpected size");
  image.reset();

  DecodedImage decoded;
  if (const auto icc = read_icc(handle.get())) {
    if (auto converted = convert_icc_to_srgb(picture, *icc)) {
      picture = std::move(*converted);
      decoded.colorConverted = true;
    }
  }
  decoded.image = std::move(picture);
  decoded.exif = read_heic_exif(handle.get());
  decoded.format = InputFormat::Heic;
  return decoded;
}

}  // namespace

Result<DecodedImage> decode_heic(std::span<const std::uint8_t> file, const std::filesystem::path& path) {
  try {
    return decode(file, path);
  } catch (const std::bad_alloc&) {
    return heic_error("HEIC image does not fit in memory");
  } catch (const std::exception& e) {  // libheif is C++ inside; nothing may escape the engine
    return heic_error(std::string("HEIC decoding failed: ") + e.what());
  }
}

}  // namespace fennow::engine
