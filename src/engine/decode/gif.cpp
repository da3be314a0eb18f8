#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decode/decoders.hpp"
#include "decode/gif_file.hpp"

namespace fennow::engine {

namespace {

// giflib reads through the buffered reader, which also tells where it left the file.
extern "C" int read_gif_input(GifFileType* gif, GifByteType* out, int length) {
  if (length <= 0) return 0;
  auto* reader = static_cast<BufferedReader*>(gif->UserData);
  return static_cast<int>(reader->read_some({out, static_cast<std::size_t>(length)}));
}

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

// The image data is decoded here rather than by DGifGetLine: giflib refuses a frame whose LZW
// minimum code size is above 8 ("Failed to read from given file"), which writers use for a table
// that fills and goes on without a clear code and which other readers decode. Everything else
// follows giflib's reading, damaged data included, so that its answers (and texts) stay the same.
constexpr int kMaxCodes = 4096;         // 12-bit codes
constexpr int kMaxStringLength = 4095;  // longer strings are a damaged table
constexpr std::uint16_t kNoCode = 0xFFFF;
// What giflib yields for the first pixel of a code that is not in its table.
constexpr std::uint16_t kUnknownCodePixel = 2;
constexpr int kLargestCodeSize = 11;  // the first code is then 12 bits wide

// The data sub-blocks after the code size, taken whole as giflib takes them.
class SubBlocks {
 public:
  explicit SubBlocks(BufferedReader& reader) : reader_(reader) {}

  // The next data byte, or a giflib error code.
  int next(std::uint8_t& byte) {
    if (left_ == 0) {
      std::array<std::uint8_t, 1> size{};
      if (!reader_.read(size)) return D_GIF_ERR_READ_FAILED;
      if (size[0] == 0) return D_GIF_ERR_IMAGE_DEFECT;  // the terminator while the picture wants more
      if (!reader_.read(std::span(block_).first(size[0]))) return D_GIF_ERR_READ_FAILED;
      position_ = 0;
      left_ = size[0];
    }
    byte = block_[position_++];
    --left_;
    return D_GIF_SUCCEEDED;
  }

  // Skips what is left up to the terminator, as giflib does after the last pixel.
  int finish() {
    left_ = 0;
    for (;;) {
      std::array<std::uint8_t, 1> size{};
      if (!reader_.read(size) || !reader_.read(std::span(block_).first(size[0]))) return D_GIF_ERR_READ_FAILED;
      if (size[0] == 0) return D_GIF_SUCCEEDED;
    }
  }

 private:
  BufferedReader& reader_;
  std::array<std::uint8_t, 255> block_{};
  std::size_t position_ = 0;
  std::size_t left_ = 0;
};

class LzwDecoder {
 public:
  LzwDecoder(SubBlocks& blocks, int code_size)
      : blocks_(blocks), code_size_(code_size), clear_(1 << code_size), pixel_mask_(code_size <= 8 ? 0xFF : 0xFFFF) {
    restart();
  }

  // The next out.size() colour indices, or a giflib error code.
  int read(std::span<std::uint16_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
      while (pending_ > 0 && filled < out.size()) out[filled++] = stack_[--pending_];
      if (filled == out.size()) break;
      int code = 0;
      if (const int error = next_code(code); error != D_GIF_SUCCEEDED) return error;
      if (code == clear_ + 1) return D_GIF_ERR_EOF_TOO_SOON;  // end code before the last pixel
      if (code == clear_) {
        prefix_.fill(kNoCode);
        restart();
        continue;
      }
      if (const int error = expand(code); error != D_GIF_SUCCEEDED) return error;
    }
    return D_GIF_SUCCEEDED;
  }

 private:
  void restart() {
    running_ = clear_ + 2;
    width_ = code_size_ + 1;
    limit_ = 1 << width_;
    previous_ = kNoCode;
  }

  int next_code(int& code) {
    while (bits_ < width_) {
      std::uint8_t byte = 0;
      if (const int error = blocks_.next(byte); error != D_GIF_SUCCEEDED) return error;
      buffer_ |= std::uint32_t{byte} << bits_;
      bits_ += 8;
    }
    code = static_cast<int>(buffer_ & ((1u << width_) - 1));
    buffer_ >>= width_;
    bits_ -= width_;
    // The table grows by one entry per code up to 4096 entries; the code size follows it up to 12
    // bits and then stays, the table frozen until the next clear code.
    if (running_ < kMaxCodes + 1 && ++running_ > limit_ && width_ < 12) {
      limit_ <<= 1;
      ++width_;
    }
    return D_GIF_SUCCEEDED;
  }

  // The first pixel of a code's string, by its prefixes.
  [[nodiscard]] std::uint16_t first_pixel(int code) const {
    for (int steps = 0; code > clear_ && steps++ < kMaxCodes;) {
      if (code >= kMaxCodes) return kUnknownCodePixel;
      code = prefix_[static_cast<std::size_t>(code)];
      if (code == kNoCode) return kUnknownCodePixel;
    }
    return static_cast<std::uint16_t>(code & pixel_mask_);
  }

  // Pushes the code's string (reversed) and adds the entry it defines.
  int expand(int code) {
    const int entry = running_ - 2;  // the table entry this code completes
    if (code < clear_) {
      stack_[pending_++] = static_cast<std::uint16_t>(code);
    } else {
      int link = code;
      if (prefix_[static_cast<std::size_t>(code)] == kNoCode) {
        // Not in the table: legal only as the entry being defined (its string is the previous
        // one plus that string's first pixel).
        link = previous_;
        const std::uint16_t last = first_pixel(code == entry ? previous_ : code);
        suffix_[static_cast<std::size_t>(entry)] = last;
        stack_[pending_++] = last;
      }
      while (pending_ < std::size_t{kMaxStringLength} && link > clear_ && link < kMaxCodes) {
        stack_[pending_++] = suffix_[static_cast<std::size_t>(link)];
        link = prefix_[static_cast<std::size_t>(link)];
      }
      if (pending_ >= std::size_t{kMaxStringLength} || link >= kMaxCodes) return D_GIF_ERR_IMAGE_DEFECT;
      stack_[pending_++] = static_cast<std::uint16_t>(link & pixel_mask_);
    }
    if (previous_ != kNoCode && entry < kMaxCodes && prefix_[static_cast<std::size_t>(entry)] == kNoCode) {
      prefix_[static_cast<std::size_t>(entry)] = static_cast<std::uint16_t>(previous_);
      suffix_[static_cast<std::size_t>(entry)] = first_pixel(code == entry ? previous_ : code);
    }
    previous_ = code;
    return D_GIF_SUCCEEDED;
  }

  SubBlocks& blocks_;
  const int code_size_;
  const int clear_;
  const int pixel_mask_;
  std::array<std::uint16_t, kMaxCodes> prefix_ = filled_table();
  std::array<std::uint16_t, kMaxCodes> suffix_{};
  std::array<std::uint16_t, kMaxCodes> stack_{};
  std::size_t pending_ = 0;
  int running_ = 0;
  int width_ = 0;
  int limit_ = 0;
  int previous_ = kNoCode;
  std::uint32_t buffer_ = 0;
  int bits_ = 0;

  static std::array<std::uint16_t, kMaxCodes> filled_table() {
    std::array<std::uint16_t, kMaxCodes> table{};
    table.fill(kNoCode);
    return table;
  }
};

// True when giflib refused the image descriptor only for its LZW code size, which is read here
// instead: everything before it was read, and the size is one a 12-bit code table still holds.
bool code_size_beyond_giflib(const DecoderInput& input, std::uint64_t descriptor, std::uint64_t offset) {
  constexpr std::size_t kDescriptorBytes = 9;
  std::array<std::uint8_t, 1> flags{};
  if (descriptor + kDescriptorBytes > input.size() ||
      input.source().read_at(descriptor + kDescriptorBytes - 1, flags) != flags.size()) {
    return false;
  }
  const std::uint64_t palette = (flags[0] & 0x80) != 0 ? 3 * (std::uint64_t{2} << (flags[0] & 0x07)) : 0;
  std::array<std::uint8_t, 1> code_size{};
  if (offset != descriptor + kDescriptorBytes + palette + 1 || offset > input.size() ||
      input.source().read_at(offset - 1, code_size) != code_size.size()) {
    return false;
  }
  return code_size[0] > 8 && code_size[0] <= kLargestCodeSize;
}

}  // namespace

Result<DecoderOutput> decode_gif(const DecoderInput& input) {
  BufferedReader reader(input.source());
  int open_error = 0;
  const GifHandle gif(DGifOpen(&reader, read_gif_input, &open_error));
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
      case IMAGE_DESC_RECORD_TYPE: {
        const std::uint64_t descriptor = reader.position();
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR && !code_size_beyond_giflib(input, descriptor, reader.position()))
          return gif_error(gif->Error);
        found = true;
        break;
      }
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
  // The code size is the byte before the data blocks, where giflib left the file.
  std::array<std::uint8_t, 1> code_size_byte{};
  if (input.source().read_at(reader.position() - 1, code_size_byte) != code_size_byte.size())
    return gif_error(D_GIF_ERR_READ_FAILED);
  const int code_size = code_size_byte[0];
  const auto frame_width = static_cast<std::uint32_t>(frame.Width);
  const auto frame_height = static_cast<std::uint32_t>(frame.Height);
  // The picture is the logical screen, grown where a frame reaches beyond it; outside the frame it
  // is transparent.
  const auto left = static_cast<std::uint32_t>(frame.Left);
  const auto top = static_cast<std::uint32_t>(frame.Top);
  const std::uint32_t width = std::max(static_cast<std::uint32_t>(std::max(gif->SWidth, 0)), left + frame_width);
  const std::uint32_t height = std::max(static_cast<std::uint32_t>(std::max(gif->SHeight, 0)), top + frame_height);
  const bool covers = left == 0 && top == 0 && frame_width == width && frame_height == height;
  const bool alpha = setting.transparent_index >= 0 || !covers;
  const PixelLayout layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  const std::size_t max_bytes = input.limits().max_allocation_bytes;
  if (!checked_sample_count(width, height, layout, max_bytes))
    return RasterImage::allocate(layout, width, height, max_bytes).error();

  // The frame's indices are read first, into memory that grows with the rows the data really
  // holds: a frame far larger than its data fails before the picture is allocated.
  SubBlocks blocks(reader);
  LzwDecoder lzw(blocks, code_size);
  std::vector<std::uint16_t> indices;
  for (std::uint32_t y = 0; y < frame_height; ++y) {
    const std::size_t row = indices.size();
    indices.resize(row + frame_width);
    if (const int error = lzw.read(std::span(indices).subspan(row)); error != D_GIF_SUCCEEDED) return gif_error(error);
  }
  if (const int error = blocks.finish(); error != D_GIF_SUCCEEDED) return gif_error(error);

  FENNOW_ASSIGN_OR_RETURN(auto image, RasterImage::allocate(layout, width, height, max_bytes));
  std::uint8_t* const pixels = image.u8().data();
  const std::size_t channels = image.channels();
  // Interlaced rows arrive in four passes: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
  static constexpr std::array<std::uint32_t, 4> kStart{0, 4, 2, 1};
  static constexpr std::array<std::uint32_t, 4> kStep{8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  const std::uint16_t* next = indices.data();
  for (int pass = 0; pass < passes; ++pass) {
    const std::uint32_t start = frame.Interlace ? kStart[static_cast<std::size_t>(pass)] : 0;
    const std::uint32_t step = frame.Interlace ? kStep[static_cast<std::size_t>(pass)] : 1;
    for (std::uint32_t y = start; y < frame_height; y += step) {
      std::uint8_t* out = pixels + ((std::size_t{top} + y) * width + left) * channels;
      for (std::uint32_t x = 0; x < frame_width; ++x, out += channels) {
        const int index = *next++;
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
