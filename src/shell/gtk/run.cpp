// The program's start and end: the configuration, the single-instance guard, GTK, the window and the
// event loop, then leaving in order. Every GTK and WebKit call happens on the main thread; other
// threads reach it only through the main queue.

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_config.hpp"
#include "gtk/automation.hpp"
#include "gtk/gtk_shell.hpp"
#include "page_assets.hpp"
#include "platform/user_folders.hpp"
#include "shell/shell.hpp"
#include "single_instance.hpp"

namespace fennow::shell {

namespace {

constexpr int kFatalExit = 101;
// How long leaving waits for WebKit's network process to write the page's storage and end.
constexpr auto kStorageFlushLimit = std::chrono::seconds(5);

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
std::optional<AppContext> build_context_on_thread(const PageAssets& assets) {
  struct Job {
    const PageAssets* assets;
    std::optional<AppContext> context;
  } job{&assets, std::nullopt};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attributes, 8388608);
  pthread_t thread{};
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* work = static_cast<Job*>(data);
        try {
          work->context = build_app_context(*work->assets);
        } catch (...) {
          work->context.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(kFatalExit);
  }
  pthread_join(thread, nullptr);
  if (!job.context) std::fprintf(stderr, "error while running Fennow: creating the configuration failed\n");
  return std::move(job.context);
}

std::string working_directory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// The guard decides before any window exists; a second launch needs no display at all.
struct Instance {
  bool handed_over = false;
  std::unique_ptr<SingleInstance> guard;  // none when the guard could not be set up
};

Instance claim_instance(const std::vector<std::string>& command_line) {
  Instance instance;
  auto folder = platform::runtime_folder();
  if (!folder) return instance;
  SingleInstance::Role role = SingleInstance::Role::Primary;
  auto acquired = SingleInstance::acquire(*folder, kIdentifier, HandOver{working_directory(), command_line}, role);
  if (role == SingleInstance::Role::HandedOver) {
    if (!acquired) {
      std::fprintf(stderr, "fennow: could not reach the running instance: %s\n", acquired.error().message.c_str());
    }
    instance.handed_over = true;
    return instance;
  }
  if (acquired) {
    instance.guard = std::move(acquired).value();
  } else {
    std::fprintf(stderr, "fennow: running without the single-instance guard: %s\n", acquired.error().message.c_str());
  }
  return instance;
}

bool open_display() {
  g_set_prgname(std::string(kIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  gdk_set_program_class(std::string(kIdentifier).c_str());
  if (gtk_init_check(nullptr, nullptr)) return true;
  std::fprintf(stderr, "error while running Fennow: cannot open display\n");
  return false;
}

void serve_second_launches(SingleInstance& guard, GtkShell& shell) {
  if (Status serving = guard.serve([&shell](HandOver received) { shell.hand_over(std::move(received)); }); !serving) {
    std::fprintf(stderr, "fennow: second launches cannot reach this instance: %s\n", serving.error().message.c_str());
  }
}

}  // namespace

int run(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  std::setlocale(LC_ALL, "");  // system-language error texts

  std::vector<std::string> command_line(argv, argv + argc);
  const bool automation = take_automation_switch(command_line);
  // Before any thread and before WebKit starts.
  if (!automation) clear_inspector_variables();

  const std::optional<AppContext> context = build_context_on_thread(embedded_page_assets());
  if (!context) return kFatalExit;

  GtkShell shell(command_line, automation, started);
  Instance instance = claim_instance(command_line);
  if (instance.handed_over) return 0;

  if (!open_display()) return kFatalExit;
  if (instance.guard) serve_second_launches(*instance.guard, shell);
  if (!shell.build(*context)) return kFatalExit;
  gtk_main();
  // The window is gone; a setting changed just before closing reaches the disk only now.
  if (!shell.release_web_context(kStorageFlushLimit)) {
    std::fprintf(stderr, "fennow: the page's storage was not written within %lld s\n",
                 static_cast<long long>(kStorageFlushLimit.count()));
  }

  const int code = shell.exit_code();
  if (!shell.wind_down()) {
    // A task still runs on a pool thread: unwinding would destroy what it uses.
    std::fflush(nullptr);
    _exit(code);
  }
  instance.guard.reset();
  return code;
}

}  // namespace fennow::shell
