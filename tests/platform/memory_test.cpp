/*
 * Checks available_memory on fake roots that hold meminfo, cgroup membership, mountinfo and cgroup
 * limit files. The expected answer is the smallest of MemAvailable and each group's limit minus
 * usage, or nullopt when meminfo is missing. The last test asks the real machine and only requires
 * a positive answer.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "platform/system.hpp"

namespace fennow::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// MemAvailable 8388608 kB is 8388608 × 1024 = 8 GiB, the answer whenever no group is tighter.
const std::string kMeminfo = "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    8388608 kB\n";
// A hybrid layout: the v1 memory controller is mounted at /sys/fs/cgroup/memory and the v2 tree at
// /sys/fs/cgroup/unified.
const std::string kHybridMounts =
    "31 22 0:28 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";

// A fake root with the given files (path relative to the root → content).
class FakeRoot {
 public:
  // Each path is relative to the temporary folder. Parent folders are made first, so nested paths
  // such as sys/fs/cgroup/user/app work.
  explicit FakeRoot(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      fs::create_directories((dir_.path() / path).parent_path());
      std::ofstream(dir_.path() / path) << content;
    }
  }
  [[nodiscard]] const fs::path& path() const { return dir_.path(); }

 private:
  test_support::TempDir dir_;
};

TEST(AvailableMemory, TheSmallestOfMemAvailableAndEveryGroupsRoom) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<std::uint64_t> expected;
  };
  // The v1 limit 9223372036854771712 counts as no limit, giving 8 GiB. The "cpu,memory" line shows
  // memory found in a list of controllers: 4 GiB - 1 GiB = 3 GiB. For v2, the parent "user" leaves
  // 2 GiB - 0.5 GiB, and the child's "max" adds no limit.
  const Case cases[] = {
      {"no meminfo", {}, std::nullopt},
      {"meminfo alone", {{"proc/meminfo", kMeminfo}}, 8 * kGiB},
      {"v1 without a limit",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "4:memory:/box\n0::/\n"},
        {"proc/self/mountinfo", kHybridMounts},
        {"sys/fs/cgroup/memory/box/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/box/memory.usage_in_bytes", "1000\n"}},
       8 * kGiB},
      {"v1 limit minus usage",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "5:cpu,memory:/box\n"},
        {"proc/self/mountinfo", kHybridMounts},
        {"sys/fs/cgroup/memory/box/memory.limit_in_bytes", std::to_string(4 * kGiB)},
        {"sys/fs/cgroup/memory/box/memory.usage_in_bytes", std::to_string(kGiB)}},
       3 * kGiB},
      {"v2: a parent's limit holds for its children, \"max\" is none",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "0::/user/app\n"},
        {"proc/self/mountinfo", "41 22 0:38 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/user/memory.max", std::to_string(2 * kGiB)},
        {"sys/fs/cgroup/user/memory.current", std::to_string(kGiB / 2)},
        {"sys/fs/cgroup/user/app/memory.max", "max\n"},
        {"sys/fs/cgroup/user/app/memory.current", "12345\n"}},
       2 * kGiB - kGiB / 2},
      {"v2 usage above its limit leaves nothing",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "0::/app\n"},
        {"proc/self/mountinfo", "41 22 0:38 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/app/memory.max", "1000\n"},
        {"sys/fs/cgroup/app/memory.current", "2000\n"}},
       0},
      {"a group outside the mounted subtree is read at the mount",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "0::/elsewhere/app\n"},
        {"proc/self/mountinfo", "41 22 0:38 /machine/box /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/memory.max", std::to_string(kGiB)},
        {"sys/fs/cgroup/memory.current", "0\n"}},
       kGiB},
  };
  // Usage above the limit gives 0, not a wrapped value. A group path outside the mount's root
  // "/machine/box" is read at the mount point itself: 1 GiB - 0.
  for (const Case& c : cases) {
    const FakeRoot root(c.files);
    EXPECT_EQ(available_memory(root.path()), c.expected) << c.name;
  }
}

TEST(AvailableMemory, TheMachineAnswers) {
  const auto available = available_memory();
  ASSERT_TRUE(available);
  EXPECT_GT(*available, 0U);
}

}  // namespace
}  // namespace fennow::platform
