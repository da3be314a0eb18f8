#pragma once
// The batch runner's public face: the shared batch control and the command bodies the shell wires
// to the page. Commands take their JSON arguments and an event sink and give the compact JSON
// answer or the rejection text, so they run the same without a window.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "batch/guarded.hpp"
#include "engine/engine.hpp"
#include "json/command.hpp"
#include "platform/file_ops.hpp"

namespace fennow::engine {
class Workers;
}  // namespace fennow::engine

namespace fennow::batch {

// The stop signal of one batch: shared, only ever raised. Copies share the same flag.
class CancelFlag {
 public:
  CancelFlag() : state_(std::make_shared<std::atomic<bool>>(false)) {}
  void raise() const noexcept { state_->store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool is_raised() const noexcept { return state_->load(std::memory_order_relaxed); }
  // The same flag object, not merely the same value.
  [[nodiscard]] bool same_as(const CancelFlag& other) const noexcept { return state_ == other.state_; }

 private:
  std::shared_ptr<std::atomic<bool>> state_;
};

inline constexpr std::string_view kStateUnavailable = "Processing state is unavailable";
inline constexpr std::string_view kBusyMessage = "A batch is already running";

// Which batch is running, if any; one per application.
class JobControl {
 public:
  // The refusal, or nothing when the flag is now registered.
  [[nodiscard]] std::optional<json::CommandOutcome> begin_batch(const CancelFlag& flag);
  // Clears the registration only when it still holds this very flag.
  void end_batch(const CancelFlag& flag) noexcept;
  // Raises the running batch's flag; false when none runs or the state is unusable.
  [[nodiscard]] bool request_cancel() noexcept;

 private:
  friend struct JobControlAccess;  // within the module only (job_control_access.hpp)

  struct Registration {
    std::optional<CancelFlag> current;
    bool closed = false;  // the program is ending: no batch registers any more
  };
  Guarded<Registration> registration_;
};

// Ends the registered batch on every path out of the command.
class BatchRegistration {
 public:
  BatchRegistration(JobControl& control, CancelFlag flag) noexcept : control_(control), flag_(std::move(flag)) {}
  BatchRegistration(const BatchRegistration&) = delete;
  BatchRegistration& operator=(const BatchRegistration&) = delete;
  ~BatchRegistration() { control_.end_batch(flag_); }

 private:
  JobControl& control_;
  CancelFlag flag_;
};

// The program's machinery for the commands: which batch runs, the batch commands running now and the
// engine's workers, handed to whatever calls the engine. main makes one before the first command and
// keeps it to the end. The commands run on their callers' threads, a batch on its own workers too.
// Commands called with it after shutdown() are rejected.
class Runtime {
 public:
  // `engine_threads` 0: one per processor this process may run on.
  explicit Runtime(std::size_t engine_threads = 0);
  // shutdown(kDefaultShutdownLimit); if work still runs then, its state is left alive (the process
  // is ending anyway) rather than destroyed under it.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static constexpr std::chrono::milliseconds kDefaultShutdownLimit{5000};

  // Stops the running batch and refuses every later one, as one step, and waits for nothing: the
  // first thing the program does once it begins to end, before it waits for anything. A batch that
  // was about to start is refused ("Batch task failed: the program is ending").
  void close_batches() noexcept;

  // close_batches(), then refuses new commands, waits at most `limit` for the running ones to answer,
  // then stops the engine's workers. True when everything has ended. False when a command still runs
  // at the limit: what it uses stays alive, and the program should end with std::_Exit instead of
  // returning from main.
  [[nodiscard]] bool shutdown(std::chrono::milliseconds limit) noexcept;

  [[nodiscard]] JobControl& control() noexcept;
  // Where the engine splits the commands' work; a thread binds them with engine::UsingWorkers.
  [[nodiscard]] const engine::Workers& engine_workers() noexcept;

  struct State;  // what the command bodies use (runtime_state.hpp)

 private:
  friend State& state_of(Runtime& runtime) noexcept;
  std::unique_ptr<State> state_;
};

// The engine as the batch calls it; tests hand in fakes.
using ProcessImageFn = std::function<Result<engine::ProcessedImage>(
    const std::filesystem::path&, const engine::ProcessOptions&, const engine::CancelProbe&)>;
using ProbeFormatFn = std::function<engine::FormatProbe(const std::filesystem::path&)>;
// The bytes an item is expected to hold at its peak, from its header.
using ExpectedPeakFn = std::function<std::uint64_t(const std::filesystem::path&, const engine::ProcessOptions&)>;

class MemoryBudget;

struct BatchServices {
  ProcessImageFn process_image;
  ProbeFormatFn probe_format;
  const platform::FileOps* files = nullptr;
  // Items reserve their expected peak from the budget before they are decoded; without either,
  // they run as they come.
  ExpectedPeakFn expected_peak;
  MemoryBudget* memory_budget = nullptr;
};

// The real engine and file system.
[[nodiscard]] const BatchServices& default_services();

using json::CommandOutcome;
using json::EventSink;

// Runs a batch: answers {"results":[...]} or rejects.
[[nodiscard]] CommandOutcome process_images(const nlohmann::json& args, Runtime& runtime, const EventSink& events,
                                            const BatchServices& services = default_services());

// Expands dropped files and folders into image entries: answers the JSON array or rejects.
[[nodiscard]] CommandOutcome expand_paths(const nlohmann::json& args, Runtime& runtime,
                                          const BatchServices& services = default_services());

// Stops the running batch; answers whether one was running.
[[nodiscard]] bool cancel_processing(JobControl& control) noexcept;
[[nodiscard]] bool cancel_processing(Runtime& runtime) noexcept;

}  // namespace fennow::batch
