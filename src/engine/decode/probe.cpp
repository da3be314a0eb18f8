/*
 * Reads bytes at offsets from memory or a file, buffers them for sequential readers, and uses them
 * to tell an input's format and whether it is animated without decoding any pixels. probe_format
 * opens the file, and probe_source matches the leading bytes against known signatures, falls back
 * to the extension's format, then runs that format's is_animated check from codec_of. The PNG,
 * WebP and GIF checks walk chunk or record headers through a BufferedReader, skipping data, and
 * answer false on any short read or malformed header.
 */
#include "decode/probe.hpp"

#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "decode/byte_order.hpp"
#include "decode/codecs.hpp"
#include "decode/gif_file.hpp"
#include "decode/heic_error.hpp"
#include "engine/engine.hpp"
#include "format_table.hpp"

namespace fennow::engine {

// An offset at or past the end yields 0; otherwise only what remains is copied, e.g. 10 bytes,
// offset 7 and 8 wanted gives 3.
std::size_t MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, count);
  return count;
}

// pread may return fewer bytes than asked, so it is repeated until the span is full; EINTR
// retries, while end of file or another error stops with the count so far.
std::size_t FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(file_.fd(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t BufferedReader::read_some(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The buffer is refilled only when position_ lies outside it, so a seek or skip in either
    // direction is handled by this bounds check.
    if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_size_) {
      // A request at least a buffer long goes straight to the source once and stops, so its count
      // may be short.
      if (out.size() - done >= buffer_.size()) {  // a large read gains nothing from the buffer
        const std::size_t got = source_.read_at(position_, out.subspan(done));
        done += got;
        position_ += got;
        break;
      }
      // Each refill starts at position_; an empty refill means the source has ended.
      buffer_start_ = position_;
      buffer_size_ = source_.read_at(position_, buffer_);
      if (buffer_size_ == 0) break;
    }
    const auto at = static_cast<std::size_t>(position_ - buffer_start_);
    const std::size_t count = std::min(out.size() - done, buffer_size_ - at);
    std::memcpy(out.data() + done, buffer_.data() + at, count);
    done += count;
    position_ += count;
  }
  return done;
}

// Bytes of a short read are still consumed, so position_ moves even when this answers false.
bool BufferedReader::read(std::span<std::uint8_t> out) { return read_some(out) == out.size(); }

void BufferedReader::skip(std::uint64_t count) {
  // Saturates rather than wrapping, so a huge chunk length cannot move the reader back to an
  // earlier offset.
  position_ = count > UINT64_MAX - position_ ? UINT64_MAX : position_ + count;
}

bool ByteWindow::load(std::uint64_t offset) {
  start_ = offset;
  size_ = source_.read_at(offset, buffer_);
  return size_ > 0;
}

// Searches forward window by window, each next offset being the end of the current window, until
// the value is found or at(offset) fails; the answer is an offset in the source, not in the
// buffer.
std::optional<std::uint64_t> ByteWindow::find(std::uint8_t value, std::uint64_t offset) {
  for (;;) {
    if (!at(offset)) return std::nullopt;
    const auto from = static_cast<std::size_t>(offset - start_);
    const void* found = std::memchr(buffer_.data() + from, value, size_ - from);
    if (found != nullptr)
      return start_ + static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - buffer_.data());
    offset = start_ + size_;
  }
}

namespace {

// giflib reads through our buffered reader.
extern "C" int read_gif_bytes(GifFileType* gif, GifByteType* out, int length) {
  // giflib's callback gets the count actually read, which is short at the end of the source.
  if (length <= 0) return 0;
  auto* reader = static_cast<BufferedReader*>(gif->UserData);
  return static_cast<int>(reader->read_some({out, static_cast<std::size_t>(length)}));
}

// The sub-blocks after the first one giflib handed back, each read by `next` (giflib's reader for
// that kind of data) until the terminator.
bool skip_gif_sub_blocks(GifFileType* gif, GifByteType* block, int (*next)(GifFileType*, GifByteType**)) {
  // giflib sets block to null once it reads the terminating sub-block, which ends the loop.
  while (block != nullptr) {
    if (next(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

bool skip_gif_sub_blocks_of_code(GifFileType* gif) {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return false;
  return skip_gif_sub_blocks(gif, block, DGifGetCodeNext);
}

bool skip_gif_extension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  return skip_gif_sub_blocks(gif, block, DGifGetExtensionNext);
}

}  // namespace

// Known formats share their numeric values with Signature; Other marks a recognised signature this
// engine does not decode.
Signature match_signature(std::span<const std::uint8_t> head) noexcept {
  head = head.first(std::min(head.size(), kSignatureBytes));
  if (const std::optional<InputFormat> format = signature_format(head)) {
    return static_cast<Signature>(static_cast<std::uint8_t>(*format));
  }
  return has_undecoded_signature(head) ? Signature::Other : Signature::None;
}

std::optional<InputFormat> format_of(Signature signature) noexcept {
  if (signature == Signature::None || signature == Signature::Other) return std::nullopt;
  return static_cast<InputFormat>(static_cast<std::uint8_t>(signature));
}

bool png_is_animated(ByteSource& source) {
  BufferedReader reader(source);
  std::array<std::uint8_t, 8> signature{};
  if (!reader.read(signature) || !has_signature(InputFormat::Png, signature)) return false;
  // Walks chunk headers only, skipping their data: nothing is inflated or allocated, so no
  // decoding limit is needed.
  for (;;) {
    std::array<std::uint8_t, 8> header{};
    if (!reader.read(header)) return false;
    const std::uint32_t length = big_endian_32(header.data());
    const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
    // APNG's acTL must come before the image data, so reaching IDAT or IEND first means a still
    // image; a length above 2^31-1 is invalid in PNG.
    if (length > 0x7fffffffu || type == "IDAT" || type == "IEND") return false;
    if (type == "acTL") {
      // A one-frame animation is a still image: num_frames must say more than one.
      std::array<std::uint8_t, 4> frames{};
      // acTL holds num_frames then num_plays, hence at least 8 bytes.
      return length >= 8 && reader.read(frames) && big_endian_32(frames.data()) > 1;
    }
    // Skips the data and the 4-byte CRC.
    reader.skip(std::uint64_t{length} + 4);  // data and CRC
  }
}

bool webp_is_animated(ByteSource& source) {
  BufferedReader reader(source);
  std::array<std::uint8_t, 12> riff{};
  if (!reader.read(riff) || !has_signature(InputFormat::Webp, riff)) return false;
  // The RIFF size counts from byte 8, so this is the file's stated end.
  const std::uint64_t riff_end = 8 + std::uint64_t{little_endian_32(riff.data() + 4)};
  std::array<std::uint8_t, 8> header{};
  if (!reader.read(header) || std::memcmp(header.data(), "VP8X", 4) != 0) return false;
  const std::uint32_t vp8x_size = little_endian_32(header.data() + 4);
  std::array<std::uint8_t, 1> flags{};
  if (vp8x_size < 1 || !reader.read(flags) || (flags[0] & 0x02) == 0) return false;
  // The animation flag alone does not make a file animated: libwebp's demuxer needs the whole file
  // in memory to count frames, so the frame chunks are counted here from their headers.
  std::uint64_t offset = 12 + 8 + std::uint64_t{vp8x_size} + (vp8x_size & 1u);
  // One flag byte is already read, so a 10-byte payload leaves 9 to skip.
  reader.skip(std::uint64_t{vp8x_size} - 1 + (vp8x_size & 1u));
  int frames = 0;
  while (offset + 8 <= riff_end) {
    if (!reader.read(header)) break;
    const std::uint32_t size = little_endian_32(header.data() + 4);
    // The second ANMF proves animation; later chunks are not read.
    if (std::memcmp(header.data(), "ANMF", 4) == 0 && ++frames > 1) return true;
    const std::uint64_t padded = std::uint64_t{size} + (size & 1u);
    reader.skip(padded);
    offset += 8 + padded;
  }
  return false;
}

bool gif_is_animated(ByteSource& source) {
  BufferedReader reader(source);
  int error = 0;
  const GifHandle gif(DGifOpen(&reader, read_gif_bytes, &error));
  if (!gif) return false;
  // Only complete frames count: a still image whose trailer is missing, or is followed by junk,
  // ends in a read error, not in a second frame.
  int frames = 0;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return false;
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE:
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return false;
        // A frame with no area is not counted as a second frame candidate; the file is treated as
        // still.
        if (gif->Image.Width <= 0 || gif->Image.Height <= 0) return false;
        if (++frames > 1) return true;
        // The first frame's coded data is passed over without decoding it.
        if (!skip_gif_sub_blocks_of_code(gif.get())) return false;
        break;
      case EXTENSION_RECORD_TYPE:
        if (!skip_gif_extension(gif.get())) return false;
        break;
      default: return false;  // trailer or an unknown record
    }
  }
}

FormatProbe probe_source(ByteSource& source, std::optional<InputFormat> by_extension) {
  std::array<std::uint8_t, kSignatureBytes> head{};
  const std::size_t got = source.read_at(0, head);
  std::optional<InputFormat> kind = format_of(match_signature(std::span(head).first(got)));
  // A signature always wins over the extension when it names a supported format.
  if (!kind) kind = by_extension;  // the content decides only when it is one of the six formats
  if (!kind) return {};
  const auto is_animated = codec_of(*kind).is_animated;
  // A format without an is_animated check is never reported animated.
  return {is_animated != nullptr && is_animated(source), kind};
}

FormatProbe probe_format(const std::filesystem::path& path) {
  std::optional<InputFormat> by_extension;
  try {
    by_extension = extension_kind(path);
    // HEIC is taken from the extension alone, without opening the file.
    if (by_extension == InputFormat::Heic) return {false, InputFormat::Heic};
    auto file = platform::open_regular_file(path);
    if (!file) return {false, by_extension};
    FileSource source(std::move(*file));
    return probe_source(source, by_extension);
  } catch (const std::exception&) {
    return {false, by_extension};
  }
}

}  // namespace fennow::engine
