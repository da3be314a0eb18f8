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

constexpr std::array<std::string_view, 4> kOutputFormats{"original", "jpeg", "png", "webp"};
constexpr std::array<std::string_view, 3> kMetadataPolicies{"keepAll", "stripGps", "stripAll"};
constexpr std::array<std::string_view, 3> kConflictPolicies{"rename", "overwrite", "skip"};
constexpr std::array<std::string_view, 6> kResizeModes{"none", "longEdge", "width", "height", "fit", "percent"};

constexpr std::array<std::string_view, 6> kProcessOptionsKeys{"format", "quality",  "targetBytes",
                                                              "resize", "metadata", "background"};
constexpr std::array<std::string_view, 5> kOutputSettingsKeys{"outputDir", "suffix", "conflict", "preserveStructure",
                                                              "keepModifiedTime"};
constexpr std::array<std::string_view, 2> kQueueItemKeys{"path", "root"};
constexpr std::array<std::string_view, 1> kPixelsKeys{"pixels"};
constexpr std::array<std::string_view, 2> kFitKeys{"width", "height"};
constexpr std::array<std::string_view, 1> kPercentKeys{"percent"};

// Runs one reader with every exception turned into an error value.
template <class Read>
auto guarded(Read&& read) -> decltype(read()) {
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
    FENNOW_ASSIGN_OR_RETURN(std::size_t index, read_unit_variant(value, names));
    return static_cast<Enum>(index);
  });
}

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
  return "struct variant ResizeMode";
}

std::span<const std::string_view> variant_keys(Kind mode) {
  switch (mode) {
    case Kind::None: return {};
    case Kind::LongEdge:
    case Kind::Width:
    case Kind::Height: return kPixelsKeys;
    case Kind::Fit: return kFitKeys;
    case Kind::Percent: return kPercentKeys;
  }
  return {};
}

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
  if (tag == nullptr) return missing_field("mode");
  FENNOW_ASSIGN_OR_RETURN(Kind mode, read_mode_tag(*tag));

  FENNOW_ASSIGN_OR_RETURN(RecordReader members,
                          RecordReader::open_variant(value, variant_expectation(mode), variant_keys(mode)));
  ResizeMode resize;
  resize.mode = mode;
  switch (mode) {
    case Kind::None: break;
    case Kind::LongEdge:
    case Kind::Width:
    case Kind::Height: {
      FENNOW_ASSIGN_OR_RETURN(std::uint32_t pixels, members.required<std::uint32_t>(0, read_u32));
      resize.pixels = pixels;
      break;
    }
    case Kind::Fit: {
      FENNOW_ASSIGN_OR_RETURN(std::uint32_t width, members.required<std::uint32_t>(0, read_u32));
      FENNOW_ASSIGN_OR_RETURN(std::uint32_t height, members.required<std::uint32_t>(1, read_u32));
      resize.width = width;
      resize.height = height;
      break;
    }
    case Kind::Percent: {
      FENNOW_ASSIGN_OR_RETURN(float percent, members.required<float>(0, read_f32));
      resize.percent = percent;
      break;
    }
  }
  FENNOW_TRY(members.finish());
  return resize;
}

Result<ProcessOptions> read_process_options_value(const Json& value) {
  FENNOW_ASSIGN_OR_RETURN(RecordReader record, RecordReader::open(value, "struct ProcessOptions", kProcessOptionsKeys));
  ProcessOptions options;
  FENNOW_ASSIGN_OR_RETURN(OutputFormat format, record.required<OutputFormat>(0, output_format_from_json));
  options.format = format;
  FENNOW_ASSIGN_OR_RETURN(std::uint8_t quality, record.required<std::uint8_t>(1, read_u8));
  options.quality = quality;
  FENNOW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> target, record.optional<std::uint64_t>(2, read_u64));
  options.targetBytes = target;
  FENNOW_ASSIGN_OR_RETURN(ResizeMode resize, record.required<ResizeMode>(3, read_resize_mode));
  options.resize = resize;
  FENNOW_ASSIGN_OR_RETURN(MetadataPolicy metadata, record.required<MetadataPolicy>(4, metadata_policy_from_json));
  options.metadata = metadata;
  FENNOW_ASSIGN_OR_RETURN(std::string background, record.required<std::string>(5, read_string));
  options.background = std::move(background);
  FENNOW_TRY(record.finish());
  return options;
}

Result<OutputSettings> read_output_settings_value(const Json& value) {
  FENNOW_ASSIGN_OR_RETURN(RecordReader record, RecordReader::open(value, "struct OutputSettings", kOutputSettingsKeys));
  OutputSettings settings;
  FENNOW_ASSIGN_OR_RETURN(std::string output_dir, record.required<std::string>(0, read_string));
  settings.outputDir = std::move(output_dir);
  FENNOW_ASSIGN_OR_RETURN(std::string suffix, record.required<std::string>(1, read_string));
  settings.suffix = std::move(suffix);
  FENNOW_ASSIGN_OR_RETURN(ConflictPolicy conflict, record.required<ConflictPolicy>(2, conflict_policy_from_json));
  settings.conflict = conflict;
  FENNOW_ASSIGN_OR_RETURN(bool preserve, record.required<bool>(3, read_bool));
  settings.preserveStructure = preserve;
  FENNOW_ASSIGN_OR_RETURN(bool keep_time, record.required<bool>(4, read_bool));
  settings.keepModifiedTime = keep_time;
  FENNOW_TRY(record.finish());
  return settings;
}

Result<QueueItem> read_queue_item_value(const Json& value) {
  FENNOW_ASSIGN_OR_RETURN(RecordReader record, RecordReader::open(value, "struct QueueItem", kQueueItemKeys));
  QueueItem item;
  FENNOW_ASSIGN_OR_RETURN(std::string path, record.required<std::string>(0, read_string));
  item.path = std::move(path);
  FENNOW_ASSIGN_OR_RETURN(std::optional<std::string> root, record.optional<std::string>(1, read_string));
  item.root = std::move(root);
  FENNOW_TRY(record.finish());
  return item;
}

}  // namespace

std::string_view json_text(OutputFormat format) noexcept {
  return kOutputFormats[static_cast<std::size_t>(format) % 4];
}
std::string_view json_text(MetadataPolicy policy) noexcept {
  return kMetadataPolicies[static_cast<std::size_t>(policy) % 3];
}
std::string_view json_text(ConflictPolicy policy) noexcept {
  return kConflictPolicies[static_cast<std::size_t>(policy) % 3];
}
std::string_view json_text(ResizeMode::Kind mode) noexcept { return kResizeModes[static_cast<std::size_t>(mode) % 6]; }

Result<OutputFormat> output_format_from_json(const Json& value) {
  return read_enum<OutputFormat>(value, kOutputFormats);
}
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
  return guarded([&] { return read_list<QueueItem>(value, read_queue_item_value); });
}

Result<ProcessOptions> read_process_options(std::string_view command, const Json& args) {
  return read_argument<ProcessOptions>(command, args, "options", process_options_from_json);
}
Result<std::vector<QueueItem>> read_queue_items(std::string_view command, const Json& args) {
  return read_argument<std::vector<QueueItem>>(command, args, "items", queue_items_from_json);
}
Result<OutputSettings> read_output_settings(std::string_view command, const Json& args) {
  return read_argument<OutputSettings>(command, args, "output", read_output_settings_value);
}

}  // namespace fennow::batch
