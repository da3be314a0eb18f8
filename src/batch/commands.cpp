/*
 * Holds the command bodies for batch work. process_images reads and checks its arguments,
 * registers the batch's cancel flag with JobControl, and runs the batch inside json::run_task.
 * While it runs it turns worker progress into batch-progress events. expand_paths turns dropped
 * paths into image entries the same way. Both bodies first enter the runtime's set of running
 * commands and are rejected when that entry is refused. default_services binds the real engine,
 * file system and memory budget once for the program's life.
 */
#include <utility>

#include "batch/batch.hpp"
#include "batch/forms.hpp"
#include "batch/item_result.hpp"
#include "batch_run.hpp"
#include "engine/peak_memory.hpp"
#include "expand_paths.hpp"
#include "json/json_form.hpp"
#include "json/json_writer.hpp"
#include "json/task.hpp"
#include "memory_budget.hpp"
#include "platform/text.hpp"
#include "registration_hold.hpp"
#include "runtime_state.hpp"

namespace fennow::batch {

using json::append_json_array;
using json::read_argument;
using json::read_string_list;
using json::task_failure;

namespace {

constexpr std::string_view kEmptyBatch = "Add some images first";
constexpr std::string_view kNoOutput = "Choose an output folder";
constexpr json::TaskFaultWords kFaultWords{"out of memory", "", "unknown failure"};

// The batch-progress payload: index, total, the item's path as sent, and the result or null.
std::string progress_payload(std::uint64_t index, std::uint64_t total, const std::string& input_path,
                             const std::optional<ItemResult>& result) {
  std::string out;
  JsonObjectWriter object(out);
  object.unsigned_number("index", index);
  object.unsigned_number("total", total);
  object.string("inputPath", input_path);
  // Example: an item's start with index 0 of 3 gives
  // {"index":0,"total":3,"inputPath":…,"result":null}; its end carries the written item result
  // instead of null.
  if (result) {
    write_item_result(object.key("result"), *result);
  } else {
    object.raw("result", "null");
  }
  object.finish();
  return out;
}

}  // namespace

// A function-local static that stays empty unless something assigns it; process_images calls it
// just before trying to register a batch.
std::function<void()>& before_batch_registers() noexcept {
  static std::function<void()> hold;
  return hold;
}

// Built once on first use and kept to the program's end, so every caller shares the same function
// objects and pointers.
const BatchServices& default_services() {
  static const BatchServices services{
      [](const std::filesystem::path& path, const engine::ProcessOptions& options, const engine::CancelProbe& probe) {
        return engine::process_image(path, options, probe);
      },
      [](const std::filesystem::path& path) { return engine::probe_format(path); },
      &platform::system_file_ops(),
      [](const std::filesystem::path& path, const engine::ProcessOptions& options) {
        return engine::expected_peak_memory(path, options);
      },
      &process_memory_budget(),
  };
  return services;
}

CommandOutcome process_images(const nlohmann::json& args, Runtime& runtime, const EventSink& events,
                              const BatchServices& services) {
  JobControl& control = runtime.control();
  constexpr std::string_view command = "process_images";
  // Arguments are read in the order items, options, output; the first that fails gives the
  // rejection and the rest are not read.
  auto items = read_queue_items(command, args);
  if (!items) return json::rejection(items.error().message);
  auto options = read_process_options(command, args);
  if (!options) return json::rejection(options.error().message);
  auto output = read_output_settings(command, args);
  if (!output) return json::rejection(output.error().message);

  // Emptiness is checked only after all three parse; an output folder of only Unicode whitespace
  // counts as none.
  if (items->empty()) return json::rejection(make_error(ErrorCode::EmptyBatch, std::string(kEmptyBatch)));
  if (platform::trim_unicode_ws(output->outputDir).empty()) {
    return json::rejection(make_error(ErrorCode::NoOutput, std::string(kNoOutput)));
  }

  if (const auto& hold = before_batch_registers()) hold();
  const CancelFlag flag;
  // A refusal from begin_batch is returned as it is; only after success does BatchRegistration
  // exist, so end_batch runs only for a registered flag, on every return or throw.
  if (auto refusal = control.begin_batch(flag)) return std::move(*refusal);
  const BatchRegistration registration(control, flag);

  return json::run_task("Batch", kFaultWords, [&]() -> CommandOutcome {
    const auto running = state_of(runtime).commands.enter();
    if (!running) return json::rejection(task_failure("Batch", kProgramEnding));
    // batch lives until the task ends, outliving process_batch, so the progress callback can hold
    // a reference to it.
    const std::vector<QueueItem> batch = std::move(items).value();
    const std::uint64_t total = batch.size();
    // Runs on worker threads; an empty sink sends nothing, and a failing send is dropped.
    ProgressFn on_progress = [&batch, total, &events](std::uint64_t index, const std::optional<ItemResult>& result) {
      if (!events) return;
      try {
        events("batch-progress", progress_payload(index, total, batch[static_cast<std::size_t>(index)].path, result));
      } catch (...) {
        // An event that cannot be sent is dropped; the batch goes on.
      }
    };
    // This thread is one of the batch's workers: none waits idle for the others.
    Result<std::vector<ItemResult>> results =
        process_batch(batch, *options, *output, flag, on_progress, services, &state_of(runtime).engine);
    // Only a worker's abnormal end or a thread that would not start reaches here; each item's own
    // failure is inside its ItemResult.
    if (!results) return json::rejection(task_failure("Batch", results.error().message));

    // Example: two results give {"results":[{…},{…}]}.
    std::string answer = "{\"results\":";
    append_json_array(answer, *results, write_item_result);
    answer += '}';
    return CommandOutcome{true, std::move(answer)};
  });
}

CommandOutcome expand_paths(const nlohmann::json& args, Runtime& runtime, const BatchServices& services) {
  constexpr std::string_view command = "expand_paths";
  auto paths = read_argument<std::vector<std::string>>(command, args, "paths",
                                                       [](const Json& value) { return read_string_list(value); });
  if (!paths) return json::rejection(paths.error().message);
  return json::run_task("Expand", kFaultWords, [&]() -> CommandOutcome {
    const auto running = state_of(runtime).commands.enter();
    if (!running) return json::rejection(task_failure("Expand", kProgramEnding));
    // Any error from collecting rejects the whole command; no partial list is answered.
    Result<std::vector<ImageEntry>> entries = collect_image_entries(*paths, services);
    if (!entries) return json::rejection(entries.error().message);
    std::string answer;
    append_json_array(answer, *entries, write_image_entry);
    return CommandOutcome{true, std::move(answer)};
  });
}

}  // namespace fennow::batch
