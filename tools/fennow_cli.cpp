// Runs one back-end command from the command line, for benchmarks and checks:
//   fennow-cli process_images|expand_paths [ARGS.json | -]
//   fennow-cli check_for_update|download_update [--base-url URL] [--ca-file FILE] [ARGS.json | -]
// Every event is printed as one JSON line {"event": name, "payload": ...}, then {"ok": answer} or
// {"error": text}. The exit status is 0 either way; 2 for a wrong call of the tool itself.
// SIGTERM, SIGINT and SIGHUP during process_images end the runtime as closing the window does: the
// running batch answers as cancelled, one not yet started is refused ("the program is ending").
// check_for_update reads no arguments: without a file it takes {}. --base-url and --ca-file replace
// the updater's downloads area and trust anchors for this run only (certificates are still verified).

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "batch/batch.hpp"
#include "json/json_form.hpp"
#include "update/update.hpp"

namespace {

int usage() {
  std::cerr << "usage: fennow-cli process_images|expand_paths [ARGS.json | -]\n"
               "       fennow-cli check_for_update|download_update [--base-url URL] [--ca-file FILE] [ARGS.json | -]\n";
  return 2;
}

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A batch ended by a signal mid-write would leave ".part" files, which block those output names on
// every later run. So the ending signals are blocked in every thread (made before any other thread,
// which inherit the mask) and read from a signalfd by one watcher that stops the batch instead.
class BatchStopSignals {
 public:
  BatchStopSignals() {
    sigemptyset(&signals_);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals_, signal);
    // A reader of our output that ended with us (Ctrl+C on a pipeline) must not end us before the
    // cancelled batch has removed its files: writes to it just fail.
    ::signal(SIGPIPE, SIG_IGN);
    if (pthread_sigmask(SIG_BLOCK, &signals_, nullptr) != 0) return;
    signal_fd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signal_fd_ < 0 || stop_fd_ < 0) (void)pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);  // as before
  }
  BatchStopSignals(const BatchStopSignals&) = delete;
  BatchStopSignals& operator=(const BatchStopSignals&) = delete;
  ~BatchStopSignals() {
    stop();
    for (const int fd : {signal_fd_, stop_fd_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Calls `end` once, on the first signal.
  void watch(std::function<void()> end) {
    if (signal_fd_ < 0 || stop_fd_ < 0) return;
    try {
      watcher_ = std::thread([this, end = std::move(end)] { run(end); });
    } catch (...) {
      // Without a watcher the signals end the program as before, on this thread.
      (void)pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
    }
  }

  void stop() noexcept {
    if (!watcher_.joinable()) return;
    const std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    watcher_.join();
  }

 private:
  void run(const std::function<void()>& end) noexcept {
    for (;;) {
      pollfd waits[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[1].revents != 0) return;
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) break;
    }
    try {
      end();
    } catch (...) {
      // The batch runs on; main's own shutdown still ends it.
    }
  }

  sigset_t signals_{};
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread watcher_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  const bool update_command = command == "check_for_update" || command == "download_update";
  if (command != "process_images" && command != "expand_paths" && !update_command) return usage();

  fennow::update::UpdaterSettings settings = fennow::update::default_updater_settings();
  std::optional<std::string> source;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (update_command && (option == "--base-url" || option == "--ca-file") && i + 1 < argc) {
      if (option == "--base-url") {
        settings.base_url = argv[++i];
      } else {
        settings.ca_file = argv[++i];
      }
    } else if (!source && (option == "-" || !option.starts_with("--"))) {
      source = std::string(option);
    } else {
      return usage();
    }
  }
  if (!source) source = command == "check_for_update" ? "" : "-";

  std::ostringstream text;
  if (source->empty()) {
    text << "{}";
  } else if (*source == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream file(*source, std::ios::binary);
    if (!file) {
      std::cerr << "fennow-cli: cannot read " << *source << "\n";
      return 2;
    }
    text << file.rdbuf();
  }

  const nlohmann::json args = nlohmann::json::parse(text.str(), nullptr, false);
  if (args.is_discarded()) {
    print_line(R"({"error":"arguments are not valid JSON"})");
    return 0;
  }

  std::mutex output;
  const fennow::batch::EventSink sink = [&output](std::string_view name, std::string_view payload) {
    std::string line = "{\"event\":" + fennow::json::json_quoted(name) + ",\"payload\":";
    line.append(payload).append("}");
    const std::lock_guard lock(output);
    print_line(line);
  };

  // Before the runtime starts its threads, so that they inherit the blocked signals.
  std::optional<BatchStopSignals> stop_signals;
  if (command == "process_images") stop_signals.emplace();

  // The process-wide machinery: made here, ended here, before the output goes.
  fennow::batch::Runtime runtime;
  fennow::batch::CommandOutcome outcome;
  if (command == "process_images") {
    // As the window's close: the running batch is stopped, a batch not yet started is refused.
    stop_signals->watch([&runtime] { (void)runtime.shutdown(fennow::batch::Runtime::kDefaultShutdownLimit); });
    outcome = fennow::batch::process_images(args, runtime, sink);
    stop_signals->stop();
  } else if (command == "expand_paths") {
    outcome = fennow::batch::expand_paths(args, runtime);
  } else if (command == "check_for_update") {
    outcome = fennow::update::check_for_update(args, settings);
  } else {
    outcome = fennow::update::download_update(args, sink, settings);
  }
  if (!runtime.shutdown(fennow::batch::Runtime::kDefaultShutdownLimit)) std::_Exit(1);
  const std::lock_guard lock(output);
  print_line(outcome.ok ? "{\"ok\":" + outcome.text + "}"
                        : "{\"error\":" + fennow::json::json_quoted(fennow::json::outcome_text(outcome)) + "}");
  return 0;
}
