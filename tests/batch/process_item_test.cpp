/*
 * Tests process_queue_item, which takes one input from planning through the engine to a finished
 * file and returns an ItemResult. FaultyOps wraps the real file operations so single steps can
 * fail with a chosen errno or run a side effect. ProcessItemTest::run calls the item the way a
 * batch would: the input's key reserved first, one OutputSettings, and the fixture's cancel flag.
 * The tests follow the write path visible here: an exclusive .part file, written, flushed only
 * before a replacing rename, then renamed into place, with the part file removed on failure or
 * cancel. The last tests cover error-code refinement and each result's JSON.
 */
#include "process_item.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include <gtest/gtest.h>

#include "batch_test_support.hpp"
#include "platform/os_error.hpp"

namespace fennow::batch {
namespace {

using testing::fake_image;
using testing::fake_services;
using testing::read_file;
using testing::ScratchDir;
using testing::succeeding_engine;
using testing::write_file;
namespace fs = std::filesystem;

// The real file system, with single steps made to fail or to do something on the side.
class FaultyOps : public platform::FileOps {
 public:
  // A set errno makes that step return os_error of it; an unset one lets the real operation run.
  std::optional<int> write_error, sync_error, close_error, rename_error;
  // Returned as is by create_directories, so a test can choose the error's code, text and number.
  std::optional<AppError> folder_error;
  std::function<void()> during_write;
  // Runs just before either rename with the final target, so a test can create files there as
  // another program would between planning and the end.
  std::function<void(const fs::path& target)> before_rename;
  // Mutable because sync is a const override; calls are counted even when they fail.
  mutable int syncs = 0;

  [[nodiscard]] Status create_directories(const fs::path& path) const override {
    if (folder_error) return *folder_error;
    return FileOps::create_directories(path);
  }
  [[nodiscard]] Status write_all(platform::FileHandle& file, std::span<const std::uint8_t> bytes) const override {
    if (during_write) during_write();
    if (write_error) return platform::os_error(*write_error);
    return FileOps::write_all(file, bytes);
  }
  [[nodiscard]] Status close(platform::FileHandle& file) const override {
    // The real close runs first, so the handle is closed even when a failure is injected.
    Status closed = FileOps::close(file);
    if (close_error) return platform::os_error(*close_error);
    return closed;
  }
  [[nodiscard]] Status sync(platform::FileHandle& file) const override {
    ++syncs;
    if (sync_error) return platform::os_error(*sync_error);
    return FileOps::sync(file);
  }
  // Both renames share the hook and the injected error, so a test need not know which rename a
  // given policy uses.
  [[nodiscard]] Status rename_replace(const fs::path& from, const fs::path& to) const override {
    if (before_rename) before_rename(to);
    if (rename_error) return platform::os_error(*rename_error);
    return FileOps::rename_replace(from, to);
  }
  [[nodiscard]] Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) const override {
    if (before_rename) before_rename(to);
    if (rename_error) return platform::os_error(*rename_error);
    return FileOps::rename_no_replace(from, to);
  }
};

class ProcessItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = dir_ / "in/photo.png";
    // Eleven bytes of input, which is the inputBytes the results report.
    write_file(input_, "input bytes");
  }

  ItemResult run(const BatchServices& services, ConflictPolicy conflict = ConflictPolicy::Rename,
                 bool keep_time = false) {
    const OutputSettings output{(dir_ / "out").string(), "", conflict, false, keep_time};
    ReservedOutputs initial;
    // The input's key is reserved first, as a batch does, so the output can never land on the
    // input.
    initial.keys.insert(output_path_key(input_, *services.files));
    SharedReservations reserved(std::move(initial));
    return process_queue_item(QueueItem{input_.string(), std::nullopt}, ProcessOptions{}, output, reserved, cancel_,
                              services);
  }

  // Sorted names in out, empty when the folder was never made; used to show that no part file is
  // left behind.
  [[nodiscard]] std::vector<std::string> out_names() const {
    std::vector<std::string> names;
    if (!fs::exists(dir_ / "out")) return names;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir dir_;
  fs::path input_;
  CancelFlag cancel_;
};

// The system's number decides the code even where its text names none (another language, no number).
TEST_F(ProcessItemTest, AFolderFailureIsRefinedByTheNumberItCarries) {
  FaultyOps ops;
  // The text names no known error in English; only the EACCES number leads to permission_denied.
  ops.folder_error = AppError{"io_error", "Zugriff verweigert", EACCES};
  const ItemResult result = run(fake_services(succeeding_engine(), ops));
  EXPECT_EQ(result.status, ItemStatus::Error);
  EXPECT_EQ(result.errorCode, "permission_denied");
  // The message gets a prefix naming the failed step, while the system's text is kept as given.
  EXPECT_EQ(result.error, "Cannot create output folder: Zugriff verweigert");
}

TEST_F(ProcessItemTest, WritesThroughAPartFileAndReportsTheEngineValues) {
  // The fake engine writes "encoded:" plus the file name, 17 bytes for photo.png, and reports a 20
  // by 20 image.
  const ItemResult result = run(fake_services(succeeding_engine(engine::EncodeFormat::Png)));
  EXPECT_EQ(result.status, ItemStatus::Done);
  // With a Png engine format the extension follows the format, so the name is photo.png and not
  // photo.jpg.
  EXPECT_EQ(result.outputPath, (dir_ / "out/photo.png").string());
  EXPECT_EQ(read_file(dir_ / "out/photo.png"), "encoded:photo.png");
  EXPECT_EQ(out_names(), std::vector<std::string>{"photo.png"}) << "no part file is left";
  EXPECT_EQ(result.inputBytes, 11U);
  EXPECT_EQ(result.outputBytes, 17U);
  EXPECT_EQ(result.format, "png");
  // PNG output reports no quality.
  EXPECT_EQ(result.qualityUsed, std::nullopt);
  EXPECT_EQ(result.width, 20U);
  EXPECT_EQ(result.sourceHeight, 20U);
  EXPECT_EQ(result.errorCode, std::nullopt);
}

TEST_F(ProcessItemTest, ALeftoverPartFileIsLeftAlone) {
  // A .part at the planned name is neither reused nor deleted: creating it fails with EEXIST, so
  // the item fails and the leftover stays.
  write_file(dir_ / "out/photo.jpg.part", "leftover");
  const ItemResult result = run(fake_services(succeeding_engine()));
  EXPECT_EQ(result.status, ItemStatus::Error);
  EXPECT_EQ(result.errorCode, "io_error");
  EXPECT_EQ(result.error, "Cannot reserve temporary output: " + platform::os_error_text(EEXIST));
  EXPECT_EQ(read_file(dir_ / "out/photo.jpg.part"), "leftover");
  EXPECT_EQ(out_names(), std::vector<std::string>{"photo.jpg.part"});
}

TEST_F(ProcessItemTest, FailedStepsRemoveThePartFileAndKeepTheOldTarget) {
  struct Case {
    const char* name;
    std::optional<int> write_error, sync_error, close_error, rename_error;
    std::string code;
    std::string message;
  };
  const std::nullopt_t none = std::nullopt;
  // Write, sync and close failures carry the bare system text, while a rename failure adds the
  // finalize prefix; ENOSPC and EDQUOT both map to disk_full.
  const Case cases[] = {
      {"disk full while writing", ENOSPC, none, none, none, "disk_full", platform::os_error_text(ENOSPC)},
      {"flush before replacing fails", none, EIO, none, none, "io_error", platform::os_error_text(EIO)},
      {"quota reported at close", none, none, EDQUOT, none, "disk_full", platform::os_error_text(EDQUOT)},
      {"busy target", none, none, none, ETXTBSY, "file_in_use",
       "Could not finalize output: " + platform::os_error_text(ETXTBSY)},
      {"a folder in the way", none, none, none, EISDIR, "io_error",
       "Could not finalize output: " + platform::os_error_text(EISDIR)},
      {"I/O error is not access denied", EIO, none, none, none, "io_error", platform::os_error_text(EIO)},
  };
  for (const Case& c : cases) {
    // Rewritten each round so an old target is present in every case.
    write_file(dir_ / "out/photo.jpg", "old");
    FaultyOps ops;
    ops.write_error = c.write_error;
    ops.sync_error = c.sync_error;
    ops.close_error = c.close_error;
    ops.rename_error = c.rename_error;
    // Overwrite over an existing target is the only case that syncs before renaming, so every
    // injected step is reached here.
    const ItemResult result = run(fake_services(succeeding_engine(), ops), ConflictPolicy::Overwrite);
    EXPECT_EQ(result.status, ItemStatus::Error) << c.name;
    EXPECT_EQ(result.errorCode, c.code) << c.name;
    EXPECT_EQ(result.error, c.message) << c.name;
    EXPECT_EQ(result.outputPath, std::nullopt) << c.name;
    // inputBytes is still reported when the item fails after reading.
    EXPECT_EQ(result.inputBytes, 11U) << c.name;
    EXPECT_EQ(read_file(dir_ / "out/photo.jpg"), "old") << c.name;
    EXPECT_EQ(out_names(), std::vector<std::string>{"photo.jpg"}) << c.name;
  }
}

TEST_F(ProcessItemTest, AFileMadeAfterPlanningIsReplacedOnlyUnderOverwrite) {
  struct Case {
    ConflictPolicy conflict;
    int plants;  // files another program makes at the target just before the final rename
    ItemStatus status;
    std::string output;
  };
  // Trace for Rename with two plants: photo.jpg is taken before its rename, then photo-2.jpg, so
  // the output lands at photo-3.jpg and both planted files survive.
  const Case cases[] = {
      {ConflictPolicy::Rename, 1, ItemStatus::Done, "photo-2.jpg"},
      {ConflictPolicy::Rename, 2, ItemStatus::Done, "photo-3.jpg"},
      {ConflictPolicy::Skip, 1, ItemStatus::Skipped, "photo.jpg"},
      {ConflictPolicy::Overwrite, 1, ItemStatus::Done, "photo.jpg"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(json_text(c.conflict)) + " " + std::to_string(c.plants);
    fs::remove_all(dir_ / "out");
    FaultyOps ops;
    std::vector<std::string> planted;
    // Plants a file at each target a rename is about to use, up to plants times, so the next
    // attempt after that finds its name free.
    ops.before_rename = [&](const fs::path& target) {
      if (static_cast<int>(planted.size()) == c.plants) return;
      write_file(target, "planted");
      planted.push_back(target.filename().string());
    };
    const ItemResult result = run(fake_services(succeeding_engine(), ops), c.conflict);
    EXPECT_EQ(result.status, c.status) << label;
    EXPECT_EQ(result.outputPath, (dir_ / "out" / c.output).string()) << label;
    // A done item holds the engine's bytes; a skipped item reports the planted file, left
    // untouched.
    EXPECT_EQ(read_file(dir_ / "out" / c.output), c.status == ItemStatus::Done ? "encoded:photo.png" : "planted")
        << label;
    if (c.conflict != ConflictPolicy::Overwrite) {
      for (const auto& name : planted) EXPECT_EQ(read_file(dir_ / "out" / name), "planted") << label << " " << name;
    }
    std::vector<std::string> expected = planted;
    // Under Overwrite the output replaced the planted photo.jpg, so its name is already in planted
    // and is not added twice.
    if (c.status == ItemStatus::Done && c.conflict != ConflictPolicy::Overwrite) expected.push_back(c.output);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(out_names(), expected) << label << ": no part file is left";
  }
}

// A link at the output name whose target is missing counts as no file: the output replaces the link
// and never lands where it points. A link to a file is a file that exists.
TEST_F(ProcessItemTest, ALinkAtTheOutputNameIsReplacedOnlyWhenBroken) {
  enum class Link : std::uint8_t { Broken, BrokenUntilTheEnd, ToAFile };
  struct Case {
    ConflictPolicy conflict;
    Link link;
    ItemStatus status;
    std::string output;
  };
  // A broken link counts as no file, so every policy writes photo.jpg and replaces the link; once
  // the link's target exists it is a file, so Skip skips and Rename numbers.
  const Case cases[] = {
      {ConflictPolicy::Skip, Link::Broken, ItemStatus::Done, "photo.jpg"},
      {ConflictPolicy::Rename, Link::Broken, ItemStatus::Done, "photo.jpg"},
      {ConflictPolicy::Overwrite, Link::Broken, ItemStatus::Done, "photo.jpg"},
      {ConflictPolicy::Skip, Link::BrokenUntilTheEnd, ItemStatus::Skipped, "photo.jpg"},
      {ConflictPolicy::Rename, Link::BrokenUntilTheEnd, ItemStatus::Done, "photo-2.jpg"},
      {ConflictPolicy::Skip, Link::ToAFile, ItemStatus::Skipped, "photo.jpg"},
      {ConflictPolicy::Rename, Link::ToAFile, ItemStatus::Done, "photo-2.jpg"},
      {ConflictPolicy::Overwrite, Link::ToAFile, ItemStatus::Done, "photo.jpg"},
  };
  const fs::path pointee = dir_ / "away/photo.jpg";
  for (const Case& c : cases) {
    const std::string label = std::string(json_text(c.conflict)) + " " + std::to_string(static_cast<int>(c.link));
    fs::remove_all(dir_ / "out");
    fs::remove_all(dir_ / "away");
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "away");
    if (c.link == Link::ToAFile) write_file(pointee, "theirs");
    fs::create_symlink(pointee, dir_ / "out/photo.jpg");
    FaultyOps ops;
    // Another program makes the link's target between planning and the final rename.
    if (c.link == Link::BrokenUntilTheEnd) ops.before_rename = [&](const fs::path&) { write_file(pointee, "theirs"); };
    const ItemResult result = run(fake_services(succeeding_engine(), ops), c.conflict);
    EXPECT_EQ(result.status, c.status) << label;
    EXPECT_EQ(result.outputPath, (dir_ / "out" / c.output).string()) << label;
    if (c.status == ItemStatus::Done) {
      // symlink_status looks at the entry itself, so a written output must be a regular file and
      // not the link.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "out" / c.output))) << label;
      EXPECT_EQ(read_file(dir_ / "out" / c.output), "encoded:photo.png") << label;
    }
    // The link stays unless the output took its name, photo.jpg.
    const bool link_kept = c.output != "photo.jpg" || c.status == ItemStatus::Skipped;
    EXPECT_EQ(fs::is_symlink(dir_ / "out/photo.jpg"), link_kept) << label;
    if (c.link == Link::Broken) {
      EXPECT_FALSE(fs::exists(pointee)) << label << ": nothing is written where the link points";
    } else {
      EXPECT_EQ(read_file(pointee), "theirs") << label;
    }
  }
}

TEST_F(ProcessItemTest, OnlyAReplacingRenameIsFlushedFirst) {
  struct Case {
    ConflictPolicy conflict;
    bool existing;
    int syncs;
  };
  // Only Overwrite onto an existing file flushes, once; writing to a free name or to a numbered
  // name needs no sync.
  const Case cases[] = {
      {ConflictPolicy::Overwrite, true, 1},
      {ConflictPolicy::Overwrite, false, 0},
      {ConflictPolicy::Rename, true, 0},
      {ConflictPolicy::Skip, false, 0},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "out");
    if (c.existing) write_file(dir_ / "out/photo.jpg", "old");
    FaultyOps ops;
    EXPECT_EQ(run(fake_services(succeeding_engine(), ops), c.conflict).status, ItemStatus::Done);
    EXPECT_EQ(ops.syncs, c.syncs) << json_text(c.conflict) << " " << c.existing;
  }
}

TEST_F(ProcessItemTest, CancelAtEveryCheck) {
  write_file(dir_ / "out/photo.jpg", "old");
  int engine_calls = 0;
  // Wraps an engine to count its calls, so the first case can show that the engine never ran.
  const auto counting = [&](ProcessImageFn inner) {
    return
        [&engine_calls, inner](const fs::path& p, const engine::ProcessOptions& o, const engine::CancelProbe& probe) {
          ++engine_calls;
          return inner(p, o, probe);
        };
  };

  // Before the engine: the engine never runs.
  cancel_ = CancelFlag();
  cancel_.raise();
  // The flag is raised before the item starts, so it stops at the first check.
  ItemResult result = run(fake_services(counting(succeeding_engine())), ConflictPolicy::Overwrite);
  EXPECT_EQ(result.errorCode, "cancelled");
  EXPECT_EQ(result.error, "Processing cancelled");
  EXPECT_EQ(engine_calls, 0);

  // While the engine runs: its own check sees the flag through the probe.
  cancel_ = CancelFlag();
  // The fake engine raises the flag, then asks the probe, which turns the cancel into the engine's
  // own error.
  result = run(fake_services([&](const fs::path&, const engine::ProcessOptions&,
                                 const engine::CancelProbe& probe) -> Result<engine::ProcessedImage> {
    cancel_.raise();
    if (Status checked = engine::check_cancelled(probe); !checked) return std::move(checked).error();
    return fake_image(input_);
  }));
  EXPECT_EQ(result.errorCode, "cancelled");

  // After the engine finished: its bytes are dropped.
  cancel_ = CancelFlag();
  result = run(fake_services([&](const fs::path& p, const engine::ProcessOptions&,
                                 const engine::CancelProbe&) -> Result<engine::ProcessedImage> {
    cancel_.raise();
    return fake_image(p);
  }));
  EXPECT_EQ(result.errorCode, "cancelled");

  // During the write: the write completes, then the part file goes and the target stays.
  cancel_ = CancelFlag();
  FaultyOps ops;
  // Raised inside write_all: the write completes, and the flag is then seen before the rename, so
  // the target is never replaced.
  ops.during_write = [this] { cancel_.raise(); };
  result = run(fake_services(succeeding_engine(), ops), ConflictPolicy::Overwrite);
  EXPECT_EQ(result.errorCode, "cancelled");

  // After every case, the Overwrite ones included, the old target is unchanged and no part file
  // remains.
  EXPECT_EQ(read_file(dir_ / "out/photo.jpg"), "old");
  EXPECT_EQ(out_names(), std::vector<std::string>{"photo.jpg"});
}

TEST_F(ProcessItemTest, AMissingInputCreatesNothing) {
  fs::remove(input_);
  const ItemResult result = run(fake_services(
      [](const fs::path&, const engine::ProcessOptions&, const engine::CancelProbe&) -> Result<engine::ProcessedImage> {
        return platform::os_error(ENOENT);
      }));
  EXPECT_EQ(result.status, ItemStatus::Error);
  EXPECT_EQ(result.errorCode, "io_error");
  // A missing input reports zero input bytes.
  EXPECT_EQ(result.inputBytes, 0U);
  // No output folder is made when the engine fails.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(ProcessItemTest, RunningOutOfMemoryFailsOnlyThisItem) {
  const ItemResult result =
      run(fake_services([](const fs::path&, const engine::ProcessOptions&,
                           const engine::CancelProbe&) -> Result<engine::ProcessedImage> { throw std::bad_alloc(); }));
  EXPECT_EQ(result.status, ItemStatus::Error);
  EXPECT_EQ(result.errorCode, "out_of_memory");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(ProcessItemTest, KeepsTheInputsModifiedTimeToTheNanosecond) {
  // UTIME_OMIT leaves the access time alone; the modified time gets a nonzero nanosecond part, so
  // rounding to seconds or microseconds would show.
  const std::timespec times[2] = {{0, UTIME_OMIT}, {1'500'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, input_.c_str(), times, 0), 0);
  // The last argument turns on keeping the input's modified time.
  const ItemResult result = run(fake_services(succeeding_engine()), ConflictPolicy::Rename, true);
  ASSERT_EQ(result.status, ItemStatus::Done);
  struct stat out {};
  ASSERT_EQ(::stat(result.outputPath->c_str(), &out), 0);
  EXPECT_EQ(out.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(out.st_mtim.tv_nsec, 987'654'321);
}

TEST_F(ProcessItemTest, FolderAndPermissionFailures) {
  // The output folder's place is taken by a file.
  write_file(dir_ / "out", "a file");
  ItemResult result = run(fake_services(succeeding_engine()));
  EXPECT_EQ(result.errorCode, "io_error");
  EXPECT_EQ(result.error->rfind("Cannot create output folder: ", 0), 0U) << *result.error;
  fs::remove(dir_ / "out");

  // Permission bits do not stop root, so the rest could not fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  fs::create_directories(dir_ / "out");
  // Read and enter only: the folder exists, but no part file can be created in it.
  fs::permissions(dir_ / "out", fs::perms::owner_read | fs::perms::owner_exec);
  result = run(fake_services(succeeding_engine()));
  EXPECT_EQ(result.errorCode, "permission_denied");
  EXPECT_EQ(result.error, "Cannot reserve temporary output: " + platform::os_error_text(EACCES));
}

// The number the system gave decides alone, whatever the text says (another language, no number,
// or a number of its own).
TEST(RefineErrorCode, ByTheCarriedNumber) {
  struct Case {
    AppError error;
    std::string_view refined;
  };
  // Each case pairs an error with its refined code. ENOSPC wins over a text that claims permission
  // denied, and codes other than io_error and processing_error stay as they are.
  const Case cases[] = {
      {platform::os_error(EACCES), "permission_denied"},
      {platform::os_error(EPERM), "permission_denied"},
      {AppError{"processing_error", "Zugriff verweigert", EACCES}, "permission_denied"},
      {platform::os_error(ETXTBSY), "file_in_use"},
      {platform::os_error(EBUSY), "file_in_use"},
      {platform::os_error(ENOSPC), "disk_full"},
      {platform::os_error(EDQUOT), "disk_full"},
      {platform::os_error(ENOMEM), "out_of_memory"},
      {AppError{"processing_error", "Out of memory while processing the image", ENOMEM}, "out_of_memory"},
      {AppError{"io_error", "Permission denied (os error 13)", ENOSPC}, "disk_full"},
      // Numbers that name none of these, and no number at all, keep the code.
      {platform::os_error(130), "io_error"},
      {platform::os_error(EIO), "io_error"},
      {platform::os_error(53), "io_error"},
      {make_error("io_error", "Permission denied (os error 13)"), "io_error"},
      {make_error("processing_error", "Output reservation state is unavailable"), "processing_error"},
      // Only io_error and processing_error are refined.
      {AppError{"decode_failed", "out of memory in decoder", ENOMEM}, "decode_failed"},
      {platform::os_error(EACCES, ErrorCode::EncodeFailed), "encode_failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(refine_error_code(c.error), c.refined) << c.error.message;
}

TEST(ItemResultJson, EveryKeyInOrderForEachStatus) {
  ItemResult done;
  // The quotes in the path check that strings are escaped.
  done.inputPath = "/in/a \"b\".png";
  done.outputPath = "/out/a.png";
  done.status = ItemStatus::Done;
  done.inputBytes = 1000;
  done.outputBytes = 400;
  done.width = 20;
  done.height = 10;
  done.sourceWidth = 40;
  done.sourceHeight = 20;
  done.format = "png";
  done.colorConverted = true;
  done.durationMs = 7;
  // Every key appears in a fixed order, and absent values are written as null rather than left
  // out.
  EXPECT_EQ(
      item_result_json(done),
      R"({"inputPath":"/in/a \"b\".png","outputPath":"/out/a.png","status":"done","inputBytes":1000,"outputBytes":400,)"
      R"("width":20,"height":10,"sourceWidth":40,"sourceHeight":20,"format":"png","qualityUsed":null,"targetMet":null,)"
      R"("colorConverted":true,"alphaFlattened":false,"errorCode":null,"error":null,"durationMs":7})");

  done.format = "jpg";
  done.qualityUsed = 35;
  done.targetMet = false;
  // For jpg, the quality and target fields carry their values.
  EXPECT_NE(item_result_json(done).find(R"("format":"jpg","qualityUsed":35,"targetMet":false,)"), std::string::npos);

  // A path byte that is not valid text is written as the replacement sequence shown below rather
  // than copied raw.
  ItemResult skipped = make_skipped_result("/in/\xff.png", 5);
  skipped.outputPath = "/out/a.jpg";
  EXPECT_EQ(
      item_result_json(skipped),
      "{\"inputPath\":\"/in/\xEF\xBF\xBD.png\",\"outputPath\":\"/out/a.jpg\",\"status\":\"skipped\",\"inputBytes\":5,"
      "\"outputBytes\":null,\"width\":null,\"height\":null,\"sourceWidth\":null,\"sourceHeight\":null,\"format\":null,"
      "\"qualityUsed\":null,\"targetMet\":null,\"colorConverted\":false,\"alphaFlattened\":false,\"errorCode\":null,"
      "\"error\":null,\"durationMs\":0}");

  const ItemContext context{"/in/a.png", 12, std::chrono::steady_clock::now()};
  // The failure's code is refined from the error's number, so ENOSPC gives disk_full, and the
  // system's message becomes the error text.
  ItemResult failed = make_failed_result(context, platform::os_error(ENOSPC));
  failed.durationMs = 3;
  EXPECT_EQ(
      item_result_json(failed),
      R"({"inputPath":"/in/a.png","outputPath":null,"status":"error","inputBytes":12,"outputBytes":null,"width":null,)"
      R"("height":null,"sourceWidth":null,"sourceHeight":null,"format":null,"qualityUsed":null,"targetMet":null,)"
      R"("colorConverted":false,"alphaFlattened":false,"errorCode":"disk_full",)"
      R"j("error":"No space left on device (os error 28)","durationMs":3})j");
}

}  // namespace
}  // namespace fennow::batch
