#pragma once
// A JPEG decoded with the system libjpeg-turbo (the library the decoders use, not the bundled
// encoder), for tests and benchmarks that check or feed the encoder from outside the engine.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include <jpeglib.h>  // after <cstdio>, as it requires

namespace fennow::test_support {

struct SystemJpeg {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  std::vector<std::uint8_t> pixels;  // interleaved, row after row
};

namespace system_jpeg_detail {
struct Error {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
[[noreturn]] inline void leave(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Error*>(cinfo->err)->jump, 1); }
inline void quiet(j_common_ptr) {}
}  // namespace system_jpeg_detail

namespace system_jpeg_detail {
// `out` lives in the caller's frame: the jump out of libjpeg skips every destructor in this one.
inline bool decode_into(std::span<const std::uint8_t> file, bool rgb, SystemJpeg& out) {
  jpeg_decompress_struct cinfo{};
  Error error{};
  cinfo.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = leave;
  error.pub.output_message = quiet;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (rgb) cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.components = cinfo.output_components;
  const std::size_t stride = std::size_t{out.width} * static_cast<std::size_t>(out.components);
  out.pixels.resize(stride * out.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}
}  // namespace system_jpeg_detail

// The decoded picture in the file's own colours (grey stays grey), or in RGB when `rgb` is set;
// nothing when libjpeg refuses the file. Warnings are not printed.
inline std::optional<SystemJpeg> decode_with_system_libjpeg(std::span<const std::uint8_t> file, bool rgb = false) {
  SystemJpeg decoded;
  if (!system_jpeg_detail::decode_into(file, rgb, decoded)) return std::nullopt;
  return decoded;
}

}  // namespace fennow::test_support
