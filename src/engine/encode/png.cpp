#include "encode/png.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "encode/encode.hpp"
#include "threads/split_pool.hpp"

namespace fennow::engine {
namespace {

// What libpng's callbacks reach through their user pointers.
struct WriterState {
  std::vector<std::uint8_t>* out = nullptr;
  char message[256] = {};
};

bool append(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t length) noexcept {
  try {
    out.insert(out.end(), data, data + length);
    return true;
  } catch (...) {
    return false;
  }
}

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriterState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message != nullptr ? message : "PNG writer failed");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, std::size_t length) {
  auto* state = static_cast<WriterState*>(png_get_io_ptr(png));
  if (!append(*state->out, data, length)) png_error(png, "Out of memory while writing the PNG");
}

void on_flush(png_structp) {}

class PngWriteHandle {
 public:
  explicit PngWriteHandle(WriterState& state)
      : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning)),
        info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr) {}
  ~PngWriteHandle() {
    png_destroy_write_struct(png_ != nullptr ? &png_ : nullptr, info_ != nullptr ? &info_ : nullptr);
  }
  PngWriteHandle(const PngWriteHandle&) = delete;
  PngWriteHandle& operator=(const PngWriteHandle&) = delete;

  [[nodiscard]] bool ok() const noexcept { return png_ != nullptr && info_ != nullptr; }
  [[nodiscard]] png_structp png() const noexcept { return png_; }
  [[nodiscard]] png_infop info() const noexcept { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

// libpng reports errors by a long jump back into this frame, so it holds only trivially destructible
// values and nothing here is read after the jump.
bool write_guarded(png_structp png, png_infop info, WriterState* state, const std::uint8_t* pixels, std::uint32_t width,
                   std::uint32_t height, int colour_type, std::size_t stride) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, state, on_write, on_flush);
  // PNG allows 2^31 - 1 pixels per side; libpng's default limits stop at a million.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, width, height, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_buffer_size(png, 256 * 1024);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    // libpng reads the row without changing it when no transformation is set.
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * stride));
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> write_plain_png(const RasterImage& image) {
  int colour_type = 0;
  switch (image.layout) {
    case PixelLayout::L8: colour_type = PNG_COLOR_TYPE_GRAY; break;
    case PixelLayout::La8: colour_type = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case PixelLayout::Rgb8: colour_type = PNG_COLOR_TYPE_RGB; break;
    case PixelLayout::Rgba8: colour_type = PNG_COLOR_TYPE_RGB_ALPHA; break;
    default: return make_error("encode_failed", "Unexpected PNG pixel layout");
  }
  const auto count = checked_sample_count(image.width, image.height, image.layout);
  if (!count) return make_error("encode_failed", "PNG image size is out of range");
  if (!std::holds_alternative<std::vector<std::uint8_t>>(image.samples) || image.u8().size() != *count) {
    return make_error("encode_failed", "PNG pixel buffer does not match the image size");
  }

  try {
    std::vector<std::uint8_t> out;
    WriterState state;
    state.out = &out;
    PngWriteHandle handle(state);
    if (!handle.ok()) return make_error("encode_failed", "Out of memory while creating the PNG writer");
    const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels();
    if (!write_guarded(handle.png(), handle.info(), &state, image.u8().data(), image.width, image.height, colour_type,
                       stride)) {
      return make_error("encode_failed", state.message);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return make_error("encode_failed", "Out of memory while writing the PNG");
  }
}

Result<std::vector<std::uint8_t>> encode_png_with(const RasterImage& image, const png_optimize::Settings& settings) {
  // The plain file is only needed at the end, so it is written while the optimiser works.
  std::optional<Result<std::vector<std::uint8_t>>> plain;
  std::optional<std::vector<std::uint8_t>> optimised;
  const bool ran = run_tasks(2, 0, [&](std::size_t task) {
    if (task == 0) {
      plain = write_plain_png(image);
    } else {
      optimised = png_optimize::optimize_png(image, settings);
    }
  });
  if (!ran || !plain) return make_error("encode_failed", "Out of memory while writing the PNG");
  if (!plain->ok()) return std::move(*plain);
  // Any failure of the optimiser keeps the plain file; so does a result that is not smaller.
  if (optimised && optimised->size() < (*plain)->size()) return std::move(*optimised);
  return std::move(*plain);
}

Result<std::vector<std::uint8_t>> encode_png(const RasterImage& image) {
  try {
    return encode_png_with(image, {});
  } catch (...) {
    // Only memory exhaustion can get here (a result could not be allocated).
    return make_error("encode_failed", "Out of memory while writing the PNG");
  }
}

}  // namespace fennow::engine
