// The program with every batch held just before it registers, for closing the window while a batch
// is starting: each process_images appends "held" to the file $FENNOW_E2E_HOLD_LOG, waits until a
// file of that name with ".go" after it exists (at most a minute), then appends "released". When
// the program comes back from its run, rather than being ended by force, it appends "returned".
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "shell/shell.hpp"
#include "testing/batch_hooks.hpp"

namespace {

void note(const std::string& log, const char* line) { std::ofstream(log, std::ios::app) << line << '\n'; }

}  // namespace

int main(int argc, char** argv) {
  const char* named = std::getenv("FENNOW_E2E_HOLD_LOG");
  if (named == nullptr) return 2;
  const std::string log = named;
  fennow::batch::testing::hold_before_registration([log] {
    note(log, "held");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(log + ".go") && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    note(log, "released");
  });
  const int code = fennow::shell::run(argc, argv);
  note(log, "returned");
  return code;
}
