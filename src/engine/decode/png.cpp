#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "decode/byte_order.hpp"
#include "decode/decoders.hpp"
#include "exif/exif.hpp"

namespace fennow::engine {

namespace {

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
  BufferedReader* streamed;  // null: the bytes above
  char message[256];
};

PngSource* source_of_error(png_structp png) { return static_cast<PngSource*>(png_get_error_ptr(png)); }

extern "C" void on_png_error(png_structp png, png_const_charp text) {
  PngSource* source = source_of_error(png);
  std::snprintf(source->message, sizeof source->message, "%s", text != nullptr ? text : "PNG decoder failed");
  png_longjmp(png, 1);
}

extern "C" void on_png_warning(png_structp, png_const_charp) {}

extern "C" void on_png_read(png_structp png, png_bytep out, std::size_t count) {
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->streamed != nullptr) {
    if (!source->streamed->read({out, count})) png_error(png, "PNG file is truncated");
    return;
  }
  if (count > source->size - source->offset) png_error(png, "PNG file is truncated");
  std::memcpy(out, source->data + source->offset, count);
  source->offset += count;
}

class PngReader {
 public:
  explicit PngReader(PngSource* source)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, source, on_png_error, on_png_warning)) {
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }

  [[nodiscard]] bool created() const noexcept { return png_ != nullptr && info_ != nullptr; }
  [[nodiscard]] png_structp png() const noexcept { return png_; }
  [[nodiscard]] png_infop info() const noexcept { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Runs one libpng step; an error longjmps back here. Steps hold only trivially destructible values.
template <class Step>
bool guarded(png_structp png, Step step) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  step();
  return true;
}

// One chunk as stored in the file.
struct StoredChunk {
  std::array<char, 4> name;
  std::uint64_t data_offset;  // in the file; the type before it, the CRC after the data
  std::uint32_t length;

  [[nodiscard]] std::string_view type() const noexcept { return {name.data(), name.size()}; }
};

// Whether the CRC after the chunk's data matches its type and data, read in pieces.
bool intact(ByteSource& source, const StoredChunk& chunk) {
  BufferedReader reader(source, chunk.data_offset - 4);
  std::array<std::uint8_t, BufferedReader::kBufferBytes> piece{};
  uLong crc = 0;
  for (std::uint64_t left = std::uint64_t{chunk.length} + 4; left > 0;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    if (!reader.read(std::span(piece).first(count))) return false;
    crc = crc32_z(crc, piece.data(), count);
    left -= count;
  }
  std::array<std::uint8_t, 4> stored{};
  return reader.read(stored) && crc == big_endian_32(stored.data());
}

// Calls `visit` on every chunk after the signature, up to IEND or to the first chunk that does not
// fit in the file, for as long as it answers true. Only chunk headers are read on the way, so a
// huge chunk costs nothing to pass.
template <class Visit>
void for_each_chunk(const DecoderInput& input, Visit visit) {
  const std::uint64_t size = input.size();
  BufferedReader reader(input.source());
  std::uint64_t at = 8;  // the signature
  while (at <= size && size - at >= 12) {
    std::array<std::uint8_t, 8> header{};
    reader.seek(at);
    if (!reader.read(header)) return;
    const std::uint32_t length = big_endian_32(header.data());
    if (length > 0x7fffffffu || size - at - 12 < length) return;
    StoredChunk chunk{{}, at + 8, length};
    std::memcpy(chunk.name.data(), header.data() + 4, 4);
    if (chunk.type() == "IEND" || !visit(chunk)) return;
    at += 12 + std::uint64_t{length};
  }
}

// The first intact eXIf chunk, in TIFF form. It is read here rather than by libpng, which drops a
// block written with a leading kExifPrefix as other formats carry it.
std::optional<std::vector<std::uint8_t>> stored_exif(const DecoderInput& input) {
  std::optional<std::vector<std::uint8_t>> found;
  for_each_chunk(input, [&](const StoredChunk& chunk) {
    if (chunk.type() != "eXIf" || chunk.length > input.limits().max_chunk_bytes) return true;
    // Type, data and CRC.
    std::vector<std::uint8_t> covered(std::size_t{chunk.length} + 8);
    if (input.source().read_at(chunk.data_offset - 4, covered) != covered.size()) return true;
    const std::span<const std::uint8_t> type_and_data = std::span(covered).first(covered.size() - 4);
    if (crc32_z(0, type_and_data.data(), type_and_data.size()) != big_endian_32(covered.data() + covered.size() - 4))
      return true;
    std::span<const std::uint8_t> block = type_and_data.subspan(4);
    if (has_exif_prefix(block)) block = block.subspan(kExifPrefix.size());
    const bool byte_order = block.size() >= 2 && block[0] == block[1] && (block[0] == 'I' || block[0] == 'M');
    if (!byte_order) return true;
    found.emplace(block.begin(), block.end());
    return false;
  });
  return found;
}

class Inflater {
 public:
  Inflater() { started_ = inflateInit(&stream_) == Z_OK; }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (started_) inflateEnd(&stream_);
  }
  [[nodiscard]] bool started() const noexcept { return started_; }
  [[nodiscard]] z_stream& stream() noexcept { return stream_; }

 private:
  z_stream stream_{};
  bool started_ = false;
};

// The ICC profile in a compressed stream of `length` bytes at `offset`: exactly the size its header
// declares (at most the chunk limit), or nothing when the stream is damaged or ends short. The
// output grows only as the stream yields it, so a small chunk that declares a big profile costs little.
std::optional<std::vector<std::uint8_t>> inflate_profile(ByteSource& source, std::uint64_t offset, std::uint64_t length,
                                                         std::uint64_t max_bytes) {
  constexpr std::size_t kHeaderBytes = 132;  // the header and the tag count
  Inflater inflater;
  if (!inflater.started()) return std::nullopt;
  z_stream& stream = inflater.stream();
  BufferedReader reader(source, offset);
  std::array<std::uint8_t, BufferedReader::kBufferBytes> packed{};
  std::uint64_t left = length;
  std::vector<std::uint8_t> profile;
  std::size_t wanted = kHeaderBytes;
  for (;;) {
    if (stream.avail_in == 0 && left > 0) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, packed.size()));
      if (!reader.read(std::span(packed).first(count))) return std::nullopt;
      stream.next_in = packed.data();
      stream.avail_in = static_cast<uInt>(count);
      left -= count;
    }
    const std::size_t done = profile.size();
    const std::size_t step = std::min<std::size_t>(wanted - done, std::size_t{1} << 16);
    profile.resize(done + step);
    stream.next_out = profile.data() + done;
    stream.avail_out = static_cast<uInt>(step);
    const int status = inflate(&stream, Z_NO_FLUSH);
    profile.resize(done + step - stream.avail_out);
    if (wanted == kHeaderBytes && profile.size() == kHeaderBytes) {
      wanted = big_endian_32(profile.data());
      if (wanted < kHeaderBytes || wanted > max_bytes) return std::nullopt;
    }
    if (profile.size() == wanted) return profile;
    if (status != Z_OK) return std::nullopt;
  }
}

// libpng refuses an RGB profile on a grey picture, though such a picture is converted like a grey
// JPEG with one: for a grey PNG the first iCCP chunk is read here when it holds an RGB profile.
std::optional<std::vector<std::uint8_t>> stored_rgb_profile(const DecoderInput& input) {
  std::optional<std::vector<std::uint8_t>> found;
  for_each_chunk(input, [&](const StoredChunk& chunk) {
    if (chunk.type() == "IDAT") return false;
    if (chunk.type() != "iCCP") return true;
    // A name of 1 to 79 bytes ending in NUL, the compression method (0: deflate), the stream.
    std::array<std::uint8_t, 81> head{};
    const std::size_t got =
        input.source().read_at(chunk.data_offset, std::span(head).first(std::min<std::size_t>(chunk.length, 81)));
    const std::span<const std::uint8_t> data = std::span(head).first(got);
    const auto name_end = std::find(data.begin(), data.begin() + std::min<std::ptrdiff_t>(std::ssize(data), 80), 0);
    const auto name_length = static_cast<std::size_t>(name_end - data.begin());
    if (name_length == 0 || name_length >= 80 || data.size() < name_length + 2 || data[name_length + 1] != 0 ||
        !intact(input.source(), chunk)) {
      return false;
    }
    static constexpr std::array<std::uint8_t, 4> kRgbSpace{'R', 'G', 'B', ' '};
    auto profile = inflate_profile(input.source(), chunk.data_offset + name_length + 2, chunk.length - name_length - 2,
                                   input.limits().max_chunk_bytes);
    if (profile && std::equal(kRgbSpace.begin(), kRgbSpace.end(), profile->begin() + 16)) found = std::move(profile);
    return false;
  });
  return found;
}

std::optional<PixelLayout> layout_for(png_byte channels, png_byte depth) {
  const bool deep = depth == 16;
  if (depth != 8 && !deep) return std::nullopt;
  switch (channels) {
    case 1: return deep ? PixelLayout::L16 : PixelLayout::L8;
    case 2: return deep ? PixelLayout::La16 : PixelLayout::La8;
    case 3: return deep ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
    case 4: return deep ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
    default: return std::nullopt;
  }
}

AppError png_error_of(const PngSource& source) { return make_error("decode_failed", std::string(source.message)); }

// The most one byte of zlib data can inflate to (deflate's limit is about 1,032 bytes), with room
// for the stream's own header and end.
constexpr std::uint64_t kInflateRatio = 1040;

unsigned stored_channels(png_byte color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // grey, palette
  }
}

// An upper bound of the image data's inflated size: the bytes of every IDAT chunk present.
std::uint64_t image_data_capacity(const DecoderInput& input) {
  const std::uint64_t size = input.size();
  BufferedReader reader(input.source());
  std::uint64_t compressed = 0;
  constexpr std::size_t kChunkHeader = 8;
  for (std::uint64_t at = 8; at + kChunkHeader <= size;) {
    std::array<std::uint8_t, kChunkHeader> header{};
    reader.seek(at);
    if (!reader.read(header)) break;
    const std::uint32_t length = big_endian_32(header.data());
    const bool idat = std::memcmp(header.data() + 4, "IDAT", 4) == 0;
    const std::uint64_t present = std::min<std::uint64_t>(length, size - at - kChunkHeader);
    if (idat) compressed += present;
    if (std::memcmp(header.data() + 4, "IEND", 4) == 0 || present < length) break;
    at += kChunkHeader + present + 4;
  }
  return (compressed + 1) * kInflateRatio;
}

}  // namespace

Result<DecoderOutput> decode_png(const DecoderInput& input) {
  const auto bytes = input.bytes();
  BufferedReader streamed(input.source());
  PngSource source{bytes ? bytes->data() : nullptr, bytes ? bytes->size() : 0, 0, bytes ? nullptr : &streamed,
                   "PNG decoder failed"};
  PngReader reader(&source);
  if (!reader.created()) return make_error("decode_failed", "PNG decoder could not start");
  png_structp png = reader.png();
  png_infop info = reader.info();

  // Only the chunks the engine uses are kept; text chunks are skipped unread (no inflating of zTXt).
  // eXIf is read from the file's bytes instead (stored_exif).
  static constexpr png_byte kIgnoredChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf";
  PngSource* const io = &source;
  const std::uint64_t max_chunk_bytes = input.limits().max_chunk_bytes;
  const bool header_read = guarded(png, [=] {
    png_set_read_fn(png, io, on_png_read);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // the engine's byte limit decides, not a side length
    // Ancillary chunks may be large (ICC profiles beyond libpng's default 8 MB), but never unbounded.
    png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(max_chunk_bytes));
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, 5);
    png_read_info(png, info);
  });
  if (!header_read) return png_error_of(source);

  DecoderOutput output;
  {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile != nullptr && length > 0) {
      output.icc = std::vector<std::uint8_t>(profile, profile + length);
    }
  }

  const png_byte color_type = png_get_color_type(png, info);
  const png_byte bit_depth = png_get_bit_depth(png, info);
  if (!output.icc && (color_type & PNG_COLOR_MASK_COLOR) == 0) output.icc = stored_rgb_profile(input);
  int passes = 1;
  const bool transforms_set = guarded(png, [=, &passes] {
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    if (bit_depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
  });
  if (!transforms_set) return png_error_of(source);

  const auto layout = layout_for(png_get_channels(png, info), png_get_bit_depth(png, info));
  if (!layout) return make_error("decode_failed", "Unsupported PNG pixel format");
  // A picture its image data cannot fill fails before it is allocated: its rows are read into one
  // scratch row until libpng runs out of data, for libpng's own answer. Every pass holds at least
  // each stored pixel's bits.
  const std::uint64_t stored_bits = std::uint64_t{png_get_image_width(png, info)} * png_get_image_height(png, info) *
                                    stored_channels(color_type) * bit_depth;
  if (stored_bits / 8 > image_data_capacity(input)) {
    std::vector<png_byte> scratch(png_get_rowbytes(png, info));
    png_bytep const row = scratch.data();
    const png_uint_32 rows = png_get_image_height(png, info);
    const bool read = guarded(png, [=] {
      for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < rows; ++y) png_read_row(png, row, nullptr);
      }
    });
    if (!read) return png_error_of(source);
    return make_error("decode_failed", "PNG image data ended before the picture");  // not reached
  }
  FENNOW_ASSIGN_OR_RETURN(
      auto image, RasterImage::allocate(*layout, png_get_image_width(png, info), png_get_image_height(png, info),
                                        input.limits().max_allocation_bytes));

  auto* const base =
      std::visit([](auto& samples) { return reinterpret_cast<png_bytep>(samples.data()); }, image.samples);
  const std::size_t stride = std::size_t{image.width} * image.channels() * bytes_per_sample(sample_type(*layout));
  if (png_get_rowbytes(png, info) != stride)
    return make_error("decode_failed", "PNG row size does not match the picture");
  const std::uint32_t height = image.height;
  // Interlaced pictures are read pass by pass into the same rows, which libpng fills in place.
  const bool pixels_read = guarded(png, [=] {
    for (int pass = 0; pass < passes; ++pass) {
      for (std::uint32_t y = 0; y < height; ++y) png_read_row(png, base + std::size_t{y} * stride, nullptr);
    }
  });
  if (!pixels_read) return png_error_of(source);

  // eXIf may also follow the image data; a damaged tail after complete pixels costs only that
  // metadata. libpng does not read on past the pixels, so a huge chunk there is never read through.
  output.exif = stored_exif(input);
  if (output.exif) output.orientation = read_orientation(*output.exif).value_or(1);
  output.image = std::move(image);
  return output;
}

}  // namespace fennow::engine
