/*
 * Exercises the system FileOps object and rename_no_replace_from on a real temporary directory.
 * Each test gets a fresh directory named after the process id, made in SetUp and removed in
 * TearDown. Failures are compared by message against os_error_text of the expected errno. Links
 * planted at target names check that operations neither follow them nor write through them.
 */
#include "platform/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/os_error.hpp"

namespace fs = std::filesystem;
using namespace fennow;
using namespace fennow::platform;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps concurrent test processes apart. remove_all first clears leftovers from a run
    // that never reached TearDown.
    dir_ = fs::temp_directory_path() / ("fennow-file-ops-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Every test here goes through the object returned by system_file_ops.
  const FileOps& ops_ = system_file_ops();
  fs::path dir_;
};

TEST_F(FileOpsTest, CreateNewWritesAndRefusesAnExistingFile) {
  const fs::path target = dir_ / "a.jpg.part";
  auto file = ops_.create_new(target);
  ASSERT_TRUE(file.ok());
  const std::string text = "bytes";
  ASSERT_TRUE(ops_.write_all(*file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).ok());
  ASSERT_TRUE(ops_.close(*file).ok());
  EXPECT_EQ(slurp(target), "bytes");

  auto again = ops_.create_new(target);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, os_error_text(EEXIST));
  // A link planted at the name is refused too, not followed.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "planted.part");
  EXPECT_EQ(ops_.create_new(dir_ / "planted.part").error().message, os_error_text(EEXIST));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

TEST_F(FileOpsTest, RenameReplacesAndRemoveDeletes) {
  std::ofstream(dir_ / "new") << "new";
  std::ofstream(dir_ / "old") << "old";
  ASSERT_TRUE(ops_.rename_replace(dir_ / "new", dir_ / "old").ok());
  EXPECT_EQ(slurp(dir_ / "old"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  // The first rename consumed the source, so repeating it fails with ENOENT, as does removing the
  // already removed target.
  EXPECT_EQ(ops_.rename_replace(dir_ / "new", dir_ / "old").error().message, os_error_text(ENOENT));
  ASSERT_TRUE(ops_.remove(dir_ / "old").ok());
  EXPECT_EQ(ops_.remove(dir_ / "old").error().message, os_error_text(ENOENT));
}

// The directory is rebuilt for each method so one method's free.jpg cannot affect the next. A
// refusal is an ok result holding false; only a missing source is an error.
TEST_F(FileOpsTest, ANoReplaceRenameNeverReplacesWhicheverWayItIsDone) {
  struct Case {
    const char* name;
    NoReplaceMethod method;
  };
  const Case cases[] = {
      {"rename flag", NoReplaceMethod::RenameFlag},
      {"hard link", NoReplaceMethod::HardLink},
      {"checked rename", NoReplaceMethod::CheckedRename},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "a.part") << "new";
    std::ofstream(dir_ / "taken.jpg") << "old";
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.jpg");

    // A dangling link counts as taken here, so the rename is refused, unlike
    // rename_over_dangling_link.
    for (const char* target : {"taken.jpg", "dangling.jpg"}) {
      auto refused = rename_no_replace_from(c.method, dir_ / "a.part", dir_ / target);
      ASSERT_TRUE(refused.ok()) << c.name << " " << target;
      EXPECT_FALSE(*refused) << c.name << " " << target;
    }
    EXPECT_EQ(slurp(dir_ / "taken.jpg"), "old") << c.name;
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.jpg")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "nowhere")) << c.name;

    auto moved = rename_no_replace_from(c.method, dir_ / "a.part", dir_ / "free.jpg");
    ASSERT_TRUE(moved.ok()) << c.name;
    EXPECT_TRUE(*moved) << c.name;
    EXPECT_EQ(slurp(dir_ / "free.jpg"), "new") << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "a.part")) << c.name;
    EXPECT_EQ(rename_no_replace_from(c.method, dir_ / "a.part", dir_ / "other.jpg").error().message,
              os_error_text(ENOENT))
        << c.name;
  }
  // The default rename_no_replace also moves to a free name.
  EXPECT_TRUE(*ops_.rename_no_replace(dir_ / "free.jpg", dir_ / "again.jpg"));
}

// rename_over_dangling_link moves only when the target is absent or is a link that does not
// resolve (dangling or looping). The link itself is replaced, not written through. A regular file,
// a valid link or a folder gives false.
TEST_F(FileOpsTest, OnlyABrokenLinkIsRenamedOverAndWhatItNamesIsNeverTouched) {
  std::ofstream(dir_ / "taken.jpg") << "old";
  fs::create_symlink(dir_ / "taken.jpg", dir_ / "valid.jpg");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.jpg");
  fs::create_symlink("loop.jpg", dir_ / "loop.jpg");
  fs::create_directories(dir_ / "folder.jpg");
  struct Case {
    const char* target;
    bool moved;
  };
  const Case cases[] = {
      {"taken.jpg", false},   {"valid.jpg", false}, {"folder.jpg", false},
      {"dangling.jpg", true}, {"loop.jpg", true},   {"free.jpg", true},
  };
  for (const Case& c : cases) {
    // The source is rewritten in every case because a successful move consumes it.
    std::ofstream(dir_ / "a.part") << "new";
    auto moved = ops_.rename_over_dangling_link(dir_ / "a.part", dir_ / c.target);
    ASSERT_TRUE(moved.ok()) << c.target;
    EXPECT_EQ(*moved, c.moved) << c.target;
    EXPECT_EQ(fs::exists(dir_ / "a.part"), !c.moved) << c.target;
    if (c.moved) {
      // symlink_status looks at the name itself: after the move it must be a plain file, no longer
      // a link.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / c.target))) << c.target;
      EXPECT_EQ(slurp(dir_ / c.target), "new") << c.target;
    }
  }
  EXPECT_EQ(slurp(dir_ / "taken.jpg"), "old");
  EXPECT_TRUE(fs::is_symlink(dir_ / "valid.jpg"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(ops_.rename_over_dangling_link(dir_ / "a.part", dir_ / "gone.jpg").error().message, os_error_text(ENOENT));
}

TEST_F(FileOpsTest, MetadataCanonicalAndModifiedTime) {
  std::ofstream(dir_ / "file.png") << "12345";
  fs::create_directories(dir_ / "sub");
  fs::create_symlink(dir_ / "file.png", dir_ / "link.png");

  // The size is 5 because the link is followed to file.png.
  auto info = ops_.metadata(dir_ / "link.png");  // links are followed
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->size, 5U);
  EXPECT_TRUE(info->is_regular);
  EXPECT_TRUE(ops_.metadata(dir_ / "sub")->is_directory);
  EXPECT_EQ(ops_.metadata(dir_ / "missing").error().message, os_error_text(ENOENT));

  // canonical resolves "..", ".", doubled slashes and the link, ending at the real file.
  EXPECT_EQ(*ops_.canonical(dir_ / "sub/.././/link.png"), fs::canonical(dir_ / "file.png"));
  EXPECT_FALSE(ops_.canonical(dir_ / "missing").ok());

  // A nanosecond part is set so that the st_mtim check shows full precision is kept.
  const std::timespec when{1'600'000'000, 123'456'789};
  ASSERT_TRUE(ops_.set_modified_time(dir_ / "file.png", when).ok());
  struct stat after {};
  ASSERT_EQ(::stat((dir_ / "file.png").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, when.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, when.tv_nsec);
}

TEST_F(FileOpsTest, ListsAndCreatesFolders) {
  ASSERT_TRUE(ops_.create_directories(dir_ / "a/b/c").ok());
  std::ofstream(dir_ / "a/x.jpg");
  auto names = ops_.list_directory(dir_ / "a");
  ASSERT_TRUE(names.ok());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"b", "x.jpg"}));
  EXPECT_EQ(ops_.list_directory(dir_ / "nope").error().message, os_error_text(ENOENT));
  // This fails because x.jpg is a file, so no folder can be made under it.
  EXPECT_FALSE(ops_.create_directories(dir_ / "a/x.jpg/d").ok());
  EXPECT_GE(ops_.processor_count(), 1U);
}

TEST_F(FileOpsTest, EveryOperationRefusesANulInThePath) {
  // The explicit length 10 keeps the NUL after "photo". Every call must fail with EINVAL instead
  // of acting on the shortened name.
  const fs::path bad = dir_ / std::string("photo\0.jpg", 10);
  const std::string einval = os_error_text(EINVAL);
  EXPECT_EQ(ops_.metadata(bad).error().message, einval);
  EXPECT_EQ(ops_.canonical(bad).error().message, einval);
  EXPECT_EQ(ops_.create_directories(bad).error().message, einval);
  EXPECT_EQ(ops_.create_new(bad).error().message, einval);
  EXPECT_EQ(ops_.remove(bad).error().message, einval);
  EXPECT_EQ(ops_.rename_replace(bad, dir_ / "x").error().message, einval);
  EXPECT_EQ(ops_.rename_replace(dir_ / "x", bad).error().message, einval);
  EXPECT_EQ(ops_.set_modified_time(bad, {}).error().message, einval);
  EXPECT_EQ(ops_.list_directory(bad).error().message, einval);
  // No file named by the part before the NUL was created.
  EXPECT_FALSE(fs::exists(dir_ / "photo"));
}

}  // namespace
