// JPEG encoder: the bundled mozjpeg in its default maximum-compression profile (trellis quantisation,
// progressive scan search), progressive with optimised Huffman tables, 4:4:4 from quality 90.
// This is the only unit that sees mozjpeg's header; its symbols are renamed so the system libjpeg
// (our decoder, also used by libtiff) and mozjpeg can never resolve to each other. Our build of
// mozjpeg splits the trellis quantisation and the scan search into tasks that it hands to the runner
// below; the bytes do not depend on how many threads run them.
#include <fnwmoz/mozjpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "encode/encode.hpp"
#include "encode/packed_samples.hpp"
#include "threads/idle_cores.hpp"
#include "threads/split_pool.hpp"

namespace fennow::engine {
namespace {

static_assert(JPEG_LIB_VERSION == 62, "mozjpeg must be built for the libjpeg 6.2 interface");

constexpr int kRowsPerCall = 16;
constexpr std::size_t kFirstOutputChunk = std::size_t{64} << 10;

struct ErrorManager {
  jpeg_error_mgr pub;  // first member: the library hands back a pointer to it
  std::jmp_buf jump;
};

// Appends to a vector owned by the caller; a failed growth becomes the library's out-of-memory error.
struct VectorDestination {
  jpeg_destination_mgr pub;  // first member, as for the error manager
  std::vector<std::uint8_t>* bytes;
};

// Everything the compression touches lives here, in the caller's frame, so nothing that a long jump
// skips over needs a destructor and nothing read after the jump is a register-held local.
struct Compression {
  jpeg_compress_struct cinfo;
  ErrorManager error;
  VectorDestination destination;
  std::size_t threads;  // the runner's limit
};

enum class Outcome { Done, LibraryFailed, RowsRefused };

[[noreturn]] void abandon_compression(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// The back end never logs: warnings and trace messages are dropped.
void ignore_message(j_common_ptr) {}
void ignore_emit(j_common_ptr, int) {}

void raise_out_of_memory(j_compress_ptr cinfo) {
  cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
  cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
}

// Grows the vector to `size` and points the library at the bytes from `used` on. Returns false on
// exhaustion; the caller raises the library error outside any try block.
bool grow_destination(j_compress_ptr cinfo, std::size_t used, std::size_t size) noexcept {
  auto* destination = reinterpret_cast<VectorDestination*>(cinfo->dest);
  try {
    destination->bytes->resize(size);
  } catch (...) {
    return false;
  }
  destination->pub.next_output_byte = destination->bytes->data() + used;
  destination->pub.free_in_buffer = size - used;
  return true;
}

void init_destination(j_compress_ptr cinfo) {
  if (!grow_destination(cinfo, 0, kFirstOutputChunk)) raise_out_of_memory(cinfo);
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  // Called only when the whole buffer is full.
  const std::size_t used = reinterpret_cast<VectorDestination*>(cinfo->dest)->bytes->size();
  if (!grow_destination(cinfo, used, used * 2)) raise_out_of_memory(cinfo);
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<VectorDestination*>(cinfo->dest);
  destination->bytes->resize(destination->bytes->size() - destination->pub.free_in_buffer);
}

// Runs the library's tasks on the engine's workers bound to this thread, the calling thread included:
// at most the encode's own `threads` at once, plus the cores idle at this moment. The tasks never throw
// and never leave through error_exit (the library catches their errors and raises them afterwards on
// this thread).
void run_library_tasks(void* runner_arg, JDIMENSION count, jpeg_parallel_task task, void* task_arg) noexcept {
  const IdleCoreLoan idle_now(IdleCoreLoan::IdleNow{});
  const std::size_t threads = *static_cast<const std::size_t*>(runner_arg) + idle_now.threads() - 1;
  const std::function<void(std::size_t)> run_one = [task, task_arg](std::size_t index) {
    task(task_arg, static_cast<JDIMENSION>(index));
  };
  (void)run_tasks(count, threads, run_one);  // tasks report their own failures
}

// Holds only trivially destructible locals: error_exit long-jumps back into this frame.
Outcome compress(Compression& job, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                 int components, J_COLOR_SPACE color_space, int quality) noexcept {
  jpeg_compress_struct& cinfo = job.cinfo;
  cinfo.err = jpeg_std_error(&job.error.pub);
  job.error.pub.error_exit = abandon_compression;
  job.error.pub.output_message = ignore_message;
  job.error.pub.emit_message = ignore_emit;
  if (setjmp(job.error.jump) != 0) {
    jpeg_destroy_compress(&job.cinfo);
    return Outcome::LibraryFailed;
  }

  jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  jpeg_c_set_parallel_runner(&cinfo, run_library_tasks, &job.threads,
                             static_cast<int>(std::min<std::size_t>(job.threads, 256)));
  cinfo.in_color_space = color_space;
  cinfo.input_components = components;
  jpeg_set_defaults(&cinfo);
  cinfo.image_width = width;
  cinfo.image_height = height;
  jpeg_set_quality(&cinfo, quality, FALSE);
  cinfo.optimize_coding = TRUE;
  jpeg_simple_progression(&cinfo);
  if (color_space == JCS_RGB && quality >= 90) {
    for (int i = 0; i < cinfo.num_components; ++i) {
      cinfo.comp_info[i].h_samp_factor = 1;
      cinfo.comp_info[i].v_samp_factor = 1;
    }
  }

  job.destination.pub.init_destination = init_destination;
  job.destination.pub.empty_output_buffer = empty_output_buffer;
  job.destination.pub.term_destination = term_destination;
  cinfo.dest = &job.destination.pub;
  jpeg_start_compress(&cinfo, TRUE);

  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(components);
  JSAMPROW rows[kRowsPerCall];
  while (cinfo.next_scanline < cinfo.image_height) {
    const JDIMENSION first = cinfo.next_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(kRowsPerCall, cinfo.image_height - first);
    for (JDIMENSION i = 0; i < count; ++i) {
      // The library only reads the rows; its interface is not const-correct.
      rows[i] = const_cast<JSAMPROW>(pixels + (std::size_t{first} + i) * stride);
    }
    if (jpeg_write_scanlines(&cinfo, rows, count) == 0) {
      jpeg_destroy_compress(&cinfo);
      return Outcome::RowsRefused;
    }
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return Outcome::Done;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const RasterImage& image, std::uint8_t quality) {
  const IdleCoreLoan cores;
  return encode_jpeg(image, quality, cores.threads());
}

Result<std::vector<std::uint8_t>> encode_jpeg(const RasterImage& image, std::uint8_t quality, std::size_t threads) {
  int components = 0;
  J_COLOR_SPACE color_space = JCS_UNKNOWN;
  if (image.layout == PixelLayout::L8) {
    components = 1;
    color_space = JCS_GRAYSCALE;
  } else if (image.layout == PixelLayout::Rgb8) {
    components = 3;
    color_space = JCS_RGB;
  } else {
    return make_error("encode_failed", "Unexpected JPEG pixel layout");
  }
  const std::vector<std::uint8_t>* samples = packed_u8_samples(image);
  if (samples == nullptr) {
    return make_error("encode_failed", "JPEG pixel buffer does not match the picture size");
  }

  std::vector<std::uint8_t> bytes;
  Compression job{};
  job.destination.bytes = &bytes;
  job.threads = std::max<std::size_t>(threads, 1);
  const Outcome outcome = compress(job, samples->data(), image.width, image.height, components, color_space,
                                   std::clamp<int>(quality, 1, 100));
  if (outcome == Outcome::LibraryFailed) return make_error("encode_failed", "JPEG encoder failed");
  if (outcome == Outcome::RowsRefused) return make_error("encode_failed", "JPEG compressor stopped accepting rows");
  return bytes;
}

}  // namespace fennow::engine
