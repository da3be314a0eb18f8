// The driver signalled in the middle of a batch: a logout or Ctrl+C must cancel the batch, not end
// the process with ".part" files left behind (they would block those output names on later runs).

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_test_support.hpp"
#include "common/batch_args.hpp"
#include "common/mid_write.hpp"
#include "driver_process.hpp"

namespace fennow::batch {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Waits for `pid` to end, at most `limit`; kills it after that. Answers its wait status, -1 when killed.
int wait_for_end(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return status;
}

TEST(DriverSignals, AnEndingSignalCancelsTheBatchAndLeavesNoPartFile) {
  if (std::string_view(FENNOW_CLI).empty()) GTEST_SKIP() << "the driver tools/fennow-cli is not built";
  const std::vector<std::uint8_t> picture = test_support::noise_bmp(2400, 1600);
  // More items than the batch has workers, so some have not started when the signal comes.
  constexpr std::size_t kItems = 32;
  const json options = json::parse(R"({"format":"jpeg","quality":95,"targetBytes":null,"resize":{"mode":"none"},
                                       "metadata":"stripAll","background":"#ffffff"})");

  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    ScratchDir dir;
    const std::vector<fs::path> inputs = {dir.write("a.bmp", picture), dir.write("b.bmp", picture)};
    json items = json::array();
    for (std::size_t i = 0; i < kItems; ++i) items.push_back({{"path", inputs[i % 2].string()}, {"root", nullptr}});
    fs::create_directories(dir / "out");
    std::ofstream(dir / "args.json") << test_support::process_images_args(items, options, dir / "out").dump();

    const pid_t driver = testing::start_driver(dir / "args.json", dir / "driver.log");
    ASSERT_GT(driver, 0);
    const bool caught = test_support::stop_while_a_part_file_exists(driver, dir / "out", 120s);
    if (caught) {
      ::kill(driver, signal);
      ::kill(driver, SIGCONT);
    }
    // The window's close path allows five seconds for the storage and five for the batch; the items
    // at work finish their current step first (an encoder is not stopped midway), so a loaded
    // machine is given twice that.
    const auto signalled = std::chrono::steady_clock::now();
    const int status = wait_for_end(driver, caught ? 20s : 300s);
    ASSERT_TRUE(caught) << "no \".part\" file was seen while the batch ran";
    EXPECT_FALSE(test_support::has_part_file(dir / "out"));
    for (const fs::path& input : inputs) EXPECT_EQ(test_support::read_bytes(input), picture);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 20s);

    // Answered as a cancelled batch: the items in progress cancelled, the rest never started.
    const json answer = testing::last_line(dir / "driver.log");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const json& results = answer["ok"]["results"];
    EXPECT_LT(results.size(), kItems);
    int cancelled = 0;
    for (const json& result : results) {
      if (result["status"] == "done") {
        EXPECT_TRUE(fs::exists(result["outputPath"].get<std::string>())) << result.dump();
      } else {
        EXPECT_EQ(result["error"], "Processing cancelled") << result.dump();
        ++cancelled;
      }
    }
    EXPECT_GE(cancelled, 1);
  }
}

}  // namespace
}  // namespace fennow::batch
