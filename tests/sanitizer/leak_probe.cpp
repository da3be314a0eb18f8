// A program that leaks from its own code through GLib: a string from g_strdup and an object from
// g_object_new, both dropped in a function of its own. With --clean it frees both. The leak check
// must report the two leaks and nothing else (tests/sanitizer/leak_check_test.sh).
// The function runs on a thread of its own that has ended before the check: no stale copy of a
// pointer on a stack or in a register can make a leak look reachable.

#include <glib-object.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

[[gnu::noinline]] void make_and_drop(bool clean) {
  char* text = g_strdup("dropped by its owner");
  gpointer object = g_object_new(G_TYPE_OBJECT, nullptr);
  std::printf("%zu %s\n", std::strlen(text), G_OBJECT_TYPE_NAME(object));
  if (clean) {
    g_free(text);
    g_object_unref(object);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::thread(make_and_drop, argc > 1 && std::strcmp(argv[1], "--clean") == 0).join();
  return 0;
}
