/*
 * Reads the batch's JSON argument records (process options, output settings, queue items and the
 * resize mode) into typed values, and names enum values back as JSON text. Each record is opened
 * by RecordReader with a fixed key list, and fields are read by their position in that list. Every
 * field's failure is returned at once, so the first bad field in key order names the error;
 * finish() closes the record only after all fields succeed. The *_from_json functions wrap their
 * readers in guarded so exceptions come back as error values, and the read_* functions take a
 * named argument out of a command's args.
 */
#include "batch/forms.hpp"

#include <array>
#include <exception>
#include <new>
#include <utility>

#include "platform/text.hpp"

namespace fennow::batch {
namespace {

using namespace json;  // the record reader's vocabulary, used throughout

using Kind = ResizeMode::Kind;

// A name's position is its enum value both ways: read_enum casts the found index to the enum, and
// json_text indexes by the enum; "png" at index 2 is OutputFormat value 2.
constexpr std::array<std::string_view, 4> kOutputFormats{"original", "jpeg", "png", "webp"};
constexpr std::array<std::string_view, 3> kMetadataPolicies{"keepAll", "stripGps", "stripAll"};
constexpr std::array<std::string_view, 3> kConflictPolicies{"rename", "overwrite", "skip"};
constexpr std::array<std::string_view, 6> kResizeModes{"none", "longEdge", "width", "height", "fit", "percent"};

// These positions are the indices passed to required and optional below: "quality" is 1,
// "background" is 5.
constexpr std::array<std::string_view, 6> kProcessOptionsKeys{"format",   "quality",  "targetBytes",
                                                              "resize",   "metadata", "background"};
constexpr std::array<std::string_view, 5> kOutputSettingsKeys{"outputDir", "suffix", "conflict", "preserveStructure",
                                                              "keepModifiedTime"};
constexpr std::array<std::string_view, 2> kQueueItemKeys{"path", "root"};
constexpr std::array<std::string_view, 1> kPixelsKeys{"pixels"};
constexpr std::array<std::string_view, 2> kFitKeys{"width", "height"};
constexpr std::array<std::string_view, 1> kPercentKeys{"percent"};

// Runs one reader with every exception turned into an error value.
template <class Read>
auto guarded(Read&& read) -> decltype(read()) {
  // bad_alloc gets its own error; other exception texts pass through lossy_utf8 because what()
  // need not be valid UTF-8. Exceptions not derived from std::exception still propagate.
  try {
    return read();
  } catch (const std::bad_alloc&) {
    return out_of_memory_error();
  } catch (const std::exception& failure) {
    return form_error(platform::lossy_utf8(failure.what()));
  }
}

template <class Enum, std::size_t N>
Result<Enum> read_enum(const Json& value, const std::array<std::string_view, N>& names) {
  return guarded([&]() -> Result<Enum> {
    // read_unit_variant yields the matched name's index in names, which becomes the enum value.
    Result<std::size_t> index = read_unit_variant(value, names);
    if (!index) return std::move(index).error();
    return static_cast<Enum>(*index);
  });
}

// The tag must be a JSON string equal to one of kResizeModes exactly, so "Fit" is an unknown
// variant while "fit" is Kind::Fit.
Result<Kind> read_mode_tag(const Json& tag) {
  if (!tag.is_string()) return invalid_type(tag, "variant identifier");
  const auto& text = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kResizeModes.size(); ++i) {
    if (kResizeModes[i] == text) return static_cast<Kind>(i);
  }
  return unknown_variant(text, kResizeModes);
}

std::string_view variant_expectation(Kind mode) {
  switch (mode) {
    case Kind::None: return "struct variant ResizeMode::None";
    case Kind::LongEdge: return "struct variant ResizeMode::LongEdge";
    case Kind::Width: return "struct variant ResizeMode::Width";
    case Kind::Height: return "struct variant ResizeMode::Height";
    case Kind::Fit: return "struct variant ResizeMode::Fit";
    case Kind::Percent: return "struct variant ResizeMode::Percent";
  }
  // Reached only for a value outside the six enumerators.
  return "struct variant ResizeMode";
}

// Positions here match the required calls in read_resize_mode: LongEdge, Width and Height read
// "pixels" at 0, Fit reads "width" at 0 and "height" at 1.
std::span<const std::string_view> variant_keys(Kind mode) {
  switch (mode) {
    case Kind::None: return {};
    case Kind::LongEdge: case Kind::Width: case Kind::Height: return kPixelsKeys;
    case Kind::Fit: return kFitKeys;
    case Kind::Percent: return kPercentKeys;
  }
  return {};
}

// Example: {"mode":"fit","width":800,"height":600} gives Kind::Fit with width 800 and height 600.
// For an array, the first element is the tag.
Result<ResizeMode> read_resize_mode(const Json& value) {
  const Json* tag = nullptr;
  if (value.is_object()) {
    const auto it = value.find("mode");
    if (it != value.end()) tag = &*it;
  } else if (value.is_array()) {
    if (!value.empty()) tag = &value.front();
  } else {
    return invalid_type(value, "internally tagged enum ResizeMode");
  }
  // An object without "mode" or an empty array ends here; any other JSON type was already rejected
  // above.
  if (tag == nullptr) return missing_field("mode");
  Result<Kind> mode = read_mode_tag(*tag);
  if (!mode) return std::move(mode).error();

  // The mode is read first because it decides which members the record may hold.
  Result<RecordReader> members = RecordReader::open_variant(value, variant_expectation(*mode), variant_keys(*mode));
  if (!members) return std::move(members).error();
  ResizeMode resize;
  resize.mode = *mode;
  switch (*mode) {
    case Kind::None:
      break;
    // These three modes share the single pixels field; only mode tells them apart.
    case Kind::LongEdge: case Kind::Width: case Kind::Height: {
      Result<std::uint32_t> pixels = members->required<std::uint32_t>(0, read_u32);
      if (!pixels) return std::move(pixels).error();
      resize.pixels = *pixels;
      break;
    }
    case Kind::Fit: {
      Result<std::uint32_t> width = members->required<std::uint32_t>(0, read_u32);
      if (!width) return std::move(width).error();
      Result<std::uint32_t> height = members->required<std::uint32_t>(1, read_u32);
      if (!height) return std::move(height).error();
      resize.width = *width;
      resize.height = *height;
      break;
    }
    case Kind::Percent: {
      Result<float> percent = members->required<float>(0, read_f32);
      if (!percent) return std::move(percent).error();
      resize.percent = *percent;
      break;
    }
  }
  // finish runs only after every member succeeds, so a bad member's error wins over what finish
  // would report.
  if (Status done = members->finish(); !done) return std::move(done).error();
  return resize;
}

// Every field is required except targetBytes, which is left empty when absent.
Result<ProcessOptions> read_process_options_value(const Json& value) {
  Result<RecordReader> record = RecordReader::open(value, "struct ProcessOptions", kProcessOptionsKeys);
  if (!record) return std::move(record).error();
  ProcessOptions options;
  Result<OutputFormat> format = record->required<OutputFormat>(0, output_format_from_json);
  if (!format) return std::move(format).error();
  options.format = *format;
  Result<std::uint8_t> quality = record->required<std::uint8_t>(1, read_u8);
  if (!quality) return std::move(quality).error();
  options.quality = *quality;
  Result<std::optional<std::uint64_t>> target = record->optional<std::uint64_t>(2, read_u64);
  if (!target) return std::move(target).error();
  options.targetBytes = *target;
  Result<ResizeMode> resize = record->required<ResizeMode>(3, read_resize_mode);
  if (!resize) return std::move(resize).error();
  options.resize = *resize;
  Result<MetadataPolicy> metadata = record->required<MetadataPolicy>(4, metadata_policy_from_json);
  if (!metadata) return std::move(metadata).error();
  options.metadata = *metadata;
  Result<std::string> background = record->required<std::string>(5, read_string);
  if (!background) return std::move(background).error();
  // The background text is kept as given; nothing here checks its form.
  options.background = std::move(background).value();
  if (Status done = record->finish(); !done) return std::move(done).error();
  return options;
}

Result<OutputSettings> read_output_settings_value(const Json& value) {
  Result<RecordReader> record = RecordReader::open(value, "struct OutputSettings", kOutputSettingsKeys);
  if (!record) return std::move(record).error();
  OutputSettings settings;
  // An empty or blank outputDir passes here; process_images rejects it later.
  Result<std::string> output_dir = record->required<std::string>(0, read_string);
  if (!output_dir) return std::move(output_dir).error();
  settings.outputDir = std::move(output_dir).value();
  Result<std::string> suffix = record->required<std::string>(1, read_string);
  if (!suffix) return std::move(suffix).error();
  settings.suffix = std::move(suffix).value();
  Result<ConflictPolicy> conflict = record->required<ConflictPolicy>(2, conflict_policy_from_json);
  if (!conflict) return std::move(conflict).error();
  settings.conflict = *conflict;
  Result<bool> preserve = record->required<bool>(3, read_bool);
  if (!preserve) return std::move(preserve).error();
  settings.preserveStructure = *preserve;
  Result<bool> keep_time = record->required<bool>(4, read_bool);
  if (!keep_time) return std::move(keep_time).error();
  settings.keepModifiedTime = *keep_time;
  if (Status done = record->finish(); !done) return std::move(done).error();
  return settings;
}

Result<QueueItem> read_queue_item_value(const Json& value) {
  Result<RecordReader> record = RecordReader::open(value, "struct QueueItem", kQueueItemKeys);
  if (!record) return std::move(record).error();
  QueueItem item;
  Result<std::string> path = record->required<std::string>(0, read_string);
  if (!path) return std::move(path).error();
  item.path = std::move(path).value();
  // An absent root leaves item.root empty.
  Result<std::optional<std::string>> root = record->optional<std::string>(1, read_string);
  if (!root) return std::move(root).error();
  item.root = std::move(root).value();
  if (Status done = record->finish(); !done) return std::move(done).error();
  return item;
}

}  // namespace

// The modulo keeps the index inside the array for any value, so a cast outside the enum maps to
// some name instead of reading past the end.
std::string_view json_text(OutputFormat format) noexcept { return kOutputFormats[static_cast<std::size_t>(format) % 4]; }
std::string_view json_text(MetadataPolicy policy) noexcept {
  return kMetadataPolicies[static_cast<std::size_t>(policy) % 3];
}
std::string_view json_text(ConflictPolicy policy) noexcept {
  return kConflictPolicies[static_cast<std::size_t>(policy) % 3];
}
std::string_view json_text(ResizeMode::Kind mode) noexcept { return kResizeModes[static_cast<std::size_t>(mode) % 6]; }

// The three enum readers share read_enum, which already runs inside guarded.
Result<OutputFormat> output_format_from_json(const Json& value) { return read_enum<OutputFormat>(value, kOutputFormats); }
Result<MetadataPolicy> metadata_policy_from_json(const Json& value) {
  return read_enum<MetadataPolicy>(value, kMetadataPolicies);
}
Result<ConflictPolicy> conflict_policy_from_json(const Json& value) {
  return read_enum<ConflictPolicy>(value, kConflictPolicies);
}
Result<ResizeMode> resize_mode_from_json(const Json& value) {
  return guarded([&] { return read_resize_mode(value); });
}
Result<ProcessOptions> process_options_from_json(const Json& value) {
  return guarded([&] { return read_process_options_value(value); });
}
Result<OutputSettings> output_settings_from_json(const Json& value) {
  return guarded([&] { return read_output_settings_value(value); });
}
Result<QueueItem> queue_item_from_json(const Json& value) {
  return guarded([&] { return read_queue_item_value(value); });
}
Result<std::vector<QueueItem>> queue_items_from_json(const Json& value) {
  // The whole list is read inside one guarded call, so an exception while reading any element
  // fails the entire list.
  return guarded([&] { return read_list<QueueItem>(value, read_queue_item_value); });
}

// read_argument takes the "options" member out of args, with the command name given for its
// errors.
Result<ProcessOptions> read_process_options(std::string_view command, const Json& args) {
  return read_argument<ProcessOptions>(command, args, "options", process_options_from_json);
}
Result<std::vector<QueueItem>> read_queue_items(std::string_view command, const Json& args) {
  return read_argument<std::vector<QueueItem>>(command, args, "items", queue_items_from_json);
}
// Takes the "output" member, read with read_output_settings_value itself instead of
// output_settings_from_json.
Result<OutputSettings> read_output_settings(std::string_view command, const Json& args) {
  return read_argument<OutputSettings>(command, args, "output", read_output_settings_value);
}

}  // namespace fennow::batch
