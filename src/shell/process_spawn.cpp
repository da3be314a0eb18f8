#include "process_spawn.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <list>
#include <mutex>
#include <thread>

#include "platform/os_error.hpp"

extern char** environ;

namespace fennow::shell {

namespace {

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  bool ready = false;
  SpawnSetup() {
    if (posix_spawnattr_init(&attributes) != 0) return;
    if (posix_spawn_file_actions_init(&actions) != 0) {
      posix_spawnattr_destroy(&attributes);
      return;
    }
    ready = true;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (!ready) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// The threads that reap the children started here. Each waits for its child or for the stop, so that
// leaving can join them all while a child still runs; such a child is then left to the system.
class Reapers {
 public:
  Reapers() : stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  Reapers(const Reapers&) = delete;
  Reapers& operator=(const Reapers&) = delete;
  ~Reapers() {
    stop();
    if (stop_ >= 0) ::close(stop_);
  }

  void reap(pid_t child) {
    const std::lock_guard lock(mutex_);
    join_ended();
    if (stopped_) return;  // leaving: the system reaps it
    Reaper& reaper = reapers_.emplace_back();
    try {
      reaper.thread = std::thread([this, child, &reaper] {
        wait_for(child);
        const std::lock_guard ending(mutex_);
        reaper.ended = true;
      });
    } catch (...) {
      reapers_.pop_back();  // without a reaper the child stays a zombie until we exit; nothing else is lost
    }
  }

  void stop() noexcept {
    std::list<Reaper> running;
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
      if (stop_ >= 0) (void)eventfd_write(stop_, 1);
      running.splice(running.end(), reapers_);
    }
    for (Reaper& reaper : running) reaper.thread.join();
  }

 private:
  struct Reaper {
    std::thread thread;
    bool ended = false;
  };

  void wait_for(pid_t child) const {
    const int process = static_cast<int>(syscall(SYS_pidfd_open, child, 0));  // glibc 2.36 has no C++ declaration
    if (process < 0 || stop_ < 0) {
      // No process descriptor: look now and then.
      if (process >= 0) ::close(process);
      while (!stopping()) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return;
    }
    pollfd waits[2] = {{process, POLLIN, 0}, {stop_, POLLIN, 0}};
    while (poll(waits, 2, -1) < 0 && errno == EINTR) {}
    if ((waits[0].revents & POLLIN) != 0 && (waits[1].revents & POLLIN) == 0) {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    }
    ::close(process);
  }

  bool stopping() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
  }

  void join_ended() {
    for (auto it = reapers_.begin(); it != reapers_.end();) {
      if (it->ended) {
        it->thread.join();
        it = reapers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  int stop_;
  mutable std::mutex mutex_;
  std::list<Reaper> reapers_;
  bool stopped_ = false;
};

Reapers& reapers() {
  static Reapers all;
  return all;
}

}  // namespace

void stop_reaping() noexcept { reapers().stop(); }

Status spawn_detached(const std::vector<std::string>& arguments, bool search_path) {
  if (arguments.empty()) return platform::os_error(EINVAL);
  SpawnSetup setup;
  if (!setup.ready) return platform::os_error(ENOMEM);
  // The child starts clean: no inherited descriptors beyond the standard three, no blocked or
  // ignored signals (GTK and WebKit change both in this process), its own process group.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes,
                           static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  const int failure = search_path
                          ? posix_spawnp(&child, argv[0], &setup.actions, &setup.attributes, argv.data(), environ)
                          : posix_spawn(&child, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
  if (failure != 0) return platform::os_error(failure);
  reapers().reap(child);
  return {};
}

}  // namespace fennow::shell
