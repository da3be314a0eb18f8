// An independent reader checks what the rebuild and the editors write.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include <unistd.h>

#include "common/test_data.hpp"
#include "engine/engine.hpp"
#include "exif/exif.hpp"
#include "exif/tiff_structure.hpp"
#include "exif_test_blocks.hpp"
#include "exif_test_files.hpp"

using namespace fennow::engine;
using namespace fennow::engine::test;

namespace {

using Tags = std::map<std::string, std::string>;

// Reads a whole file as bytes. A file that cannot be opened gives an empty vector, which the
// callers assert against.
ByteVector read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

ByteVector read_fixture(const std::string& name) {
  return read_file(std::string(FENNOW_SOURCE_DIR) + "/tests/fixtures/exif/" + name);
}

// exiftool counts as present when running it with -ver exits with status 0; the tests skip
// otherwise.
bool have_exiftool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

// The eXIf chunk goes right before IEND by design; exiftool's note on it is not a fault.
bool expected_warning(const std::string& text) {
  return text.rfind("[minor] Text/EXIF chunk(s) found after PNG IDAT", 0) == 0;
}

using TagLines = std::vector<std::pair<std::string, std::string>>;

// ("Group:Tag", value) in exiftool's order, as it prints them with -a -n -s and the given grouping and
// tag options; other warnings land under "ExifTool:Warning".
TagLines exiftool_lines(const ByteVector& file, const std::string& extension, const std::string& options) {
  // The process id and a running counter give each call its own temp file. Repeated calls and
  // parallel test processes therefore never share a path.
  static int serial = 0;
  const auto path = std::filesystem::path(testing::TempDir()) /
                    ("fennow-exif-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "." + extension);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  TagLines tags;
  // stderr is merged into the pipe. -a keeps duplicate tags, -n prints raw numbers and -s prints
  // tag names instead of descriptions.
  FILE* pipe = popen(("exiftool " + options + " -a -n -s '" + path.string() + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return tags;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    const auto close = text.find(']');
    const auto colon = text.find(" : ");
    // Only lines shaped "[Group] Tag : value" are kept; any other line is skipped.
    if (text.empty() || text[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
    std::string tag = text.substr(close + 1, colon - close - 1);
    tag.erase(0, tag.find_first_not_of(' '));
    tag.erase(tag.find_last_not_of(' ') + 1);
    std::string value = text.substr(colon + 3);
    value.erase(value.find_last_not_of("\r\n") + 1);
    // A line "[IFD0]   Make : X" becomes the key "IFD0:Make" with the value "X". The tag is
    // trimmed of padding and the value of its line end.
    const std::string key = text.substr(1, close - 1) + ":" + tag;
    // Only the expected PNG note is dropped. Any other warning stays in the list for the tests to
    // see.
    if (key == "ExifTool:Warning" && expected_warning(value)) continue;
    tags.emplace_back(key, value);
  }
  pclose(pipe);
  std::filesystem::remove(path);
  return tags;
}

// The tags exiftool reads with -G1, the first of each name.
Tags exiftool_tags(const ByteVector& file, const std::string& extension) {
  Tags tags;
  // emplace does not overwrite, so when a tag repeats, the first value printed is the one kept.
  for (auto& [key, value] : exiftool_lines(file, extension, "-G1")) tags.emplace(key, value);
  return tags;
}

// Every maker-note tag exiftool reads, and its warnings.
TagLines maker_note_tags(const ByteVector& file, const std::string& extension) {
  // Lines keep exiftool's order and duplicates, so two readings can be compared exactly.
  return exiftool_lines(file, extension, "-G0 -MakerNotes:all -Warning");
}

// Counts the lines whose key starts with the group name followed by a colon.
std::size_t count_group(const TagLines& lines, const std::string& group) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const auto& line) { return line.first.rfind(group + ":", 0) == 0; }));
}

bool has_group(const Tags& tags, const std::string& group) {
  return std::any_of(tags.begin(), tags.end(),
                     [&](const auto& entry) { return entry.first.rfind(group + ":", 0) == 0; });
}

struct Container {
  const char* extension;
  ByteVector file;
};

// One small file of each kind the encoders write (a simple and an extended WebP).
std::vector<Container> test_containers() {
  return {
      {"jpg", make_jpeg(32, 24, 3)},
      {"png", make_png(32, 24)},
      {"webp", make_webp(32, 24, WebpKind::LossyOpaque)},
      {"webp", make_webp(32, 24, WebpKind::LossyAlpha)},
  };
}

}  // namespace

TEST(ExifExiftool, OutputsCarryTheRebuiltBlockInEveryContainer) {
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  const auto containers = test_containers();
  for (const std::string fixture : {"camera-ii.exif", "camera-mm.exif"}) {
    const ByteVector source = read_fixture(fixture);
    ASSERT_FALSE(source.empty()) << fixture;
    for (const auto policy : {MetadataPolicy::KeepAll, MetadataPolicy::StripGps}) {
      const auto block = rebuild_exif(policy, source);
      ASSERT_TRUE(block.has_value()) << fixture;
      for (const auto& container : containers) {
        SCOPED_TRACE(fixture + " " + container.extension +
                     (policy == MetadataPolicy::KeepAll ? " keepAll" : " stripGps"));
        // Each rebuilt block is embedded into each container and read back by exiftool.
        Tags tags = exiftool_tags(embed_exif(container.file, *block), container.extension);
        EXPECT_FALSE(tags.contains("ExifTool:Error")) << tags["ExifTool:Error"];
        EXPECT_FALSE(tags.contains("ExifTool:Warning")) << tags["ExifTool:Warning"];
        // The rebuilt block keeps the fixture's byte order, which exiftool reports as II or MM.
        EXPECT_EQ(tags.at("File:ExifByteOrder"), fixture == "camera-ii.exif" ? "II" : "MM");
        EXPECT_EQ(tags.at("IFD0:Orientation"), "1");
        EXPECT_EQ(tags.at("IFD0:Make"), "Panasonic");
        EXPECT_EQ(tags.at("IFD0:Model"), "DMC-GF1");
        EXPECT_EQ(tags.at("ExifIFD:DateTimeOriginal"), "2013:06:23 16:49:15");
        EXPECT_EQ(tags.at("ExifIFD:ExposureTime"), "0.0025");
        // The rebuild drops the image size tags and the thumbnail IFD, so exiftool must find none
        // of them.
        EXPECT_EQ(tags.count("ExifIFD:ExifImageWidth"), 0U);
        EXPECT_EQ(tags.count("ExifIFD:ExifImageHeight"), 0U);
        EXPECT_FALSE(has_group(tags, "IFD1")) << "no thumbnail";
        if (policy == MetadataPolicy::KeepAll) {
          EXPECT_EQ(tags.at("GPS:GPSLatitude"), "48.8584");
          EXPECT_EQ(tags.at("GPS:GPSLongitudeRef"), "E");
        } else {
          EXPECT_FALSE(has_group(tags, "GPS"));
        }
        if (fixture == "camera-ii.exif") {
          EXPECT_EQ(tags.at("InteropIFD:InteropIndex"), "R98");
        }
      }
    }
  }
}

TEST(ExifExiftool, MakerNotesReadTheSameAfterTheRebuild) {
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  struct Source {
    std::string name;
    ByteVector block;
  };
  std::vector<Source> sources;
  const std::string photo = (fennow::test_data::kPixbufTests / "bug725582-testrotate.jpg").string();
  if (auto loaded = load_image(photo); loaded && loaded->exif) {
    // The loaded EXIF has its "Exif" prefix removed, so it is stored like the other sources.
    const auto block = tiff::without_exif_prefix(*loaded->exif);
    sources.push_back({"Panasonic photo", ByteVector(block.begin(), block.end())});
  } else {
    ADD_FAILURE() << photo << " gives no EXIF block (gdk-pixbuf-tests installed?)";
  }
  sources.push_back({"Panasonic photo as exiftool rewrote it", read_fixture("camera-ii.exif")});
  for (const auto& c : maker_note_cases()) sources.push_back({c.name, build_with_maker_note(c.source).block});

  const auto containers = test_containers();
  // A PNG holds any source block as it is, at its own offsets.
  const ByteVector& png = containers[1].file;
  for (const auto& source : sources) {
    const TagLines before = maker_note_tags(embed_exif(png, source.block), "png");
    if (source.name == "Panasonic photo") {
      // For the photo, the PNG baseline must match exiftool's reading of the original JPEG.
      EXPECT_EQ(before, maker_note_tags(read_file(photo), "jpg")) << "the block as the photo holds it";
    }
    // A baseline must have more than two maker-note tags and no ExifTool lines, so no warning or
    // error, before a comparison means anything. before.back() shows the last line as a hint.
    ASSERT_GT(count_group(before, "MakerNotes"), 2U) << source.name;
    ASSERT_EQ(count_group(before, "ExifTool"), 0U) << source.name << ": " << before.back().second;
    for (const auto policy : {MetadataPolicy::KeepAll, MetadataPolicy::StripGps}) {
      const auto block = rebuild_exif(policy, source.block);
      ASSERT_TRUE(block.has_value()) << source.name;
      for (const auto& container : containers) {
        SCOPED_TRACE(source.name + " " + container.extension +
                     (policy == MetadataPolicy::KeepAll ? " keepAll" : " stripGps"));
        const TagLines after = maker_note_tags(embed_exif(container.file, *block), container.extension);
        EXPECT_EQ(count_group(after, "MakerNotes"), count_group(before, "MakerNotes"));
        // Every container and policy must give exactly the baseline's lines, in order, with equal
        // values and no extra warning.
        EXPECT_EQ(after, before) << "the same tags with the same values, and no warning";
      }
    }
  }
}
