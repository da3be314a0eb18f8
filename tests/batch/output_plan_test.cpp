/*
 * Tests how an output path is planned for each input. plan_output_path builds a name in the output
 * folder from the input's stem, the suffix and the target extension, then applies the conflict
 * policy against files on disk and against keys already reserved for the batch, returning Write,
 * Skip or Failure. The reserved set starts with every input's key, so no input can become an
 * output, and each Write adds its own key so later items pick another name. output_path_key folds
 * different spellings, links and letter case of one location into one key, and format_output_name
 * places any number after the suffix.
 */
#include "output_plan.hpp"

#include <gtest/gtest.h>

#include "batch_test_support.hpp"
#include "platform/text.hpp"

namespace fennow::batch {
namespace {

using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

// Every plan and key in these tests runs against the real file system in a scratch folder.
const platform::FileOps& files() { return platform::system_file_ops(); }

// Fields in order: folder, suffix, policy, whether the input's folders below its root are kept,
// and a last flag left false in these tests.
OutputSettings settings(const fs::path& dir, ConflictPolicy conflict, std::string suffix = "", bool structure = false) {
  return OutputSettings{dir.string(), std::move(suffix), conflict, structure, false};
}

// The set as the batch starts it: every input reserved.
ReservedOutputs reserving(const std::vector<fs::path>& inputs) {
  ReservedOutputs reserved;
  for (const auto& input : inputs) reserved.keys.insert(output_path_key(input, files()));
  return reserved;
}

// Turns a plan into one comparable line; a Failure takes its text from the error the plan carries.
std::string describe(const OutputPlan& plan) {
  switch (plan.kind) {
    case OutputPlan::Kind::Write: return "write " + plan.path.string();
    case OutputPlan::Kind::Skip: return "skip " + plan.path.string();
    case OutputPlan::Kind::Failure: return "fail " + plan.failure->one_string();
  }
  // Reached only if kind holds a value outside the three named cases.
  return "";
}

TEST(OutputPlan, PoliciesAndNumbering) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;  // in the output folder
    ConflictPolicy conflict;
    std::string expected;  // relative to the output folder, or "skip photo.jpg"
  };
  // Numbering starts only when the plain name is taken, so an existing photo-2.jpg on its own
  // leaves photo.jpg free.
  const Case cases[] = {
      {"empty folder, rename", {}, ConflictPolicy::Rename, "write photo.jpg"},
      {"empty folder, overwrite", {}, ConflictPolicy::Overwrite, "write photo.jpg"},
      {"empty folder, skip", {}, ConflictPolicy::Skip, "write photo.jpg"},
      {"existing, rename", {"photo.jpg"}, ConflictPolicy::Rename, "write photo-2.jpg"},
      {"existing, overwrite", {"photo.jpg"}, ConflictPolicy::Overwrite, "write photo.jpg"},
      {"existing, skip", {"photo.jpg"}, ConflictPolicy::Skip, "skip photo.jpg"},
      {"numbered exists, rename", {"photo.jpg", "photo-2.jpg"}, ConflictPolicy::Rename, "write photo-3.jpg"},
      {"only numbered exists, rename", {"photo-2.jpg"}, ConflictPolicy::Rename, "write photo.jpg"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const fs::path input = dir / "in/photo.png";
    write_file(input, "input");
    for (const auto& name : c.existing) write_file(dir / ("out/" + name), "old");
    ReservedOutputs reserved = reserving({input});
    const OutputPlan plan =
        plan_output_path(input.string(), std::nullopt, "jpg", settings(dir / "out", c.conflict), reserved, files());
    // Splits an expectation such as "write photo.jpg" at the first space and puts the test's
    // output folder before the name, giving "write <dir>/out/photo.jpg".
    const std::size_t space = c.expected.find(' ');
    const std::string expected =
        c.expected.substr(0, space + 1) + (dir / "out" / c.expected.substr(space + 1)).string();
    EXPECT_EQ(describe(plan), expected) << c.name;
    // A written name must now be in the reserved set, so the next item of the batch cannot take
    // it.
    if (plan.kind == OutputPlan::Kind::Write) {
      EXPECT_TRUE(reserved.keys.contains(output_path_key(plan.path, files()))) << c.name;
    } else {
      EXPECT_EQ(reserved.keys.size(), 1U) << c.name;  // a skip reserves nothing
    }
  }
}

TEST(OutputPlan, AnInputIsNeverAnOutputWhateverThePolicyAndLetterCase) {
  for (const ConflictPolicy conflict : {ConflictPolicy::Rename, ConflictPolicy::Overwrite, ConflictPolicy::Skip}) {
    ScratchDir dir;
    const fs::path input = dir / "photo.jpg";
    const fs::path shouted = dir / "Photo.JPG";
    write_file(input, "input");
    write_file(shouted, "input 2");
    // Both inputs sit in the output folder and are reserved, so even Overwrite must move photo.jpg
    // to a number.
    ReservedOutputs reserved = reserving({input, shouted});
    const auto settings_here = settings(dir.path(), conflict);
    // Trace: photo.jpg is the input, so the first plan gets photo-2.jpg and reserves it; Photo.jpg
    // and Photo-2.jpg fold to those same reserved keys, so the second plan gets Photo-3.jpg.
    EXPECT_EQ(describe(plan_output_path(input.string(), std::nullopt, "jpg", settings_here, reserved, files())),
              "write " + (dir / "photo-2.jpg").string());
    // "Photo.jpg" differs from the input only in case: on a case-insensitive mount it would be the input.
    EXPECT_EQ(describe(plan_output_path(shouted.string(), std::nullopt, "jpg", settings_here, reserved, files())),
              "write " + (dir / "Photo-3.jpg").string());
  }
}

TEST(OutputPlan, ALinkToAnInputIsTaken) {
  ScratchDir dir;
  const fs::path input = dir / "in/photo.jpg";
  write_file(input, "input");
  fs::create_directories(dir / "out");
  // The link at the planned name resolves to the input, so its key equals the input's reserved key
  // and Overwrite moves on to photo-2.jpg rather than writing through the link.
  fs::create_symlink(input, dir / "out/photo.jpg");
  ReservedOutputs reserved = reserving({input});
  const OutputPlan plan = plan_output_path(input.string(), std::nullopt, "jpg",
                                           settings(dir / "out", ConflictPolicy::Overwrite), reserved, files());
  EXPECT_EQ(describe(plan), "write " + (dir / "out/photo-2.jpg").string());
}

TEST(OutputPlan, ItemsOfOneBatchNeverShareATarget) {
  ScratchDir dir;
  const fs::path png = dir / "in/photo.png";
  const fs::path jpg = dir / "in/photo.jpg";
  write_file(png, "a");
  write_file(jpg, "b");
  for (const ConflictPolicy conflict : {ConflictPolicy::Rename, ConflictPolicy::Overwrite, ConflictPolicy::Skip}) {
    ReservedOutputs reserved = reserving({png, jpg});
    // A fresh set and a separate folder for each policy, named by its enum value, so plans from
    // one round cannot affect the next.
    const auto out = settings(dir / ("out" + std::to_string(static_cast<int>(conflict))), conflict);
    const auto first = plan_output_path(png.string(), std::nullopt, "jpg", out, reserved, files());
    // photo.png and photo.jpg share a stem, so the second finds photo.jpg reserved by the first
    // and takes photo-2.jpg; with nothing on disk this holds even under Skip.
    const auto second = plan_output_path(jpg.string(), std::nullopt, "jpg", out, reserved, files());
    EXPECT_EQ(first.path.filename(), "photo.jpg");
    EXPECT_EQ(second.path.filename(), "photo-2.jpg");
  }

  // Overwrite replaces the existing file once; the next item passes over an existing numbered name.
  write_file(dir / "over/photo.jpg", "old");
  // Trace: the png item takes the existing photo.jpg under Overwrite and reserves it; the jpg item
  // then finds photo.jpg reserved and photo-2.jpg on disk, so it gets photo-3.jpg.
  write_file(dir / "over/photo-2.jpg", "old");
  ReservedOutputs reserved = reserving({png, jpg});
  const auto over = settings(dir / "over", ConflictPolicy::Overwrite);
  EXPECT_EQ(plan_output_path(png.string(), std::nullopt, "jpg", over, reserved, files()).path.filename(), "photo.jpg");
  EXPECT_EQ(plan_output_path(jpg.string(), std::nullopt, "jpg", over, reserved, files()).path.filename(),
            "photo-3.jpg");

  // Skip: both items that map onto the existing file are skipped, and nothing is reserved.
  write_file(dir / "skip/photo.jpg", "old");
  reserved = reserving({png, jpg});
  const auto skip = settings(dir / "skip", ConflictPolicy::Skip);
  EXPECT_EQ(plan_output_path(png.string(), std::nullopt, "jpg", skip, reserved, files()).kind, OutputPlan::Kind::Skip);
  EXPECT_EQ(plan_output_path(jpg.string(), std::nullopt, "jpg", skip, reserved, files()).kind, OutputPlan::Kind::Skip);
  // Only the two input keys remain in the set.
  EXPECT_EQ(reserved.keys.size(), 2U);
}

TEST(OutputPlan, NamesFoldersAndMendedEscapes) {
  struct Case {
    const char* name;
    std::string input;  // below the scratch folder
    std::optional<std::string> root;
    std::string suffix;
    bool structure;
    std::string expected;  // below the output folder, or a failure text
  };
  // Every failing case below expects this one text.
  const std::string invalid = invalid_name_error().one_string();
  // Surrounding whitespace is trimmed from the suffix. With folders kept, a path outside the root,
  // an empty root, or a part that climbs out of the root all leave the output flat.
  const Case cases[] = {
      {"suffix trimmed", "in/photo.png", std::nullopt, " \t_small\u3000", false, "photo_small.jpg"},
      {"hidden name keeps its dot", "in/.hidden.png", std::nullopt, "", false, ".hidden.jpg"},
      {"only the last dot ends the stem", "in/archive.tar.png", std::nullopt, "", false, "archive.tar.jpg"},
      {"name without a dot", "in/profile", std::nullopt, "", false, "profile.jpg"},
      {"structure kept below the root", "in/2024/trip/a.png", "in", "", true, "2024/trip/a.jpg"},
      {"file directly in the root", "in/b.png", "in", "", true, "b.jpg"},
      {"structure off", "in/2024/a.png", "in", "", false, "a.jpg"},
      {"input outside its root", "elsewhere/a.png", "in", "", true, "a.jpg"},
      {"empty root stays flat", "in/2024/a.png", "", "", true, "a.jpg"},
      {"a climbing part stays flat", "in/x/../../up/a.png", "in", "", true, "a.jpg"},
      {"suffix with a folder", "in/a.png", std::nullopt, "/../x", false, invalid},
      {"suffix with a NUL", "in/a.png", std::nullopt, std::string("a\0b", 3), false, invalid},
      {"no file name", "in/..", std::nullopt, "", false, invalid},
      {"stem not UTF-8", "in/\xff\xfe.png", std::nullopt, "", false, invalid},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string input = (dir / c.input).string();
    // A given root is made absolute under the scratch folder, except an empty root, which is
    // passed empty to show that it keeps the output flat.
    const std::optional<std::string> root =
        c.root ? std::optional((c.root->empty() ? "" : (dir / *c.root).string())) : std::nullopt;
    ReservedOutputs reserved;
    const OutputPlan plan = plan_output_path(
        input, root, "jpg", settings(dir / "out", ConflictPolicy::Rename, c.suffix, c.structure), reserved, files());
    if (c.expected == invalid) {
      EXPECT_EQ(describe(plan), "fail " + invalid) << c.name;
    } else {
      EXPECT_EQ(describe(plan), "write " + (dir / "out" / c.expected).string()) << c.name;
    }
  }
}

TEST(OutputPlan, NumberComesAfterTheSuffix) {
  // Number 1 means no number at all; any higher number is appended after the suffix with a hyphen.
  EXPECT_EQ(format_output_name("/out", "photo", "_small", "jpg", 1), fs::path("/out/photo_small.jpg"));
  EXPECT_EQ(format_output_name("/out", "photo", "_small", "jpg", 2), fs::path("/out/photo_small-2.jpg"));
  EXPECT_EQ(format_output_name("/out", "photo", "", "webp", 9999), fs::path("/out/photo-9999.webp"));
}

TEST(OutputPlan, RunsOutOfNumberedNames) {
  ScratchDir dir;
  const fs::path input = dir / "in/photo.png";
  write_file(input, "input");
  fs::create_directories(dir / "out");
  write_file(dir / "out/photo.jpg", "");
  // With photo.jpg and every numbered name from 2 to 9999 present, Rename finds no free name and
  // the plan fails with the names-exhausted error.
  for (int n = 2; n <= 9999; ++n) std::ofstream(dir / ("out/photo-" + std::to_string(n) + ".jpg"));
  ReservedOutputs reserved = reserving({input});
  const auto plan = plan_output_path(input.string(), std::nullopt, "jpg", settings(dir / "out", ConflictPolicy::Rename),
                                     reserved, files());
  EXPECT_EQ(describe(plan), "fail " + names_exhausted_error().one_string());
}

TEST(OutputPathKey, SpellingsOfOneLocationShareAKey) {
  ScratchDir dir;
  fs::create_directories(dir / "out");
  const std::string base = dir.path().string();
  const std::string key_base = platform::lower_unicode(base);  // the temp dir may be spelled with capitals
  // Not existing yet: the folder is resolved, the name lower-cased.
  EXPECT_EQ(output_path_key(base + "//Out/./A.JPG", files()), output_path_key(base + "/out/a.jpg", files()));
  // The key of a path not yet on disk is its cleaned form spelled in lower case.
  EXPECT_EQ(output_path_key(base + "/out/a.jpg", files()), key_base + "/out/a.jpg");
  // An existing file and a link to it.
  write_file(dir / "out/real.jpg", "x");
  fs::create_symlink(dir / "out/real.jpg", dir / "link.jpg");
  // A link and the file it points to share a key, so neither can be written through the other.
  EXPECT_EQ(output_path_key(dir / "link.jpg", files()), output_path_key(dir / "out/real.jpg", files()));
  // A missing folder: made absolute without the file system.
  EXPECT_EQ(output_path_key(base + "/missing//x/./B.png", files()), key_base + "/missing/x/b.png");
  // "\" is an ordinary character here.
  EXPECT_NE(output_path_key(base + "/out\\a.jpg", files()), output_path_key(base + "/out/a.jpg", files()));
}

}  // namespace
}  // namespace fennow::batch
