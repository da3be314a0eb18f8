#include "process_item.hpp"

#include <cerrno>
#include <new>
#include <span>
#include <utility>

#include "memory_budget.hpp"
#include "platform/text.hpp"

namespace fennow::batch {
namespace fs = std::filesystem;

namespace {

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

// What every step of one item reads.
struct ItemRun {
  const QueueItem& item;
  const ItemContext& context;
  const ProcessOptions& options;
  const OutputSettings& output;
  SharedReservations& reserved;
  const CancelFlag& cancel;
  const BatchServices& services;

  [[nodiscard]] const platform::FileOps& files() const noexcept { return *services.files; }
};

AppError io_failure(std::string_view prefix, const AppError& error) {
  return AppError{ErrorCode::IoError, std::string(prefix) + error.message, error.os_error};
}

OutputPlan plan_locked(const ItemRun& run, std::string_view extension) {
  auto lock = run.reserved.lock();
  if (!lock) {
    return OutputPlan{
        OutputPlan::Kind::Failure, {}, make_error(ErrorCode::ProcessingError, std::string(kReservationUnavailable))};
  }
  try {
    return plan_output_path(run.item.path, run.item.root, extension, run.output, **lock, run.files());
  } catch (const std::bad_alloc&) {
    // The set stays consistent (insertion either happens or not), so the lock need not be spoiled.
    return OutputPlan{
        OutputPlan::Kind::Failure, {}, make_error(ErrorCode::OutOfMemory, std::string(kOutOfMemoryMessage))};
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

// A plan that writes nothing fails with its reason (a skip has none: it is not expected here).
AppError plan_failure(const OutputPlan& plan) {
  return plan.failure.value_or(make_error(ErrorCode::ProcessingError, ""));
}

ItemResult skipped_result(const ItemContext& context, const fs::path& existing) {
  ItemResult result = make_skipped_result(context.inputPath, context.inputBytes);
  result.outputPath = platform::path_text(existing);
  result.durationMs = elapsed_ms(context.start);
  return result;
}

// Nothing when the batch was cancelled while the item waited for memory.
std::optional<MemoryBudget::Hold> reserve_memory(const ItemRun& run) {
  const BatchServices& services = run.services;
  if (services.memory_budget == nullptr || !services.expected_peak) return MemoryBudget::Hold{};
  const std::uint64_t peak = services.expected_peak(fs::path(run.item.path), run.options);
  if (peak == 0) return MemoryBudget::Hold{};
  return services.memory_budget->reserve(peak, [&cancel = run.cancel] { return cancel.is_raised(); });
}

Result<engine::ProcessedImage> run_engine(const ItemRun& run) {
  return run.services.process_image(fs::path(run.item.path), run.options,
                                    [&cancel = run.cancel] { return cancel.is_raised(); });
}

// The encoded bytes into a new ".part" file beside the target, armed to go again on any way out.
Status write_part(const ItemRun& run, PartFile& part, const fs::path& target, std::span<const std::uint8_t> bytes) {
  const platform::FileOps& files = run.files();
  auto created = files.create_new(part.path());
  // A leftover ".part" is somebody else's: it is left alone.
  if (!created) return io_failure("Cannot reserve temporary output: ", created.error());
  part.arm();
  platform::FileHandle file = std::move(created).value();
  if (Status written = files.write_all(file, bytes); !written) return io_failure("", written.error());
  // Only a file about to be replaced needs the flush: a crash after the rename must find either
  // the old content or the whole new one there. A free name loses nothing.
  const bool replacing = run.output.conflict == ConflictPolicy::Overwrite && files.metadata(target).ok();
  if (replacing) {
    if (Status synced = files.sync(file); !synced) return io_failure("", synced.error());
  }
  if (Status closed = files.close(file); !closed) return io_failure("", closed.error());
  return {};
}

// Where the part file went: the target, or, for "skip", the file that took the target meanwhile.
struct Placement {
  fs::path target;
  bool skipped = false;
};

Result<Placement> move_into_place(const ItemRun& run, const PartFile& part, fs::path target,
                                  std::string_view extension) {
  const platform::FileOps& files = run.files();
  const auto finalize_failed = [](const AppError& error) { return io_failure("Could not finalize output: ", error); };
  if (run.output.conflict == ConflictPolicy::Overwrite) {
    if (Status renamed = files.rename_replace(part.path(), target); !renamed) return finalize_failed(renamed.error());
    return Placement{std::move(target)};
  }
  // "rename" and "skip" never replace a file, also not one that another program made after planning.
  for (;;) {
    Result<bool> moved = files.rename_no_replace(part.path(), target);
    if (!moved) return finalize_failed(moved.error());
    if (*moved) return Placement{std::move(target)};
    // A broken link counts as no file, as in planning: it is replaced, never what it names.
    moved = files.rename_over_dangling_link(part.path(), target);
    if (!moved) return finalize_failed(moved.error());
    if (*moved) return Placement{std::move(target)};
    if (run.output.conflict == ConflictPolicy::Skip) return Placement{std::move(target), true};
    // Taken meanwhile: the next free number, planned as if that file had been there all along.
    const OutputPlan next = plan_locked(run, extension);
    if (next.kind != OutputPlan::Kind::Write) return plan_failure(next);
    target = next.path;
  }
}

void keep_modified_time(const ItemRun& run, const fs::path& target) {
  if (!run.output.keepModifiedTime) return;
  const platform::FileOps& files = run.files();
  if (auto info = files.metadata(fs::path(run.item.path)); info.ok()) {
    (void)files.set_modified_time(target, info->modified);  // a time that cannot be kept leaves the item done
  }
}

ItemResult process_checked(const ItemRun& run) {
  const ItemContext& context = run.context;
  const auto failed = [&context](AppError error) { return make_failed_result(context, std::move(error)); };
  if (run.cancel.is_raised()) return failed(engine::cancelled_error());

  // Held until the item ends: its encoded bytes stay in memory until they are written.
  const std::optional<MemoryBudget::Hold> memory = reserve_memory(run);
  if (!memory) return failed(engine::cancelled_error());

  Result<engine::ProcessedImage> processed = run_engine(run);
  if (!processed) return failed(std::move(processed).error());
  const engine::ProcessedImage image = std::move(processed).value();
  if (run.cancel.is_raised()) return failed(engine::cancelled_error());

  const std::string_view extension = engine::extension(image.encodeFormat);
  const OutputPlan plan = plan_locked(run, extension);
  if (plan.kind == OutputPlan::Kind::Failure) return failed(plan_failure(plan));
  if (plan.kind == OutputPlan::Kind::Skip) return skipped_result(context, plan.path);

  fs::path part_path = plan.path;
  part_path += ".part";
  PartFile part(std::move(part_path), run.files());
  if (Status written = write_part(run, part, plan.path, image.bytes); !written) {
    return failed(std::move(written).error());
  }
  if (run.cancel.is_raised()) return failed(engine::cancelled_error());

  Result<Placement> placed = move_into_place(run, part, plan.path, extension);
  if (!placed) return failed(std::move(placed).error());
  if (placed->skipped) return skipped_result(context, placed->target);
  part.release();

  keep_modified_time(run, placed->target);
  return done_result(context, placed->target, image);
}

}  // namespace

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) noexcept {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

ErrorCode refine_error_code(const AppError& error) {
  if (error.code != ErrorCode::IoError && error.code != ErrorCode::ProcessingError) return error.code;
  if (!error.os_error) return error.code;
  switch (*error.os_error) {
    case EACCES:
    case EPERM: return ErrorCode::PermissionDenied;
    case ETXTBSY:
    case EBUSY: return ErrorCode::FileInUse;
    case ENOSPC:
    case EDQUOT: return ErrorCode::DiskFull;
    case ENOMEM: return ErrorCode::OutOfMemory;
    default: return error.code;
  }
}

ItemResult make_failed_result(const ItemContext& context, AppError error) {
  ItemResult result;
  result.inputPath = context.inputPath;
  result.status = ItemStatus::Error;
  result.inputBytes = context.inputBytes;
  result.errorCode = refine_error_code(error);
  result.error = std::move(error.message);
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
    return process_checked(ItemRun{item, context, options, output, reserved, cancel, services});
  } catch (const std::bad_alloc&) {
    // One image too large for the memory left fails alone; the batch goes on.
    return make_failed_result(context, make_error(ErrorCode::OutOfMemory, std::string(kOutOfMemoryMessage)));
  }
}

}  // namespace fennow::batch
