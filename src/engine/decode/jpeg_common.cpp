#include "decode/jpeg_common.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "exif/exif.hpp"
#include "pixels/color.hpp"
#include "pixels/orientation.hpp"
#include "platform/handles.hpp"

namespace fennow::engine::jpeg {

namespace {

ErrorManager* manager_of(j_common_ptr info) { return reinterpret_cast<ErrorManager*>(info->err); }

extern "C" void on_error_exit(j_common_ptr info) {
  ErrorManager* error = manager_of(info);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings are remembered, never printed: the engine does not log.
extern "C" void on_emit_message(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  ErrorManager* error = manager_of(info);
  info->err->num_warnings++;
  if (info->err->msg_code == JWRN_JPEG_EOF) error->hit_end_of_file = true;
  if (info->err->msg_code == JWRN_HIT_MARKER) error->hit_marker = true;
}

extern "C" void on_output_message(j_common_ptr) {}

extern "C" void on_progress(j_common_ptr info) {
  if (info->is_decompressor == 0) return;
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  ErrorManager* error = manager_of(info);
  if (decompress->input_scan_number > error->max_scans) {
    std::snprintf(error->message, sizeof error->message, "JPEG has more than %d scans", error->max_scans);
    std::longjmp(error->jump, 1);
  }
  // A multi-scan file whose data ran out mid-scan fails once read whole (picture_truncated); the
  // rest of its blocks would only be filled with zeros in buffers the size of the picture first.
  if (error->absorbing && error->hit_end_of_file && error->hit_marker) {
    std::snprintf(error->message, sizeof error->message, "Premature end of JPEG file");
    std::longjmp(error->jump, 1);
  }
}

// Runs one libjpeg step; an error longjmps back here. Steps hold only trivially destructible
// values, so the jump skips no destructor.
template <class Step>
bool guarded(ErrorManager& error, Step step) {
  if (setjmp(error.jump) != 0) return false;
  step();
  return true;
}

// The bytes of the APP1 and APP2 segments before the first scan, stepping from marker to marker
// (over stray bytes, as libjpeg does), so that a file made of such segments cannot make libjpeg
// keep them all.
std::uint64_t metadata_segment_bytes(ByteSource& source) {
  ByteWindow file(source);
  std::uint64_t total = 0;
  std::uint64_t at = 2;  // SOI
  for (;;) {
    const auto first = file.at(at);
    const auto marker = file.at(at + 1);
    if (!first || !marker) break;
    if (*first != 0xFF) {
      const auto next = file.find(0xFF, at);
      if (!next) break;
      at = *next;
      continue;
    }
    if (*marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (*marker == 0xDA || *marker == 0xD9) break;                                     // SOS, EOI
    if (*marker == 0x01 || *marker == 0x00 || (*marker >= 0xD0 && *marker <= 0xD8)) {  // no length
      at += 2;
      continue;
    }
    const auto high = file.at(at + 2);
    const auto low = file.at(at + 3);
    if (!high || !low) break;
    const std::uint64_t length = std::uint64_t{*high} << 8 | *low;
    if (*marker == JPEG_APP0 + 1 || *marker == JPEG_APP0 + 2) total += length;
    at += 2 + std::max<std::uint64_t>(length, 2);
  }
  return total;
}

StreamedSource* streamed_of(j_decompress_ptr info) { return reinterpret_cast<StreamedSource*>(info->src); }

extern "C" void init_streamed_source(j_decompress_ptr) {}
extern "C" void term_streamed_source(j_decompress_ptr) {}

extern "C" boolean fill_streamed_source(j_decompress_ptr info) {
  static const JOCTET kFakeEnd[] = {0xFF, JPEG_EOI};
  StreamedSource* streamed = streamed_of(info);
  const std::size_t got = streamed->source->read_at(streamed->position, streamed->buffer);
  if (got == 0) {
    WARNMS(info, JWRN_JPEG_EOF);
    streamed->base.next_input_byte = kFakeEnd;
    streamed->base.bytes_in_buffer = sizeof kFakeEnd;
    return TRUE;
  }
  streamed->position += got;
  streamed->base.next_input_byte = streamed->buffer.data();
  streamed->base.bytes_in_buffer = got;
  return TRUE;
}

// A skip past the buffer moves the next fill on: the skipped bytes are never read.
extern "C" void skip_streamed_source(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  StreamedSource* streamed = streamed_of(info);
  const auto wanted = static_cast<std::size_t>(count);
  if (wanted <= streamed->base.bytes_in_buffer) {
    streamed->base.next_input_byte += wanted;
    streamed->base.bytes_in_buffer -= wanted;
    return;
  }
  streamed->position += wanted - streamed->base.bytes_in_buffer;
  streamed->base.bytes_in_buffer = 0;
}

}  // namespace

Decompressor::Decompressor(const DecoderInput& input) {
  info_.err = jpeg_std_error(&error_.base);
  error_.base.error_exit = on_error_exit;
  error_.base.emit_message = on_emit_message;
  error_.base.output_message = on_output_message;
  error_.max_scans = input.limits().max_scans;
  progress_.progress_monitor = on_progress;
  jpeg_decompress_struct* info = &info_;
  jpeg_progress_mgr* progress = &progress_;
  const auto bytes = input.bytes();
  const unsigned char* data = bytes ? bytes->data() : nullptr;
  const auto size = static_cast<unsigned long>(bytes ? bytes->size() : 0);
  StreamedSource* streamed = bytes ? nullptr : &streamed_;
  if (streamed != nullptr) {
    streamed->base.init_source = init_streamed_source;
    streamed->base.fill_input_buffer = fill_streamed_source;
    streamed->base.skip_input_data = skip_streamed_source;
    streamed->base.resync_to_restart = jpeg_resync_to_restart;
    streamed->base.term_source = term_streamed_source;
    streamed->source = &input.source();
  }
  bool* created = &created_;
  const std::size_t max_allocation_bytes = input.limits().max_allocation_bytes;
  // A file whose metadata segments go beyond any real one's keeps none of them.
  const bool keep_metadata = metadata_segment_bytes(input.source()) <= input.limits().max_saved_marker_bytes;
  usable_ = guarded(error_, [=] {
    jpeg_create_decompress(info);
    *created = true;  // from here on the destructor must release it, even if a later call fails
    info->mem->max_memory_to_use = static_cast<long>(max_allocation_bytes);
    info->progress = progress;
    if (streamed != nullptr)
      info->src = &streamed->base;
    else
      jpeg_mem_src(info, data, size);
    if (keep_metadata) {
      jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);  // Exif
      jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);  // ICC_PROFILE
    }
  });
}

Decompressor::~Decompressor() {
  if (created_) jpeg_destroy_decompress(&info_);
}

std::string Decompressor::message() const { return std::string(error_.message); }

bool Decompressor::read_header() {
  jpeg_decompress_struct* info = &info_;
  return guarded(error_, [=] {
    (void)jpeg_read_header(info, TRUE);
    // Metadata is read from the header's segments; any between later scans is passed over unsaved.
    jpeg_save_markers(info, JPEG_APP0 + 1, 0);
    jpeg_save_markers(info, JPEG_APP0 + 2, 0);
  });
}

bool Decompressor::start() {
  jpeg_decompress_struct* info = &info_;
  error_.absorbing = jpeg_has_multiple_scans(info) != FALSE;
  const bool started = guarded(error_, [=] { (void)jpeg_start_decompress(info); });
  error_.absorbing = false;
  return started;
}

bool Decompressor::read_rows(JSAMPROW* rows, JDIMENSION count, JDIMENSION* read) {
  jpeg_decompress_struct* info = &info_;
  return guarded(error_, [=] { *read = jpeg_read_scanlines(info, rows, count); });
}

std::optional<std::vector<std::uint8_t>> read_icc(Decompressor& decompressor) {
  JOCTET* data = nullptr;
  unsigned int length = 0;
  jpeg_decompress_struct* info = decompressor.info();
  JOCTET** data_out = &data;
  unsigned int* length_out = &length;
  boolean found = FALSE;
  boolean* found_out = &found;
  ErrorManager& error = decompressor.error();
  const bool ran = guarded(error, [=] { *found_out = jpeg_read_icc_profile(info, data_out, length_out); });
  const platform::MallocHandle<JOCTET> owned(data);
  if (!ran || found == FALSE || data == nullptr || length == 0) return std::nullopt;
  return std::vector<std::uint8_t>(data, data + length);
}

std::optional<std::vector<std::uint8_t>> read_exif(Decompressor& decompressor) {
  for (jpeg_saved_marker_ptr marker = decompressor.info()->marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1) continue;
    const std::span<const std::uint8_t> data(marker->data, marker->data_length);
    if (!has_exif_prefix(data)) continue;
    return std::vector<std::uint8_t>(data.begin() + kExifPrefix.size(), data.end());
  }
  return std::nullopt;
}

bool picture_truncated(const Decompressor& decompressor) {
  // A fake end marker alone is harmless (a file that only lacks its final EOI); entropy data that
  // stops short of the picture leaves grey rows behind.
  return decompressor.error().hit_end_of_file && decompressor.error().hit_marker;
}

namespace {

std::uint8_t multiply_255(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a * b + 127u) / 255u); }

// Adobe applications store CMYK inverted (255 = no ink), which is what almost every CMYK JPEG holds;
// without a usable profile the naive product of ink and key is the decoder's own RGB rendering.
void cmyk_rows_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
    const unsigned key = cmyk[3];
    rgb[0] = multiply_255(cmyk[0], key);
    rgb[1] = multiply_255(cmyk[1], key);
    rgb[2] = multiply_255(cmyk[2], key);
  }
}

AppError jpeg_error(const Decompressor& decompressor) { return make_error("decode_failed", decompressor.message()); }

}  // namespace

Result<DecoderOutput> decode(const DecoderInput& input, const DecodeOptions& options) {
  Decompressor decompressor(input);
  if (!decompressor.created()) return jpeg_error(decompressor);
  if (!decompressor.read_header()) return jpeg_error(decompressor);
  jpeg_decompress_struct* info = decompressor.info();

  DecoderOutput output;
  output.icc = read_icc(decompressor);
  output.exif = read_exif(decompressor);
  if (output.exif) output.orientation = read_orientation(*output.exif).value_or(1);

  bool cmyk = false;
  PixelLayout layout = PixelLayout::Rgb8;
  switch (info->jpeg_color_space) {
    case JCS_GRAYSCALE:
      info->out_color_space = JCS_GRAYSCALE;
      layout = PixelLayout::L8;
      break;
    case JCS_YCbCr:
    case JCS_RGB: info->out_color_space = JCS_RGB; break;
    case JCS_CMYK:
    case JCS_YCCK:
      info->out_color_space = JCS_CMYK;  // libjpeg turns YCCK into CMYK itself
      cmyk = true;
      break;
    default:
      return make_error("decode_failed",
                        "Unsupported JPEG colour space with " + std::to_string(info->num_components) + " components");
  }
  if (cmyk && options.defer_cmyk_with_profile && output.icc && is_cmyk_profile(*output.icc)) return output;

  const std::uint16_t orientation = options.upright ? output.orientation : 1;
  if (options.upright) output.orientation = 1;
  const bool turned = orientation_swaps_sides(orientation);
  const JDIMENSION width = info->image_width;
  const JDIMENSION height = info->image_height;
  const std::uint32_t picture_width = turned ? height : width;
  const std::uint32_t picture_height = turned ? width : height;
  const std::size_t max_bytes = input.limits().max_allocation_bytes;
  if (!checked_sample_count(picture_width, picture_height, layout, max_bytes))
    return RasterImage::allocate(layout, picture_width, picture_height, max_bytes).error();
  if (!decompressor.start()) return jpeg_error(decompressor);
  const unsigned components = cmyk ? 4u : channel_count(layout);
  if (info->output_width != width || info->output_height != height ||
      static_cast<unsigned>(info->output_components) != components) {
    return make_error("decode_failed", "JPEG decoder produced an unexpected picture size");
  }
  // A file of several scans (progressive) is read whole by the start: when it ran out, the answer
  // is known before the picture is allocated and filled.
  if (jpeg_has_multiple_scans(info) && picture_truncated(decompressor))
    return make_error("decode_failed", "Premature end of JPEG file");
  FENNOW_ASSIGN_OR_RETURN(auto image, RasterImage::allocate(layout, picture_width, picture_height, max_bytes));

  // Rows go straight into the picture when they need neither the CMYK rendering nor a new place;
  // otherwise a batch of rows is decoded aside and then placed.
  constexpr JDIMENSION kBatch = 16;
  const unsigned channels = channel_count(layout);
  const bool direct = !cmyk && orientation == 1;
  std::uint8_t* const pixels = image.u8().data();
  std::vector<std::uint8_t> batch;
  std::vector<std::uint8_t> rendered;
  if (!direct) batch.resize(std::size_t{width} * components * kBatch);
  if (cmyk) rendered.resize(std::size_t{width} * channels * kBatch);
  std::array<JSAMPROW, kBatch> rows{};
  while (info->output_scanline < height) {
    const JDIMENSION first = info->output_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(kBatch, height - first);
    for (JDIMENSION i = 0; i < count; ++i) {
      rows[i] = direct ? pixels + (std::size_t{first} + i) * width * channels
                       : batch.data() + std::size_t{i} * width * components;
    }
    JDIMENSION read = 0;
    if (!decompressor.read_rows(rows.data(), count, &read)) return jpeg_error(decompressor);
    if (read == 0) return make_error("decode_failed", "JPEG decoder stopped before the last row");
    if (direct) continue;
    const std::uint8_t* placed = batch.data();
    if (cmyk) {
      cmyk_rows_to_rgb(batch.data(), rendered.data(), std::size_t{read} * width);
      placed = rendered.data();
    }
    place_stored_rows(placed, first, read, width, height, channels, orientation, pixels);
  }
  if (picture_truncated(decompressor)) return make_error("decode_failed", "Premature end of JPEG file");
  output.image = std::move(image);
  return output;
}

}  // namespace fennow::engine::jpeg
