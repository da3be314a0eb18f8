/*
 * Finds this process's children that run a given executable by scanning /proc, holds each by a
 * pidfd, and waits on the GLib main loop for those descriptors to become readable. ProcessHandle
 * owns one descriptor and can only be moved. children_running checks the parent before and after
 * opening the descriptor. wait_for_ends installs one fd source per handle plus a timeout, all
 * sharing a counter on its stack frame, and destroys any that remain before it returns.
 */
#include "gtk/child_processes.hpp"

#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace fennow::shell {

// The syscall returns -1 when the process is gone or pidfd_open is unavailable; fd_ then stays -1,
// which children_running checks.
ProcessHandle::ProcessHandle(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}

// The moved-from handle is left at -1, so its destructor closes nothing.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The parent of a process, from /proc; 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  // For "1234 (a) b) S 1000 …", rfind finds the last ')', and the scan reads state 'S' and parent
  // 1000.
  if (std::sscanf(line.c_str() + name_end + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

}  // namespace

std::vector<ProcessHandle> children_running(std::string_view program) {
  std::vector<ProcessHandle> found;
  const pid_t self = ::getpid();
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries are processes; names such as "self" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (parent_of(pid) != self) continue;
    std::error_code unreadable;
    // An unreadable link yields an empty path, which never matches a non-empty program name.
    if (std::filesystem::read_symlink(entry.path() / "exe", unreadable).filename() != program) continue;
    ProcessHandle handle(pid);
    // Still our child once held: the descriptor names that very process.
    if (handle.fd() >= 0 && parent_of(pid) == self) found.push_back(std::move(handle));
  }
  return found;
}

bool wait_for_ends(const std::vector<ProcessHandle>& processes, std::chrono::milliseconds limit) {
  struct Waiting {
    std::size_t running = 0;
    bool late = false;
  } waiting{processes.size(), false};
  std::vector<guint> sources;
  for (const ProcessHandle& process : processes) {
    sources.push_back(g_unix_fd_add(
        process.fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          // A pidfd becomes readable when its process ends, and the source removes itself, so each
          // process decrements the count once.
          --static_cast<Waiting*>(data)->running;
          return G_SOURCE_REMOVE;
        },
        &waiting));
  }
  const guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        static_cast<Waiting*>(data)->late = true;
        return G_SOURCE_REMOVE;
      },
      &waiting);
  while (waiting.running > 0 && !waiting.late) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself; removing it again would target a dead id.
  if (!waiting.late) g_source_remove(timer);
  if (waiting.running > 0) {
    for (const guint source : sources) {
      // Sources that already fired are no longer found by id and are skipped.
      if (GSource* left = g_main_context_find_source_by_id(nullptr, source); left != nullptr) g_source_destroy(left);
    }
  }
  // With no processes the loop never turns and the result is true.
  return waiting.running == 0;
}

}  // namespace fennow::shell
