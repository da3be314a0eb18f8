#pragma once
// This process's children as descriptors, and waiting for their end on the main loop: leaving waits
// for WebKit's network process to write the page's storage.

#include <sys/types.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace fennow::shell {

// A process descriptor: it stays this process's, even once the process has ended and been reaped.
class ProcessHandle {
 public:
  explicit ProcessHandle(pid_t pid);
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&&) = delete;
  ProcessHandle(const ProcessHandle&) = delete;
  ~ProcessHandle();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// This process's children running `program` (a file name), each held by a descriptor.
[[nodiscard]] std::vector<ProcessHandle> children_running(std::string_view program);

// Turns the main loop until every process has ended, at most `limit`; answers whether they all did.
[[nodiscard]] bool wait_for_ends(const std::vector<ProcessHandle>& processes, std::chrono::milliseconds limit);

}  // namespace fennow::shell
