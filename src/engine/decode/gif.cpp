#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "engine/buffers.hpp"
#include "engine/decode/decoders.hpp"

namespace fennow::engine {

namespace {

struct GifMemory {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

extern "C" int read_gif_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* memory = static_cast<GifMemory*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t count = std::min(static_cast<std::size_t>(length), memory->size - memory->offset);
  std::memcpy(out, memory->data + memory->offset, count);
  memory->offset += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const noexcept {
    int error = 0;
    (void)DGifCloseFile(gif, &error);
  }
};

AppError gif_error(int code) {
  const char* text = GifErrorString(code);
  return make_error("decode_failed", text != nullptr ? std::string("GIF: ") + text : "GIF decoder failed");
}

struct FrameSetting {
  int transparent_index = -1;
  std::optional<std::vector<std::uint8_t>> icc;
};

// Reads one extension record; a graphic control block sets the next frame's transparent index and
// an "ICCRGBG1012" application block carries an ICC profile in its sub-blocks.
bool read_extension(GifFileType* gif, FrameSetting& setting) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  bool profile = false;
  if (block != nullptr && code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) {
    setting.transparent_index = (block[1] & 0x01) != 0 ? block[4] : -1;
  }
  if (block != nullptr && code == APPLICATION_EXT_FUNC_CODE && block[0] == 11 &&
      std::memcmp(block + 1, "ICCRGBG1012", 11) == 0) {
    profile = true;
    setting.icc.emplace();
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    if (profile && block != nullptr) setting.icc->insert(setting.icc->end(), block + 1, block + 1 + block[0]);
  }
  if (profile && setting.icc->empty()) setting.icc.reset();
  return true;
}

}  // namespace

Result<DecoderOutput> decode_gif(std::span<const std::uint8_t> file) {
  GifMemory memory{file.data(), file.size(), 0};
  int open_error = 0;
  const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&memory, read_gif_memory, &open_error));
  if (!gif) return gif_error(open_error);

  // Only the first frame is decoded (animated files never get here).
  FrameSetting setting;
  for (bool found = false; !found;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_error(gif->Error);
    switch (type) {
      case EXTENSION_RECORD_TYPE:
        if (!read_extension(gif.get(), setting)) return gif_error(gif->Error);
        break;
      case IMAGE_DESC_RECORD_TYPE:
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error(gif->Error);
        found = true;
        break;
      default: return make_error("decode_failed", "GIF holds no image");
    }
  }

  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* palette = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (palette == nullptr || palette->Colors == nullptr)
    return make_error("decode_failed", "GIF image has no colour table");
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
    return make_error("decode_failed", "GIF image has no pixels");
  }
  // The picture is the logical screen, grown where a frame reaches beyond it; outside the frame it
  // is transparent.
  const auto frame_width = static_cast<std::uint32_t>(frame.Width);
  const auto frame_height = static_cast<std::uint32_t>(frame.Height);
  const auto left = static_cast<std::uint32_t>(frame.Left);
  const auto top = static_cast<std::uint32_t>(frame.Top);
  const std::uint32_t width = std::max(static_cast<std::uint32_t>(std::max(gif->SWidth, 0)), left + frame_width);
  const std::uint32_t height = std::max(static_cast<std::uint32_t>(std::max(gif->SHeight, 0)), top + frame_height);
  const bool covers = left == 0 && top == 0 && frame_width == width && frame_height == height;
  const bool alpha = setting.transparent_index >= 0 || !covers;
  FENNOW_ASSIGN_OR_RETURN(auto image, allocate_picture(alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8, width, height));

  std::uint8_t* const pixels = image.u8().data();
  const std::size_t channels = image.channels();
  std::vector<GifPixelType> row(frame_width);
  // Interlaced rows arrive in four passes: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
  static constexpr std::array<std::uint32_t, 4> kStart{0, 4, 2, 1};
  static constexpr std::array<std::uint32_t, 4> kStep{8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const std::uint32_t start = frame.Interlace ? kStart[static_cast<std::size_t>(pass)] : 0;
    const std::uint32_t step = frame.Interlace ? kStep[static_cast<std::size_t>(pass)] : 1;
    for (std::uint32_t y = start; y < frame_height; y += step) {
      if (DGifGetLine(gif.get(), row.data(), frame.Width) == GIF_ERROR) return gif_error(gif->Error);
      std::uint8_t* out = pixels + ((std::size_t{top} + y) * width + left) * channels;
      for (std::uint32_t x = 0; x < frame_width; ++x, out += channels) {
        const int index = row[x];
        if (index == setting.transparent_index) continue;  // stays (0, 0, 0, 0)
        const GifColorType colour = index < palette->ColorCount ? palette->Colors[index] : GifColorType{0, 0, 0};
        out[0] = colour.Red;
        out[1] = colour.Green;
        out[2] = colour.Blue;
        if (alpha) out[3] = 255;
      }
    }
  }

  DecoderOutput output;
  output.image = std::move(image);
  output.icc = std::move(setting.icc);
  return output;
}

}  // namespace fennow::engine
