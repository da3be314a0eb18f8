// Two driver processes writing into one folder at the same time: only the file system can keep
// them apart, so no output may be reported twice or replace another.

#include <sys/wait.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_test_support.hpp"
#include "common/batch_args.hpp"
#include "common/test_data.hpp"
#include "driver_process.hpp"

namespace fennow::batch {
namespace {

using testing::last_line;
using testing::ScratchDir;
using testing::start_driver;
namespace fs = std::filesystem;
using nlohmann::json;

TEST(ConcurrentBatches, TwoDriversIntoOneFolderNeverShareOrReplaceAnOutput) {
  const fs::path photo = fennow::test_data::kPixbufTests / "dpi.png";
  if (!fs::exists(photo)) GTEST_SKIP() << "fixture package gdk-pixbuf-tests is not installed";
  if (std::string_view(FENNOW_CLI).empty()) GTEST_SKIP() << "the driver tools/fennow-cli is not built";
  ScratchDir dir;
  constexpr int kItems = 80;
  json items = json::array();
  for (int i = 0; i < kItems; ++i) items.push_back({{"path", photo.string()}, {"root", nullptr}});
  const json args = test_support::process_images_args(
      items, json::parse(R"({"format":"jpeg","quality":80,"targetBytes":null,"resize":{"mode":"none"},
                      "metadata":"stripAll","background":"#ffffff"})"),
      dir / "out");
  std::ofstream(dir / "args.json") << args.dump();

  const pid_t first = start_driver(dir / "args.json", dir / "first.log");
  const pid_t second = start_driver(dir / "args.json", dir / "second.log");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  for (const pid_t pid : {first, second}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::multiset<std::string> done;
  int answers = 0;
  for (const char* log : {"first.log", "second.log"}) {
    const json answer = last_line(dir / log);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const json& results = answer["ok"]["results"];
    ASSERT_EQ(results.size(), static_cast<std::size_t>(kItems));
    answers += static_cast<int>(results.size());
    for (const json& result : results) {
      if (result["status"] == "done") {
        done.insert(result["outputPath"].get<std::string>());
        EXPECT_EQ(fs::file_size(result["outputPath"].get<std::string>()), result["outputBytes"].get<std::uintmax_t>());
      } else {
        // Both drivers may reserve one ".part" name at the same moment; the loser fails, nothing is lost.
        EXPECT_EQ(result["error"].get<std::string>().rfind("Cannot reserve temporary output: ", 0), 0U)
            << result.dump();
      }
    }
  }
  EXPECT_EQ(answers, 2 * kItems);
  EXPECT_GE(done.size(), static_cast<std::size_t>(kItems));
  const std::set<std::string> distinct(done.begin(), done.end());
  for (const std::string& path : distinct) EXPECT_EQ(done.count(path), 1U) << path << " reported done twice";

  // One file per done result, none replaced by another, and no ".part" left.
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir / "out")) files.insert(entry.path().string());
  EXPECT_EQ(files, distinct);
}

}  // namespace
}  // namespace fennow::batch
