#pragma once
// Format detection shared by probe_format, load_image and the fuzz target: the same rules run on a
// file (read through an 8 KiB buffer, nothing but the header and the animation check) or on bytes
// already in memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "engine/formats.hpp"
#include "engine/types.hpp"
#include "platform/file.hpp"

namespace fennow::engine {

// Random access to the bytes being probed. A short answer means end of data or a read error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  [[nodiscard]] virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(platform::FileHandle file) : file_(std::move(file)) {}
  [[nodiscard]] std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  platform::FileHandle file_;
};

// Sequential reading through an 8 KiB buffer, with cheap skips over chunk data. Reads of a buffer's
// size or more go straight to the source.
class BufferedReader {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  explicit BufferedReader(ByteSource& source, std::uint64_t position = 0) : source_(source), position_(position) {}
  // Exactly out.size() bytes, or false.
  [[nodiscard]] bool read(std::span<std::uint8_t> out);
  // Up to out.size() bytes; the count that arrived.
  [[nodiscard]] std::size_t read_some(std::span<std::uint8_t> out);
  void skip(std::uint64_t count);
  void seek(std::uint64_t position) noexcept { position_ = position; }
  [[nodiscard]] std::uint64_t position() const noexcept { return position_; }

 private:
  ByteSource& source_;
  std::array<std::uint8_t, kBufferBytes> buffer_{};
  std::uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::size_t buffer_size_ = 0;
  std::uint64_t position_ = 0;
};

// Single bytes at any offset, and searches for one, through one 8 KiB window.
class ByteWindow {
 public:
  explicit ByteWindow(ByteSource& source) : source_(source) {}
  // The byte at `offset`, or nothing where the data has ended.
  [[nodiscard]] std::optional<std::uint8_t> at(std::uint64_t offset) {
    if ((offset < start_ || offset - start_ >= size_) && !load(offset)) return std::nullopt;
    return buffer_[static_cast<std::size_t>(offset - start_)];
  }
  // The offset of the first `value` at `offset` or after it.
  [[nodiscard]] std::optional<std::uint64_t> find(std::uint8_t value, std::uint64_t offset);

 private:
  bool load(std::uint64_t offset);

  ByteSource& source_;
  std::array<std::uint8_t, BufferedReader::kBufferBytes> buffer_{};
  std::uint64_t start_ = 0;
  std::size_t size_ = 0;
};

// What the first bytes of a file say: a decoded format, or Other for one the engine knows but does
// not decode.
enum class Signature : std::uint8_t {
  Jpeg = static_cast<std::uint8_t>(InputFormat::Jpeg),
  Png = static_cast<std::uint8_t>(InputFormat::Png),
  Webp = static_cast<std::uint8_t>(InputFormat::Webp),
  Bmp = static_cast<std::uint8_t>(InputFormat::Bmp),
  Tiff = static_cast<std::uint8_t>(InputFormat::Tiff),
  Gif = static_cast<std::uint8_t>(InputFormat::Gif),
  None = 0xfe,
  Other = 0xff,
};

inline constexpr std::size_t kSignatureBytes = 16;

[[nodiscard]] Signature match_signature(std::span<const std::uint8_t> head) noexcept;
[[nodiscard]] std::optional<InputFormat> format_of(Signature signature) noexcept;

// Animation checks: true only when more than one frame is present. Unreadable data is not animated.
[[nodiscard]] bool png_is_animated(ByteSource& source);
[[nodiscard]] bool webp_is_animated(ByteSource& source);
[[nodiscard]] bool gif_is_animated(ByteSource& source);

// probe_format's rules once the extension kind is known and the data can be read.
[[nodiscard]] FormatProbe probe_source(ByteSource& source, std::optional<InputFormat> by_extension);

}  // namespace fennow::engine
