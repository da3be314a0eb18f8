// Times encode_png (plain PNG + optimiser) on the pixels of the given PNG files, decoded first so that
// only the encoder is timed. Writes the plain and the optimised files when --out is given, so a
// script can run another optimiser over the same plain PNG.
//
//   png_bench [--repeat N] [--out DIR] file.png...
//
// Prints one tab-separated line per file: name, size, layout, plain bytes, optimised bytes, median ms.

#include <png.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "encode/encode.hpp"
#include "encode/png.hpp"
#include "engine/workers.hpp"

using namespace fennow::engine;

namespace {

// libpng calls this on an error; it jumps back to the setjmp in decode_guarded, which then returns
// false. Warnings are dropped.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// The decoded rows packed back to back, with `channels` samples per pixel after expansion.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  unsigned channels = 0;
  std::vector<std::uint8_t> samples;
};

bool decode_guarded(png_structp png, png_infop info, std::FILE* file, Decoded* out) {
  // The jump target must be set before any libpng call that can fail; a later error resumes here
  // with a nonzero value.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  // The width and height limits are raised to the largest libpng allows, so very large pictures
  // are not refused.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(png, info);
  // Expand turns palette and low-bit grey into 8-bit samples and tRNS into an alpha channel;
  // scale_16 reduces 16-bit samples to 8. read_update_info must follow, so that channels and
  // rowbytes describe the transformed rows.
  png_set_expand(png);
  png_set_scale_16(png);
  png_read_update_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->channels = png_get_channels(png, info);
  const std::size_t row = png_get_rowbytes(png, info);
  out->samples.resize(row * out->height);
  std::vector<png_bytep> rows(out->height);
  // Each row pointer aims into the one flat buffer, so png_read_image fills it in order.
  for (std::uint32_t y = 0; y < out->height; ++y) rows[y] = out->samples.data() + y * row;
  png_read_image(png, rows.data());
  return true;
}

// The picture as it would reach the encoder: 8 bits, an alpha channel only when some pixel uses it.
std::optional<RasterImage> load(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  Decoded decoded;
  const bool ok = decode_guarded(png, info, file, &decoded);
  // The libpng structs and the file are released whether or not decoding succeeded.
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  if (!ok) return std::nullopt;

  // After expansion, c is 1 (grey), 2 (grey+alpha), 3 (RGB) or 4 (RGBA).
  const unsigned c = decoded.channels;
  bool opaque = true;
  if (c == 2 || c == 4) {
    // Alpha is the last sample of each pixel, so the scan starts at c-1 and steps by c; a single
    // value below 255 makes the picture non-opaque.
    for (std::size_t i = c - 1; i < decoded.samples.size(); i += c) opaque = opaque && decoded.samples[i] == 255;
  }
  RasterImage image;
  image.width = decoded.width;
  image.height = decoded.height;
  const PixelLayout layouts[] = {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8};
  // An all-opaque alpha channel is dropped by copying the first c-1 samples of each pixel. For c=4
  // this indexes layouts[2], giving Rgb8; for c=2 it indexes layouts[0], giving L8.
  if (opaque && (c == 2 || c == 4)) {
    std::vector<std::uint8_t> colour;
    colour.reserve(decoded.samples.size() / c * (c - 1));
    for (std::size_t i = 0; i < decoded.samples.size(); i += c) {
      colour.insert(colour.end(), decoded.samples.begin() + static_cast<std::ptrdiff_t>(i),
                    decoded.samples.begin() + static_cast<std::ptrdiff_t>(i + c - 1));
    }
    image.layout = layouts[c - 2];
    image.samples = std::move(colour);
  } else {
    // Kept as decoded: c=1 gives L8, 2 gives La8, 3 gives Rgb8 and 4 gives Rgba8.
    image.layout = layouts[c - 1];
    image.samples = std::move(decoded.samples);
  }
  return image;
}

const char* layout_name(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8: return "L8";
    case PixelLayout::La8: return "La8";
    case PixelLayout::Rgb8: return "Rgb8";
    case PixelLayout::Rgba8: return "Rgba8";
    default: return "?";
  }
}

// Our file read back as 8-bit RGBA must equal the picture that went in.
bool decodes_to(const std::vector<std::uint8_t>& png, const RasterImage& image) {
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  // libpng's simplified API reads our encoded bytes straight from memory.
  if (png_image_begin_read_from_memory(&reader, png.data(), png.size()) == 0) return false;
  reader.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE sizes the buffer for the RGBA format set above; the stride of 0 passed next
  // means rows are packed.
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(reader));
  const bool read = png_image_finish_read(&reader, nullptr, rgba.data(), 0, nullptr) != 0;
  png_image_free(&reader);
  // A failed read or a different size counts as a mismatch.
  if (!read || reader.width != image.width || reader.height != image.height) return false;
  const unsigned c = image.channels();
  const auto& s = image.u8();
  for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
    const std::uint8_t* in = &s[i * c];
    // Builds the RGBA that libpng should produce: grey is copied into R, G and B, and alpha comes
    // from the second sample (c=2), the fourth (c=4) or is 255. An La8 pixel (90,10) expects
    // (90,90,90,10).
    const std::uint8_t expected[4] = {in[0], c >= 3 ? in[1] : in[0], c >= 3 ? in[2] : in[0],
                                      c == 2   ? in[1]
                                      : c == 4 ? in[3]
                                               : std::uint8_t{255}};
    if (std::memcmp(expected, &rgba[i * 4], 4) != 0) return false;
  }
  return true;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // Write errors are not checked.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const fennow::engine::Workers workers;  // the PNG optimiser's trials run there, as in the program
  const fennow::engine::UsingWorkers on(workers);
  int repeat = 3;
  std::optional<std::filesystem::path> out_dir;
  std::vector<std::string> files;
  // Any argument other than --repeat or --out followed by a value is taken as a file name,
  // including unknown flags.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      // std::stoi throws on a non-numeric count.
      repeat = std::max(1, std::stoi(argv[++i]));
    } else if (arg == "--out" && i + 1 < argc) {
      out_dir = argv[++i];
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: png_bench [--repeat N] [--out DIR] file.png...\n");
    return 2;
  }
  if (out_dir) std::filesystem::create_directories(*out_dir);

  std::uint64_t total_plain = 0, total_ours = 0;
  double total_ms = 0;
  for (const auto& file : files) {
    const auto image = load(file);
    if (!image) {
      std::fprintf(stderr, "%s: cannot decode\n", file.c_str());
      return 1;
    }
    // The plain PNG is the size baseline; it is made once and not timed.
    const auto plain = write_plain_png(*image);
    if (!plain) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), plain.error().message.c_str());
      return 1;
    }
    std::vector<double> times;
    std::vector<std::uint8_t> ours;
    // Each repeat encodes from scratch, and only the last output is kept for the check and for
    // writing.
    for (int r = 0; r < repeat; ++r) {
      const auto start = std::chrono::steady_clock::now();
      auto encoded = encode_png(*image);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!encoded) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), encoded.error().message.c_str());
        return 1;
      }
      ours = std::move(*encoded);
    }
    // The pixel check happens after timing; a mismatch stops the whole run with exit code 1.
    if (!decodes_to(ours, *image)) {
      std::fprintf(stderr, "%s: the optimised file does not decode to the same pixels\n", file.c_str());
      return 1;
    }
    std::sort(times.begin(), times.end());
    // Upper median: sorted times [40,42,55] give 42; with four times the index is 2.
    const double median = times[times.size() / 2];
    const std::string name = std::filesystem::path(file).stem().string();
    if (out_dir) {
      write_file(*out_dir / (name + ".plain.png"), *plain);
      write_file(*out_dir / (name + ".ours.png"), ours);
    }
    std::printf("%s\t%ux%u\t%s\t%zu\t%zu\t%.1f\n", name.c_str(), image->width, image->height,
                layout_name(image->layout), plain->size(), ours.size(), median);
    total_plain += plain->size();
    total_ours += ours.size();
    // The total time sums the per-file medians.
    total_ms += median;
  }
  std::printf("total\t-\t-\t%llu\t%llu\t%.1f\n", static_cast<unsigned long long>(total_plain),
              static_cast<unsigned long long>(total_ours), total_ms);
  return 0;
}
