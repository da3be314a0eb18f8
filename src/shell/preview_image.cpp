/*
 * Builds the answer for one image preview. It runs the full processing with the page's options and
 * renders a downscaled original, then writes both as base64 data URLs into one JSON object. Byte
 * sizes, dimensions and the encoder's results travel with them. The workers are attached only for
 * the duration of the call.
 */
#include <sys/stat.h>

#include "batch/forms.hpp"
#include "batch/item_result.hpp"
#include "commands.hpp"
#include "engine/engine.hpp"
#include "engine/workers.hpp"
#include "json/json_form.hpp"
#include "json/json_writer.hpp"

namespace fennow::shell {

namespace {

constexpr std::uint32_t kBeforeLongEdge = 2048;

// A data URL is plain ASCII (a media type and base64): nothing to escape, so it is appended as it is.
void append_data_url(std::string& out, std::string_view media_type, std::span<const std::uint8_t> bytes) {
  // Writes the quoted URL straight into the value slot that key() opened.
  out += '"';
  out += engine::encode_data_url(media_type, bytes);
  out += '"';
}

}  // namespace

CommandOutcome render_preview(const std::filesystem::path& path, const engine::ProcessOptions& options) {
  // A preview cannot be cancelled, so the probe always answers false.
  const engine::CancelProbe never = [] { return false; };
  Result<engine::ProcessedImage> processed = engine::process_image(path, options, never);
  if (!processed) return json::rejection(std::move(processed).error());
  Result<std::vector<std::uint8_t>> before = engine::render_before_preview(path, kBeforeLongEdge);
  if (!before) return json::rejection(std::move(before).error());

  std::uint64_t before_bytes = 0;
  struct stat info {};
  // A failed stat leaves beforeBytes at 0 rather than failing the preview.
  if (::stat(path.c_str(), &info) == 0) before_bytes = static_cast<std::uint64_t>(info.st_size);

  const engine::ProcessedImage& image = *processed;
  std::string out;
  // Both pictures travel as base64: reserve once instead of growing through tens of megabytes.
  out.reserve((before->size() + image.bytes.size()) / 3 * 4 + 512);
  json::JsonObjectWriter object(out);
  append_data_url(object.key("before"), "image/jpeg", *before);
  append_data_url(object.key("after"), engine::media_type(image.encodeFormat), image.bytes);
  object.unsigned_number("beforeBytes", before_bytes);
  object.unsigned_number("afterBytes", image.bytes.size());
  object.unsigned_number("width", image.width);
  object.unsigned_number("height", image.height);
  object.unsigned_number("sourceWidth", image.sourceWidth);
  object.unsigned_number("sourceHeight", image.sourceHeight);
  // These fields use the same writers as a batch item's result, so both answers share their
  // shapes.
  batch::write_format_field(object, engine::extension(image.encodeFormat));
  batch::write_quality_used_field(object, image.qualityUsed);
  batch::write_target_met_field(object, image.targetMet);
  object.boolean("alphaFlattened", image.alphaFlattened);
  object.finish();
  return CommandOutcome{true, std::move(out)};
}

CommandOutcome preview_image(const nlohmann::json& args, const engine::Workers& workers) {
  constexpr std::string_view command = "preview_image";
  auto path = json::read_argument<std::string>(command, args, "path", json::read_string);
  if (!path) return json::rejection(std::move(path).error().message);
  auto options = batch::read_process_options(command, args);
  if (!options) return json::rejection(std::move(options).error().message);
  // The guard stays in scope until render_preview returns.
  const engine::UsingWorkers on(workers);
  return render_preview(*path, *options);
}

}  // namespace fennow::shell
