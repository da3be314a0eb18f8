/*
 * Tests how given paths become image entries: a given file is listed on its own with no root, and
 * a given folder is walked into every subfolder, giving entries with their root and a relative
 * path, sorted by lower-cased name. probing_services supplies a probe that decides the format from
 * the extension alone, so no real image data is needed. UnlistableOps makes listing fail for one
 * folder, and real permissions do the same, to check that a failure anywhere fails the whole
 * command. The tests also check the answer's JSON text from expand_paths, symlink loops, folders
 * reached through several links, and the extension table.
 */
#include "expand_paths.hpp"

#include <unistd.h>

#include <cerrno>
#include <set>

#include <gtest/gtest.h>

#include "batch_test_support.hpp"
#include "platform/os_error.hpp"

namespace fennow::batch {
namespace {

using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;
using nlohmann::json;

// The FileOps is kept by address in the returned services, so the object passed in must stay alive
// for as long as the services are used.
BatchServices probing_services(const platform::FileOps& files = platform::system_file_ops()) {
  BatchServices services;
  services.files = &files;
  // Stands in for the engine's probe: the kind from the extension, "anim" in the name for animation.
  services.probe_format = [](const fs::path& path) {
    engine::FormatProbe probe;
    if (path.extension() == ".png") probe.format = engine::InputFormat::Png;
    if (path.extension() == ".webp") probe.format = engine::InputFormat::Webp;
    // Animation depends only on the name: any file whose name contains "anim" counts as animated,
    // whatever its extension.
    probe.animated = path.filename().string().find("anim") != std::string::npos;
    return probe;
  };
  return services;
}

// Keeps only each entry's relativePath, in the walk's order, so one vector comparison can check
// both which files were listed and in what order.
std::vector<std::string> relative_paths(const std::vector<ImageEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.relativePath);
  return out;
}

TEST(ExpandPaths, FolderEntriesAreSortedWithTheirRoot) {
  Runtime runtime;
  ScratchDir dir;
  write_file(dir / "photos/b.JPG", "b");
  write_file(dir / "photos/a.png", "aaa");
  write_file(dir / "photos/sub/c.webp", "c");
  // This file and the three below are missing from the expected listing. Only a supported
  // extension is listed, and a name that starts with a dot, has no dot, or ends in a dot has none.
  write_file(dir / "photos/notes.txt", "n");
  write_file(dir / "photos/.jpg", "hidden name, no extension");
  write_file(dir / "photos/photo", "no extension");
  write_file(dir / "photos/photo.", "empty extension");
  const std::string root = (dir / "photos").string() + "/";  // kept exactly as passed

  const CommandOutcome outcome = expand_paths(json{{"paths", {root}}}, runtime, probing_services());
  ASSERT_TRUE(outcome.ok) << outcome.text;
  const std::string a = root + "a.png";
  // Both sides are parsed and dumped again, so the member order does not affect this check. The
  // size 3 comes from the three bytes "aaa", and "png" comes from the fake probe.
  EXPECT_EQ(json::parse(outcome.text)[0].dump(),
            json::parse(R"({"path":)" + json(a).dump() + R"(,"root":)" + json(root).dump() +
                        R"(,"relativePath":"a.png","size":3,"format":"png","animated":false})")
                .dump());
  // rfind with start 0 only matches at the very start of the text. This checks the raw text
  // itself: the first entry begins with path, root and relativePath, in that order.
  EXPECT_EQ(outcome.text.rfind(
                R"([{"path":)" + json(a).dump() + R"(,"root":)" + json(root).dump() + R"(,"relativePath":"a.png")", 0),
            0U);

  auto entries = collect_image_entries({root}, probing_services());
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(relative_paths(*entries), (std::vector<std::string>{"a.png", "b.JPG", "sub/c.webp"}));
  EXPECT_EQ((*entries)[2].path, root + "sub/c.webp");
  // b.JPG has no format because the fake probe only knows .png and .webp; the walk still lists the
  // file.
  EXPECT_EQ((*entries)[1].format, std::nullopt);
}

// Seven paths are given but only four entries come back. notes.txt has an unsupported extension,
// missing.png does not exist and the empty path is skipped, all without an error. The folder f,
// given twice, adds x.png twice.
TEST(ExpandPaths, GivenFilesDuplicatesAndMissingPaths) {
  Runtime runtime;
  ScratchDir dir;
  write_file(dir / "a.jpg", "a");
  write_file(dir / "notes.txt", "n");
  write_file(dir / "photo.JPEG", "not a jpeg at all");
  write_file(dir / "f/x.png", "x");
  const std::vector<std::string> given = {(dir / "a.jpg").string(),
                                          (dir / "notes.txt").string(),
                                          (dir / "missing.png").string(),
                                          (dir / "photo.JPEG").string(),
                                          (dir / "f").string(),
                                          (dir / "f").string(),
                                          ""};
  auto entries = collect_image_entries(given, probing_services());
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 4U);
  EXPECT_EQ((*entries)[0].root, std::nullopt);
  EXPECT_EQ((*entries)[0].relativePath, "a.jpg");
  // photo.JPEG is listed even though its content is not JPEG, because the listing goes by
  // extension only.
  EXPECT_EQ((*entries)[1].relativePath, "photo.JPEG") << "listed by its extension, whatever it holds";
  EXPECT_EQ((*entries)[2], (*entries)[3]) << "a folder given twice is listed twice";
  EXPECT_EQ((*entries)[2].root, (dir / "f").string());

  const CommandOutcome nothing =
      expand_paths(json{{"paths", {(dir / "missing.png").string()}}}, runtime, probing_services());
  // A path that does not exist is not an error: the command succeeds and answers an empty array.
  EXPECT_TRUE(nothing.ok);
  EXPECT_EQ(nothing.text, "[]");
  EXPECT_EQ(expand_paths(json{{"paths", "a"}}, runtime, probing_services()).text,
            "invalid args `paths` for command `expand_paths`: invalid type: string \"a\", expected a sequence");
}

// A, b and C fall into a, b, c order once lower-cased. The name written with escaped bytes starts
// with 0xC3, which is above every ASCII letter, so it sorts after f.jpg.
TEST(ExpandPaths, OrderIgnoresLetterCaseAndComparesLowerCasedUtf8) {
  ScratchDir dir;
  for (const char* name : {"C.jpg", "b.jpg", "A.jpg", "\xC3\x89t\xC3\xA9.jpg", "f.jpg", "e.jpg"})
    write_file(dir / ("d/" + std::string(name)), "x");
  auto entries = collect_image_entries({(dir / "d").string()}, probing_services());
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(relative_paths(*entries),
            (std::vector<std::string>{"A.jpg", "b.jpg", "C.jpg", "e.jpg", "f.jpg", "\xC3\x89t\xC3\xA9.jpg"}));
}

// top/sub/loop points back to top. Each of the three real files still appears exactly once, and
// the walk ends. c.png is listed even though it is empty.
TEST(ExpandPaths, ALinkBackToAnAncestorDoesNotLoop) {
  ScratchDir dir;
  write_file(dir / "top/a.png", "a");
  write_file(dir / "top/sub/b.png", "b");
  fs::create_directory_symlink(dir / "top", dir / "top/sub/loop");
  write_file(dir / "top/deep/c.png", "");
  auto entries = collect_image_entries({(dir / "top").string()}, probing_services());
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(relative_paths(*entries), (std::vector<std::string>{"a.png", "deep/c.png", "sub/b.png"}));
}

// Each level holds a photo and two links to the next: 2^n paths, n real folders.
TEST(ExpandPaths, AFolderReachedThroughSeveralLinksIsListedOnce) {
  // With 12 levels, the last folder can be reached through 2^11 link paths, yet only 12 entries
  // may come back. So a folder is visited only once per walk, however many links lead to it.
  constexpr int kLevels = 12;
  ScratchDir dir;
  const auto level = [&dir](int i) { return dir / ("L" + std::to_string(i)); };
  for (int i = 0; i < kLevels; ++i) {
    write_file(level(i) / "photo.png", std::to_string(i));
    if (i + 1 == kLevels) break;
    fs::create_directory_symlink(level(i + 1), level(i) / "a");
    fs::create_directory_symlink(level(i + 1), level(i) / "b");
  }
  auto entries = collect_image_entries({level(0).string()}, probing_services());
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), static_cast<std::size_t>(kLevels));
  std::set<fs::path> files;
  for (const auto& entry : *entries) {
    files.insert(fs::canonical(entry.path));
    // Whichever link path the walk used, relativePath is the entry's path relative to level 0,
    // written with forward slashes.
    EXPECT_EQ(fs::path(entry.path).lexically_relative(level(0)).generic_string(), entry.relativePath);
  }
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kLevels)) << "every level's photo, each once";
  // The same folder given again is a walk of its own, listed in full once more.
  auto twice = collect_image_entries({level(0).string(), level(1).string()}, probing_services());
  ASSERT_TRUE(twice.ok());
  // 23 = 12 from the walk of L0 + 11 from the walk of L1, which holds levels 1 to 11. Folders
  // already seen in one walk are not skipped in the next.
  EXPECT_EQ(twice->size(), static_cast<std::size_t>(2 * kLevels - 1));
}

// Listing fails for one subfolder, as for one the user may not read.
class UnlistableOps : public platform::FileOps {
 public:
  // Only a folder whose last name part is "locked" fails, with EACCES; every other folder is
  // listed by the base FileOps.
  [[nodiscard]] Result<std::vector<std::string>> list_directory(const fs::path& path) const override {
    if (path.filename() == "locked") return platform::os_error(EACCES);
    return FileOps::list_directory(path);
  }
};

TEST(ExpandPaths, AnUnlistableSubfolderFailsTheWholeCommand) {
  Runtime runtime;
  ScratchDir dir;
  write_file(dir / "ok/a.png", "a");
  write_file(dir / "top/a.png", "a");
  fs::create_directories(dir / "top/locked");
  UnlistableOps ops;
  const CommandOutcome outcome =
      expand_paths(json{{"paths", {(dir / "ok").string(), (dir / "top").string()}}}, runtime, probing_services(ops));
  // The "ok" folder and top/a.png would list without trouble, but one unlistable subfolder fails
  // the whole command, and its text is exactly the OS error text.
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, platform::os_error_text(EACCES));

  // The root user can read a folder even without permissions, so the check with real permissions
  // would not fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::permissions(dir / "top/locked", fs::perms::none);
  const CommandOutcome real = expand_paths(json{{"paths", {(dir / "top").string()}}}, runtime, probing_services());
  // Permissions are given back right after the call, before the checks, so the folder is readable
  // again whatever the results.
  fs::permissions(dir / "top/locked", fs::perms::owner_all);
  EXPECT_FALSE(real.ok);
  EXPECT_EQ(real.text, platform::os_error_text(EACCES));
}

TEST(SupportedExtension, Table) {
  struct Case {
    const char* path;
    bool supported;
  };
  // Extensions are matched without regard to letter case, and only the last extension counts
  // ("a.jpg.txt" is refused). A name that starts with a dot and a path that ends in a slash have
  // no extension to match.
  const Case cases[] = {{"a.jpg", true},  {"a.JPEG", true},  {"a.jPeG", true},     {"x/a.jfif", true},
                        {"a.tif", true},  {"a.HEIF", true},  {"a.gif", true},      {".jpg", false},
                        {"photo", false}, {"photo.", false}, {"a.jpg.txt", false}, {"a.\xff", false},
                        {"dir/", false}};
  for (const Case& c : cases) EXPECT_EQ(is_supported_extension(c.path), c.supported) << c.path;
}

}  // namespace
}  // namespace fennow::batch
