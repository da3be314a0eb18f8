// A running instance for the single-instance tests, started under another user: it takes the guard
// in the folder given, prints "ready", prints "received" for every hand-over that reaches it, and
// ends when its standard input closes.
#include <unistd.h>

#include <cstdio>

#include "single_instance.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  using fennow::shell::SingleInstance;
  SingleInstance::Role role = SingleInstance::Role::HandedOver;
  auto guard = SingleInstance::acquire(argv[1], argv[2], {}, role);
  if (!guard || role != SingleInstance::Role::Primary) {
    std::fprintf(stderr, "no guard: %s\n", guard ? "handed over" : guard.error().message.c_str());
    return 1;
  }
  if (!(*guard)->serve([](fennow::shell::HandOver) {
        std::fputs("received\n", stdout);
        std::fflush(stdout);
      })) {
    return 1;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {}
  return 0;
}
