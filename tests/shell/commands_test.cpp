/*
 * Tests the shell's command bodies one at a time, against fakes and the real file system. The
 * commands covered are the app-info answer, the filtering of start-up arguments, opening or
 * revealing a result, writing a diagnostics file under a free name, and checking and starting a
 * downloaded update installer. Most tests build a CommandServices from a batch runtime, a
 * FakeDesktop that records its calls, an updater and the process arguments, then call the command
 * function directly. An outcome's text is JSON on success and a plain message on failure. The
 * installer tests share a fixture, and the last of them goes through a Dispatcher so the reply and
 * the exit request can be seen in order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "commands.hpp"
#include "dispatcher.hpp"
#include "shell_test_support.hpp"
#include "system_desktop.hpp"

namespace fennow::shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeDesktop;
using testing::FakeUpdater;
using testing::ScratchDir;

// The system's own opener and starter, with an exit that does nothing.
struct PlainDesktop : SystemDesktop {
  // Doing nothing here keeps a test that reaches the exit request from ending the test process;
  // the opener and the program starter stay SystemDesktop's own.
  void request_exit(int) override {}
};

TEST(AppInfo, AnswersVersionHeicAndTheElevenExtensionsInOrder) {
  // The answer is compared as one exact string, so the member order and the order of the
  // extensions are checked too.
  EXPECT_EQ(
      app_info_json(),
      R"({"version":"0.1.4","heic":true,"supportedExtensions":["jpg","jpeg","jfif","png","webp","bmp","tif","tiff","gif","heic","heif"]})");
}

TEST(StartupPaths, KeepsExistingArgumentsAsWrittenEveryTime) {
  ScratchDir dir;
  testing::write_file(dir / "a.jpg", "x");
  const std::string not_utf8 = (dir / "b\xff.jpg").string();
  testing::write_file(not_utf8, "x");
  batch::Runtime runtime;
  FakeDesktop desktop;
  // Of the arguments after /usr/bin/fennow only a.jpg and "/" come back. The missing file and the
  // empty string do not exist, and the name holding the 0xff byte exists but is still left out, so
  // existing is not enough on its own.
  CommandServices services{
      runtime,
      desktop,
      system_updater(),
      {},
      {"/usr/bin/fennow", (dir / "a.jpg").string(), (dir / "missing.jpg").string(), "/", not_utf8, ""}};
  const std::string expected = "[\"" + (dir / "a.jpg").string() + "\",\"/\"]";
  // The same call is made twice and must answer the same, so reading the arguments must not use
  // them up.
  EXPECT_EQ(startup_paths(services).text, expected);
  EXPECT_EQ(startup_paths(services).text, expected);
}

// open_result with desktops that answer at once.
CommandOutcome open_now(const nlohmann::json& args, Desktop& desktop) {
  std::optional<CommandOutcome> answered;
  open_result(args, desktop, [&answered](const CommandOutcome& outcome) { answered = outcome; });
  // If open_result had not called back before returning, the "(no answer)" outcome comes back and
  // the test fails on its text.
  return answered.value_or(CommandOutcome{false, "(no answer)"});
}

TEST(OpenResult, OpensOrRevealsTheCanonicalPath) {
  ScratchDir dir;
  testing::write_file(dir / "out.jpg", "x");
  fs::create_symlink(dir / "out.jpg", dir / "link.jpg");
  // Expected calls use canonical paths so they match whatever links the scratch folder's own path
  // passes through.
  const std::string real = fs::canonical(dir / "out.jpg").string();
  const std::string folder = fs::canonical(dir.path()).string();
  struct Case {
    std::string path;
    bool reveal;
    std::string call;
  };
  // The link with reveal is revealed at its target's canonical path. A folder is opened even when
  // reveal is true, and "/./" is resolved away.
  for (const Case& c : std::vector<Case>{{(dir / "out.jpg").string(), false, "open " + real},
                                         {(dir / "link.jpg").string(), true, "reveal " + real},
                                         {dir.path().string() + "/./", true, "open " + folder},
                                         {dir.path().string(), false, "open " + folder}}) {
    FakeDesktop desktop;
    const auto outcome = open_now({{"path", c.path}, {"reveal", c.reveal}}, desktop);
    EXPECT_TRUE(outcome.ok) << outcome.text;
    // A successful open answers the JSON null.
    EXPECT_EQ(outcome.text, "null");
    EXPECT_EQ(desktop.calls, std::vector<std::string>{c.call}) << c.path;
  }
}

TEST(OpenResult, ReportsAMissingPathAndAFailedStart) {
  ScratchDir dir;
  FakeDesktop desktop;
  EXPECT_EQ(open_now({{"path", (dir / "gone.jpg").string()}, {"reveal", false}}, desktop).text,
            "Result path no longer exists");
  // A missing path is refused before the desktop is asked for anything.
  EXPECT_TRUE(desktop.calls.empty());

  // The real opener with no xdg-open to be found.
  testing::write_file(dir / "out.jpg", "x");
  const char* saved = std::getenv("PATH");
  // An unset PATH is put back as an empty string rather than unset.
  const std::string old_path = saved != nullptr ? saved : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  PlainDesktop system;
  const auto outcome = open_now({{"path", (dir / "out.jpg").string()}, {"reveal", false}}, system);
  const auto revealed = open_now({{"path", (dir / "out.jpg").string()}, {"reveal", true}}, system);
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "Could not open result: No such file or directory (os error 2)");
  EXPECT_EQ(revealed.text, "Could not open result: No such file or directory (os error 2)");
}

TEST(ExportDiagnostics, WritesSixLinesAndAnswersThePathAsSent) {
  ScratchDir dir;
  // The folder is sent with a trailing slash, and the answer is that text with the file name
  // appended, quoted as a JSON string, not a canonical path.
  const auto outcome = export_diagnostics({{"outputDir", dir.path().string() + "/"}});
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(outcome.text, "\"" + dir.path().string() + "/fennow-diagnostics.txt\"");
  EXPECT_EQ(testing::read_file(dir / "fennow-diagnostics.txt"),
            "Fennow diagnostics\nversion=0.1.4\nos=linux\narch=x86_64\nheic=true\n"
            "privacy=No image content or file paths included\n");
}

TEST(ExportDiagnostics, MovesPastTakenNamesDanglingLinksAndFolders) {
  ScratchDir dir;
  ScratchDir elsewhere;
  testing::write_file(dir / "fennow-diagnostics.txt", "mine");
  fs::create_symlink(elsewhere / "target.txt", dir / "fennow-diagnostics-2.txt");  // dangling
  fs::create_directory(dir / "fennow-diagnostics-3.txt");
  // Names are tried in order: the bare name, then -2, -3 and so on. The existing file is left as
  // it was, and the dangling link and the folder each count as taken, so -4 is the first free
  // name.
  const auto outcome = export_diagnostics({{"outputDir", dir.path().string()}});
  ASSERT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(outcome.text, "\"" + (dir / "fennow-diagnostics-4.txt").string() + "\"");
  EXPECT_EQ(testing::read_file(dir / "fennow-diagnostics.txt"), "mine");
  EXPECT_FALSE(fs::exists(elsewhere / "target.txt"));  // never written through the link
}

TEST(ExportDiagnostics, FailsWithTheSystemTextAndCreatesNothing) {
  ScratchDir dir;
  const auto missing = export_diagnostics({{"outputDir", (dir / "nope").string()}});
  EXPECT_FALSE(missing.ok);
  // The system's text is answered bare, and the missing folder is not created to make room for the
  // file.
  EXPECT_EQ(missing.text, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "nope"));

  // n = 1 takes the bare name and 2 to 999 the numbered ones, so with all 999 names taken the
  // search stops with "File exists" instead of trying more names.
  for (int n = 1; n <= 999; ++n) {
    testing::write_file(dir / (n == 1 ? "fennow-diagnostics.txt" : "fennow-diagnostics-" + std::to_string(n) + ".txt"),
                        "");
  }
  EXPECT_EQ(export_diagnostics({{"outputDir", dir.path().string()}}).text, "File exists (os error 17)");
}

class InstallerFixture : public ::testing::Test {
 protected:
  ScratchDir dir;
  // dir, updates and updater are declared in this order, so each is built after the member it
  // uses.
  fs::path updates = dir / "data" / "updates";
  FakeUpdater updater{updates};

  void SetUp() override {
    fs::create_directories(updates);
    fs::create_directories(dir / "data" / "updates2");
    fs::create_directories(dir / "downloads");
    // The candidates have the right name, wrong-case extension, lowercase prefix, wrong prefix, a
    // subfolder, a sibling folder whose name starts with "updates", and a folder outside.
    for (const fs::path& file :
         {updates / "Fennow-update-1.0.AppImage", updates / "Fennow-update-1.0.APPIMAGE",
          updates / "fennow-update-1.0.AppImage", updates / "x.AppImage", updates / "sub" / "Fennow-update-2.AppImage",
          dir / "data" / "updates2" / "Fennow-update-1.0.AppImage", dir / "downloads" / "Fennow-update-1.0.AppImage"}) {
      testing::write_file(file, "#!/bin/sh\n");
    }
    fs::create_symlink(dir / "downloads" / "Fennow-update-1.0.AppImage", updates / "Fennow-update-link.AppImage");
    fs::create_symlink(updates / "Fennow-update-1.0.AppImage", updates / "Fennow-update-alias.AppImage");
    fs::create_directories(updates / "Fennow-update-folder.AppImage");
    // ASSERT here stops the setup, so no test runs without the fifo.
    ASSERT_EQ(::mkfifo((updates / "Fennow-update-fifo.AppImage").c_str(), 0600), 0);
  }
};

TEST_F(InstallerFixture, AcceptsOnlyRuleNamedFilesInsideTheUpdatesFolder) {
  const std::string real = fs::canonical(updates).string();
  struct Case {
    fs::path path;
    std::string answer;  // the canonical path accepted, or the failure text
  };
  // Accepted paths come back canonical, whether reached through ".." or a subfolder. A name must
  // match the case of its prefix and extension, and must be a regular file reached without a link,
  // even a link pointing inside. It must also lie under the updates folder itself: the sibling
  // updates2 is refused although its path starts with the same text. A well-named file that is
  // absent gets its own message.
  const std::vector<Case> cases = {
      {updates / "Fennow-update-1.0.AppImage", real + "/Fennow-update-1.0.AppImage"},
      {updates / ".." / "updates" / "Fennow-update-1.0.AppImage", real + "/Fennow-update-1.0.AppImage"},
      {updates / "sub" / "Fennow-update-2.AppImage", real + "/sub/Fennow-update-2.AppImage"},
      {updates / "Fennow-update-1.0.APPIMAGE", "Invalid update installer path"},
      {updates / "fennow-update-1.0.AppImage", "Invalid update installer path"},
      {updates / "x.AppImage", "Invalid update installer path"},
      {updates / "Fennow-update-link.AppImage", "Invalid update installer path"},   // leads outside
      {updates / "Fennow-update-alias.AppImage", "Invalid update installer path"},  // a link, even inside
      {updates / "Fennow-update-folder.AppImage", "Invalid update installer path"},
      {updates / "Fennow-update-fifo.AppImage", "Invalid update installer path"},
      {dir / "data" / "updates2" / "Fennow-update-1.0.AppImage", "Invalid update installer path"},
      {dir / "downloads" / "Fennow-update-1.0.AppImage", "Invalid update installer path"},
      {updates, "Invalid update installer path"},
      {updates / "Fennow-update-9.AppImage", "Downloaded installer no longer exists"},
  };
  for (const Case& c : cases) {
    auto checked = checked_installer(c.path.string(), updater);
    EXPECT_EQ(checked ? checked->string() : checked.error().message, c.answer) << c.path;
  }
}

TEST_F(InstallerFixture, RefusesAnInstallerOfAnotherUser) {
  // Without root, chown to another owner fails, so the test is skipped rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const fs::path foreign = updates / "Fennow-update-4.AppImage";
  testing::write_file(foreign, "#!/bin/sh\n");
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  auto checked = checked_installer(foreign.string(), updater);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "Invalid update installer path");
}

TEST_F(InstallerFixture, ReportsAMissingUpdatesFolderAndAnUnknownDataFolder) {
  fs::remove_all(updates);
  // With the updates folder gone, the system's "No such file" text comes back instead of the
  // invalid-path message, so the folder is resolved before the candidate is judged.
  auto checked = checked_installer((dir / "downloads" / "Fennow-update-1.0.AppImage").string(), updater);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "No such file or directory (os error 2)");
  // A default FakeUpdater has no data folder to give, and the check answers "unknown path".
  FakeUpdater unknown;
  auto no_data = checked_installer((dir / "downloads" / "Fennow-update-1.0.AppImage").string(), unknown);
  ASSERT_FALSE(no_data);
  EXPECT_EQ(no_data.error().message, "unknown path");
}

TEST_F(InstallerFixture, StartsTheInstallerThenAsksToExit) {
  // A real start through posix_spawn: a program that leaves a mark, and one without the execute bit.
  const fs::path mark = dir / "started";
  testing::write_file(updates / "Fennow-update-3.AppImage", "#!/bin/sh\necho ran > '" + mark.string() + "'\n");
  ::chmod((updates / "Fennow-update-3.AppImage").c_str(), 0700);
  class RealStart : public FakeDesktop {
   public:
    // Only start_program is real. The rest, including the recorded calls and the queue that exit
    // requests go to, stays the fake's.
    Status start_program(const fs::path& path) override { return PlainDesktop().start_program(path); }
  } real;
  testing::QueueProbe probe;
  // Exit requests land in the probe's queue, in order with the replies.
  real.queue = probe.queue;
  batch::Runtime runtime;
  CommandServices services{runtime, real, updater, {}, {}};
  CommandPool pool;
  Dispatcher dispatcher(services, pool);

  // The fixture wrote this file with no chmod, so starting it is refused with the Permission
  // denied text. install_update runs inline, so the reply is already queued when dispatch returns.
  dispatcher.dispatch("install_update", {{"path", (updates / "Fennow-update-1.0.AppImage").string()}}, probe.reply(1));
  auto first = probe.envelopes();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], R"x({"ok":false,"error":"Could not launch update installer: Permission denied (os error 13)"})x");

  dispatcher.dispatch("install_update", {{"path", (updates / "Fennow-update-3.AppImage").string()}}, probe.reply(2));
  auto& taken = probe.drain();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(std::get<ReplyDelivery>(taken[0]).envelope, R"({"ok":true,"value":null})");
  EXPECT_EQ(std::get<ExitDelivery>(taken[1]).code, 0);  // the exit follows the answer
  // The started program runs on its own, so its mark is waited for, polling every 10 ms for up to
  // 2 s.
  for (int i = 0; i < 200 && !fs::exists(mark); ++i) usleep(10000);
  EXPECT_TRUE(fs::exists(mark));
}

}  // namespace
}  // namespace fennow::shell
