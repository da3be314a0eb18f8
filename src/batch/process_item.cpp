#include "batch/process_item.hpp"

#include <array>
#include <new>
#include <utility>

#include "batch/memory_budget.hpp"
#include "platform/os_error.hpp"
#include "platform/text.hpp"

namespace fennow::batch {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCancelledCode = "cancelled";
constexpr std::string_view kCancelledMessage = "Processing cancelled";
constexpr std::string_view kOutOfMemoryMessage = "Not enough memory to process this image";

// Removes the ".part" file on every way out unless it became the target.
class PartFile {
 public:
  PartFile(fs::path path, const platform::FileOps& files) : path_(std::move(path)), files_(files) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (armed_) (void)files_.remove(path_);  // a failed removal changes nothing for the result
  }
  [[nodiscard]] const fs::path& path() const noexcept { return path_; }
  void arm() noexcept { armed_ = true; }
  void release() noexcept { armed_ = false; }

 private:
  fs::path path_;
  const platform::FileOps& files_;
  bool armed_ = false;
};

struct ErrorText {
  std::string code;
  std::string message;
};

// "code|message" as the planner fails; no bar means processing_error with the whole text.
ErrorText split_failure(std::string_view text) {
  const std::size_t bar = text.find('|');
  if (bar == std::string_view::npos) return {"processing_error", std::string(text)};
  return {std::string(text.substr(0, bar)), std::string(text.substr(bar + 1))};
}

OutputPlan plan_locked(const QueueItem& item, std::string_view extension, const OutputSettings& output,
                       SharedReservations& reserved, const platform::FileOps& files) {
  auto lock = reserved.lock();
  if (!lock) return OutputPlan{OutputPlan::Kind::Failure, {}, std::string(kReservationUnavailable)};
  try {
    return plan_output_path(item.path, item.root, extension, output, **lock, files);
  } catch (const std::bad_alloc&) {
    // The set stays consistent (insertion either happens or not), so the lock need not be spoiled.
    return OutputPlan{OutputPlan::Kind::Failure, {}, "out_of_memory|" + std::string(kOutOfMemoryMessage)};
  }
}

ItemResult done_result(const ItemContext& context, const fs::path& target, const engine::ProcessedImage& image) {
  ItemResult result;
  result.inputPath = context.inputPath;
  result.outputPath = platform::path_text(target);
  result.status = ItemStatus::Done;
  result.inputBytes = context.inputBytes;
  result.outputBytes = image.bytes.size();
  result.width = image.width;
  result.height = image.height;
  result.sourceWidth = image.sourceWidth;
  result.sourceHeight = image.sourceHeight;
  result.format = std::string(engine::extension(image.encodeFormat));
  result.qualityUsed = image.qualityUsed;
  result.targetMet = image.targetMet;
  result.colorConverted = image.colorConverted;
  result.alphaFlattened = image.alphaFlattened;
  result.durationMs = elapsed_ms(context.start);
  return result;
}

ItemResult failed_plan(const ItemContext& context, const OutputPlan& plan) {
  ErrorText failure = split_failure(plan.failure);
  return make_failed_result(context, failure.code, std::move(failure.message), plan.failure_os_error);
}

ItemResult skipped_result(const ItemContext& context, const fs::path& existing) {
  ItemResult result = make_skipped_result(context.inputPath, context.inputBytes);
  result.outputPath = platform::path_text(existing);
  result.durationMs = elapsed_ms(context.start);
  return result;
}

// Nothing when the batch was cancelled while the item waited for memory.
std::optional<MemoryBudget::Hold> reserve_memory(const QueueItem& item, const ProcessOptions& options,
                                                 const CancelFlag& cancel, const BatchServices& services) {
  if (services.memory_budget == nullptr || !services.expected_peak) return MemoryBudget::Hold{};
  const std::uint64_t peak = services.expected_peak(fs::path(item.path), options);
  if (peak == 0) return MemoryBudget::Hold{};
  return services.memory_budget->reserve(peak, [&cancel] { return cancel.is_raised(); });
}

ItemResult process_checked(const QueueItem& item, const ItemContext& context, const ProcessOptions& options,
                           const OutputSettings& output, SharedReservations& reserved, const CancelFlag& cancel,
                           const BatchServices& services) {
  const platform::FileOps& files = *services.files;
  const auto cancelled = [&] { return make_failed_result(context, kCancelledCode, std::string(kCancelledMessage)); };

  if (cancel.is_raised()) return cancelled();

  // Held until the item ends: its encoded bytes stay in memory until they are written.
  const std::optional<MemoryBudget::Hold> memory = reserve_memory(item, options, cancel, services);
  if (!memory) return cancelled();

  Result<engine::ProcessedImage> processed =
      services.process_image(fs::path(item.path), options, [&cancel] { return cancel.is_raised(); });
  if (!processed) {
    return make_failed_result(context, std::move(processed).error());
  }
  engine::ProcessedImage image = std::move(processed).value();
  if (cancel.is_raised()) return cancelled();

  const OutputPlan plan = plan_locked(item, engine::extension(image.encodeFormat), output, reserved, files);
  if (plan.kind == OutputPlan::Kind::Failure) return failed_plan(context, plan);
  if (plan.kind == OutputPlan::Kind::Skip) return skipped_result(context, plan.path);

  fs::path target = plan.path;
  fs::path part_path = target;
  part_path += ".part";
  PartFile part(std::move(part_path), files);
  auto created = files.create_new(part.path());
  if (!created) {
    // A leftover ".part" is somebody else's: it is left alone.
    return make_failed_result(context, "io_error", "Cannot reserve temporary output: " + created.error().message,
                              created.error().os_error);
  }
  part.arm();
  platform::FileHandle file = std::move(created).value();
  if (Status written = files.write_all(file, image.bytes); !written) {
    return make_failed_result(context, "io_error", written.error().message, written.error().os_error);
  }
  // Only a file about to be replaced needs the flush: a crash after the rename must find either
  // the old content or the whole new one there. A free name loses nothing.
  const bool replacing = output.conflict == ConflictPolicy::Overwrite && files.metadata(target).ok();
  if (replacing) {
    if (Status synced = files.sync(file); !synced) {
      return make_failed_result(context, "io_error", synced.error().message, synced.error().os_error);
    }
  }
  if (Status closed = files.close(file); !closed) {
    return make_failed_result(context, "io_error", closed.error().message, closed.error().os_error);
  }
  if (cancel.is_raised()) return cancelled();
  const auto finalize_failed = [&](const AppError& error) {
    return make_failed_result(context, "io_error", "Could not finalize output: " + error.message, error.os_error);
  };
  if (output.conflict == ConflictPolicy::Overwrite) {
    if (Status renamed = files.rename_replace(part.path(), target); !renamed) return finalize_failed(renamed.error());
  } else {
    // "rename" and "skip" never replace a file, also not one that another program made after planning.
    for (;;) {
      Result<bool> moved = files.rename_no_replace(part.path(), target);
      if (!moved) return finalize_failed(moved.error());
      if (*moved) break;
      // A broken link counts as no file, as in planning: it is replaced, never what it names.
      moved = files.rename_over_dangling_link(part.path(), target);
      if (!moved) return finalize_failed(moved.error());
      if (*moved) break;
      if (output.conflict == ConflictPolicy::Skip) return skipped_result(context, target);
      // Taken meanwhile: the next free number, planned as if that file had been there all along.
      const OutputPlan next = plan_locked(item, engine::extension(image.encodeFormat), output, reserved, files);
      if (next.kind != OutputPlan::Kind::Write) return failed_plan(context, next);
      target = next.path;
    }
  }
  part.release();

  if (output.keepModifiedTime) {
    if (auto info = files.metadata(fs::path(item.path)); info.ok()) {
      (void)files.set_modified_time(target, info->modified);  // a time that cannot be kept leaves the item done
    }
  }
  return done_result(context, target, image);
}

}  // namespace

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) noexcept {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string refine_error_code(std::string_view code, std::string_view message, std::optional<int> os_error) {
  if (code != "io_error" && code != "processing_error") return std::string(code);
  const auto number_is = [](std::optional<int> number, std::initializer_list<int> values) {
    if (!number) return false;
    for (const int value : values) {
      if (*number == value) return true;
    }
    return false;
  };
  // The number the system gave, carried with the error, decides alone.
  if (os_error) {
    if (number_is(os_error, {EACCES, EPERM})) return "permission_denied";
    if (number_is(os_error, {ETXTBSY, EBUSY})) return "file_in_use";
    if (number_is(os_error, {ENOSPC, EDQUOT})) return "disk_full";
    if (number_is(os_error, {ENOMEM})) return "out_of_memory";
    return std::string(code);
  }
  // Otherwise only the text tells: its "(os error N)", read as a whole number so that 130 is not 13,
  // or its words.
  const std::string lower = platform::lower_unicode(message);
  const auto contains = [&lower](std::string_view fragment) { return lower.find(fragment) != std::string::npos; };
  const std::optional<int> number = platform::os_error_number(lower);
  if (number_is(number, {EACCES, EPERM}) || contains("permission denied") || contains("access is denied")) {
    return "permission_denied";
  }
  if (number_is(number, {ETXTBSY, EBUSY}) || contains("being used")) return "file_in_use";
  if (number_is(number, {ENOSPC, EDQUOT}) || contains("no space") || contains("disk full")) return "disk_full";
  if (number_is(number, {ENOMEM}) || contains("memory") || contains("allocation")) return "out_of_memory";
  return std::string(code);
}

ItemResult make_failed_result(const ItemContext& context, AppError error) {
  return make_failed_result(context, error.code.spelling(), std::move(error.message), error.os_error);
}

ItemResult make_failed_result(const ItemContext& context, std::string_view code, std::string message,
                              std::optional<int> os_error) {
  ItemResult result;
  result.inputPath = context.inputPath;
  result.status = ItemStatus::Error;
  result.inputBytes = context.inputBytes;
  result.errorCode = refine_error_code(code, message, os_error);
  result.error = std::move(message);
  result.durationMs = elapsed_ms(context.start);
  return result;
}

ItemResult make_skipped_result(std::string input_path, std::uint64_t input_bytes) {
  ItemResult result;
  result.inputPath = std::move(input_path);
  result.status = ItemStatus::Skipped;
  result.inputBytes = input_bytes;
  return result;
}

ItemResult process_queue_item(const QueueItem& item, const ProcessOptions& options, const OutputSettings& output,
                              SharedReservations& reserved, const CancelFlag& cancel, const BatchServices& services) {
  ItemContext context;
  context.start = std::chrono::steady_clock::now();
  context.inputPath = platform::lossy_utf8(item.path);
  if (auto info = services.files->metadata(fs::path(item.path)); info.ok()) context.inputBytes = info->size;
  try {
    return process_checked(item, context, options, output, reserved, cancel, services);
  } catch (const std::bad_alloc&) {
    // One image too large for the memory left fails alone; the batch goes on.
    return make_failed_result(context, "out_of_memory", std::string(kOutOfMemoryMessage));
  }
}

}  // namespace fennow::batch
