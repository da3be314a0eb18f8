#pragma once
// The edge of every C callback and thread body of the shell: an exception thrown there must never
// unwind into GLib, WebKit or a thread's start, where it ends the program in std::terminate. The
// body runs through guarded(), which catches, reports on stderr once per place (a callback run at
// every turn would flood the log) and answers false, so the caller can still give what it owes to C:
// a finished request, an answered reply, a return value.

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

namespace fennow::shell {

// One place that catches; a function-local static, so each place reports its first failure only.
class CallbackSite {
 public:
  explicit constexpr CallbackSite(const char* name) noexcept : name_(name) {}
  CallbackSite(const CallbackSite&) = delete;
  CallbackSite& operator=(const CallbackSite&) = delete;

  void report(const char* what) noexcept {
    if (reported_.exchange(true, std::memory_order_relaxed)) return;
    std::fprintf(stderr, "fennow: %s failed: %s\n", name_, what);
  }

 private:
  const char* name_;
  std::atomic<bool> reported_{false};
};

// Runs `body`; false when it threw, which is reported and goes no further.
template <typename Body>
bool guarded(CallbackSite& site, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const std::exception& failure) {
    site.report(failure.what());
  } catch (...) {
    site.report("an unknown exception");
  }
  return false;
}

}  // namespace fennow::shell
