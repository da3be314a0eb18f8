// HEIC/HEIF through libheif, read through a heif_reader over the engine's ByteSource. The primary
// image is decoded as 8-bit interleaved RGB or RGBA, with libheif applying the file's own rotation,
// mirroring and cropping; EXIF comes from the "Exif" item; the ICC profile goes to load_image's colour
// step like every other decoder's.

#include "decode/heic.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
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
#include "platform/handles.hpp"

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

// libheif's reader over a ByteSource. libheif reads its boxes a few bytes at a time and seeks back and
// forth between them and the items' data: its reads go through the buffered reader, moved to each
// position. libheif 1.15 asserts on some failed reads (the process would end), so a read is never
// reported as failed: bytes the source cannot give read as zeros, and the failure is kept to become
// the decode's answer.
class HeifSource {
 public:
  explicit HeifSource(ByteSource& source) : source_(source), reader_(source) {}
  HeifSource(const HeifSource&) = delete;
  HeifSource& operator=(const HeifSource&) = delete;

  static const heif_reader* reader() {
    static constexpr heif_reader table{1, get_position, read, seek, wait_for_file_size};
    return &table;
  }

  // The answer for a source that came up short, in libheif's form.
  [[nodiscard]] std::optional<AppError> failure() const {
    if (!failed_at_) return std::nullopt;
    return make_error("decode_failed", heif_error_text(heif_error_Invalid_input, heif_suberror_End_of_data,
                                                       ("Invalid input: Unexpected end of file: The file could "
                                                        "not be read at position " +
                                                        std::to_string(*failed_at_))
                                                           .c_str()));
  }

 private:
  static HeifSource& of(void* userdata) { return *static_cast<HeifSource*>(userdata); }

  static std::int64_t get_position(void* userdata) { return static_cast<std::int64_t>(of(userdata).position_); }

  static int seek(std::int64_t position, void* userdata) {
    of(userdata).position_ = position < 0 ? 0 : static_cast<std::uint64_t>(position);
    return 0;
  }

  static int read(void* data, std::size_t size, void* userdata) {
    of(userdata).fill({static_cast<std::uint8_t*>(data), size});
    return 0;
  }

  // libheif asks before it reads; the answer is what the source holds now.
  static heif_reader_grow_status wait_for_file_size(std::int64_t target, void* userdata) {
    HeifSource& self = of(userdata);
    if (target <= 0 || static_cast<std::uint64_t>(target) <= self.known_size_) {
      return heif_reader_grow_status_size_reached;
    }
    std::array<std::uint8_t, 1> last{};
    if (self.source_.read_at(static_cast<std::uint64_t>(target) - 1, last) != 1) {
      return heif_reader_grow_status_size_beyond_eof;
    }
    self.known_size_ = static_cast<std::uint64_t>(target);
    return heif_reader_grow_status_size_reached;
  }

  void fill(std::span<std::uint8_t> out) {
    reader_.seek(position_);
    const std::size_t got = reader_.read_some(out);
    if (got < out.size()) {
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), std::uint8_t{0});
      if (!failed_at_) failed_at_ = position_ + got;
    }
    position_ += out.size();
    known_size_ = std::max(known_size_, position_ - (out.size() - got));
  }

  ByteSource& source_;  // wait_for_file_size asks it directly
  BufferedReader reader_;
  std::uint64_t position_ = 0;
  std::uint64_t known_size_ = 0;  // the source is known to hold at least this many bytes
  std::optional<std::uint64_t> failed_at_;
};

// The file's boxes read into a new context, with its primary image's handle.
struct OpenedFile {
  ContextPtr context;
  HandlePtr handle;
};

Result<OpenedFile> open_heic(HeifSource& source) {
  hold_library();
  OpenedFile file{ContextPtr(heif_context_alloc()), HandlePtr()};
  if (!file.context) return heic_error("ContextCreateFailed(Unspecified) ");
  heif_error error = heif_context_read_from_reader(file.context.get(), HeifSource::reader(), &source, nullptr);
  if (auto failure = source.failure()) return std::move(*failure);
  if (error.code != heif_error_Ok) return map_heif_error(error);

  heif_image_handle* raw_handle = nullptr;
  error = heif_context_get_primary_image_handle(file.context.get(), &raw_handle);
  file.handle.reset(raw_handle);
  if (error.code != heif_error_Ok) return map_heif_error(error);
  return file;
}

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

Result<DecoderOutput> decode(ByteSource& bytes, std::size_t max_bytes) {
  HeifSource source(bytes);
  FENNOW_ASSIGN_OR_RETURN(auto file, open_heic(source));
  const heif_image_handle* handle = file.handle.get();

  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  const PixelLayout layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  const unsigned channels = channel_count(layout);
  // Refuse what would not fit before libheif allocates it: the coded size, before any cropping.
  for (const auto& [w, h] :
       {std::pair{heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)},
        std::pair{heif_image_handle_get_ispe_width(handle), heif_image_handle_get_ispe_height(handle)}}) {
    if (w > 0 && h > 0 &&
        !checked_sample_count(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), layout, max_bytes)) {
      return RasterImage::allocate(layout, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), max_bytes)
          .error();
    }
  }

  heif_image* raw_image = nullptr;
  heif_error error{};
  {
    InitScope scope;
    error = heif_decode_image(handle, &raw_image, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  }
  ImagePtr image(raw_image);
  if (auto failure = source.failure()) return std::move(*failure);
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
                                                                static_cast<std::uint32_t>(height), max_bytes));
  RasterImage picture = std::move(allocated);
  auto& samples = picture.u8();
  std::size_t copied = 0;
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    std::memcpy(samples.data() + copied, plane + y * static_cast<std::size_t>(stride), row_size);
    copied += row_size;
  }
  if (copied != samples.size()) return heic_error("HEIC pixel buffer has an unexpected size");
  image.reset();

  DecoderOutput decoded;
  decoded.image = std::move(picture);
  decoded.icc = read_icc(handle);
  decoded.exif = read_heic_exif(handle);
  if (auto failure = source.failure()) return std::move(*failure);  // the EXIF item is read from the source too
  return decoded;
}

template <typename Read>
auto guarded(Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    return heic_error("HEIC image does not fit in memory");
  } catch (const std::exception& e) {  // libheif is C++ inside; nothing may escape the engine
    return heic_error(std::string("HEIC decoding failed: ") + e.what());
  }
}

}  // namespace

Result<DecoderOutput> decode_heic(const DecoderInput& input) {
  return guarded([&] { return decode(input.source(), input.limits().max_allocation_bytes); });
}

std::optional<PictureHeader> read_heic_header(ByteSource& bytes) {
  const auto header = guarded([&]() -> Result<PictureHeader> {
    HeifSource source(bytes);
    FENNOW_ASSIGN_OR_RETURN(auto file, open_heic(source));
    const heif_image_handle* handle = file.handle.get();
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    if (width <= 0 || height <= 0) return heic_error("HEIC image has no size");
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const int ispe_width = heif_image_handle_get_ispe_width(handle);
    const int ispe_height = heif_image_handle_get_ispe_height(handle);
    const std::uint64_t coded =
        ispe_width > 0 && ispe_height > 0
            ? std::uint64_t(static_cast<unsigned>(ispe_width)) * static_cast<unsigned>(ispe_height)
            : std::uint64_t(static_cast<unsigned>(width)) * static_cast<unsigned>(height);
    const std::uint64_t sample_bytes = heif_image_handle_get_luma_bits_per_pixel(handle) > 8 ? 2 : 1;
    // What libheif holds beside our picture, at the coded size: libde265's frame and libheif's copy of
    // it (4:2:0: 1.5 samples a pixel each), the 4:4:4 planes it converts through (3) and its
    // interleaved picture. Measured on 8-bit pictures of 33 MP (RGB) and 12 MP (RGBA).
    const std::uint64_t extra = coded * ((alpha ? 4 : 3) + 6 * sample_bytes);
    PictureHeader result;
    result.width = static_cast<std::uint32_t>(width);
    result.height = static_cast<std::uint32_t>(height);
    result.layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    result.decoder_extra_bytes = extra;
    return result;
  });
  if (!header) return std::nullopt;
  return *header;
}

}  // namespace fennow::engine
