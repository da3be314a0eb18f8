#pragma once
// libjpeg plumbing shared by the JPEG decoder and its raw CMYK pass (cmyk.hpp): a silent
// error manager whose errors longjmp back into small guarded steps, and limits for hostile files.

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <span>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "decode/decoders.hpp"

namespace fennow::engine::jpeg {

struct ErrorManager {
  jpeg_error_mgr base;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool hit_end_of_file;  // the data ran out (libjpeg inserted a fake end marker)
  bool hit_marker;       // entropy data ended before the picture did
  bool absorbing;        // the start reads every scan of a multi-scan file into libjpeg's buffers
  int max_scans;         // DecodeLimits::max_scans
};

// libjpeg's source manager on a streamed file: the file read through an 8 KiB buffer. Where the data
// ends (or the file shrank or failed) it answers a fake end marker with a warning, as libjpeg's
// memory source does at the end of its bytes.
struct StreamedSource {
  jpeg_source_mgr base;  // first member: libjpeg hands back a pointer to it
  ByteSource* source;
  std::uint64_t position;  // file offset of the next fill
  std::array<JOCTET, BufferedReader::kBufferBytes> buffer;
};

// One decompressor on the file; libjpeg's own allocations are capped at the engine's limit.
// Not movable: libjpeg keeps pointers into it.
class Decompressor {
 public:
  explicit Decompressor(const DecoderInput& input);
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor();

  [[nodiscard]] bool created() const noexcept { return usable_; }
  [[nodiscard]] jpeg_decompress_struct* info() noexcept { return &info_; }
  [[nodiscard]] const ErrorManager& error() const noexcept { return error_; }
  [[nodiscard]] ErrorManager& error() noexcept { return error_; }
  // libjpeg's text for the last error, for decode_failed.
  [[nodiscard]] std::string message() const;

  // Each step answers false when libjpeg raised an error (see message()).
  [[nodiscard]] bool read_header();
  [[nodiscard]] bool start();
  // Reads up to `count` rows into `rows`; `*read` is how many arrived.
  [[nodiscard]] bool read_rows(JSAMPROW* rows, JDIMENSION count, JDIMENSION* read);

 private:
  jpeg_decompress_struct info_{};
  ErrorManager error_{};
  jpeg_progress_mgr progress_{};
  StreamedSource streamed_{};
  bool created_ = false;  // libjpeg holds memory that the destructor releases
  bool usable_ = false;
};

// The JPEG's own embedded metadata, read after read_header().
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_icc(Decompressor& decompressor);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_exif(Decompressor& decompressor);

// True when libjpeg ran out of data before the last row: the rest would be grey filler.
[[nodiscard]] bool picture_truncated(const Decompressor& decompressor);

struct DecodeOptions {
  // Stop after the headers when the pixels are CMYK or YCCK and the file carries a CMYK profile (the
  // CMYK pass decodes those itself); such an answer holds an empty picture.
  bool defer_cmyk_with_profile = false;
  // Place the rows upright by the EXIF orientation as they arrive (the answer's orientation is then 1).
  bool upright = false;
};

[[nodiscard]] Result<DecoderOutput> decode(const DecoderInput& input, const DecodeOptions& options);

}  // namespace fennow::engine::jpeg
