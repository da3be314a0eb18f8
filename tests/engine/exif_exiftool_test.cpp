// An independent reader checks what the rebuild and the editors write.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <unistd.h>

#include "exif/exif.hpp"
#include "exif_test_files.hpp"

using namespace fennow::engine;
using namespace fennow::engine::test;

namespace {

using Tags = std::map<std::string, std::string>;

ByteVector read_fixture(const std::string& name) {
  std::ifstream in(std::string(FENNOW_SOURCE_DIR) + "/tests/fixtures/exif/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool have_exiftool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

// Maker notes keep their bytes, so offsets inside them that count from the old header go stale; the eXIf
// chunk goes right before IEND. Both are by design; exiftool's notes on them are not faults.
bool expected_warning(const std::string& text) {
  return text.rfind("[minor] Possibly incorrect maker notes offsets", 0) == 0 ||
         text.rfind("[minor] Text/EXIF chunk(s) found after PNG IDAT", 0) == 0;
}

// "Group:Tag" → value, as exiftool prints them with -G1 -a -n -s; other warnings land under "ExifTool:Warning".
Tags exiftool_tags(const ByteVector& file, const std::string& extension) {
  static int serial = 0;
  const auto path = std::filesystem::path(testing::TempDir()) /
                    ("fennow-exif-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "." + extension);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  Tags tags;
  FILE* pipe = popen(("exiftool -G1 -a -n -s '" + path.string() + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return tags;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    const auto close = text.find(']');
    const auto colon = text.find(" : ");
    if (text.empty() || text[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
    std::string tag = text.substr(close + 1, colon - close - 1);
    tag.erase(0, tag.find_first_not_of(' '));
    tag.erase(tag.find_last_not_of(' ') + 1);
    std::string value = text.substr(colon + 3);
    value.erase(value.find_last_not_of("\r\n") + 1);
    const std::string key = text.substr(1, close - 1) + ":" + tag;
    if (key == "ExifTool:Warning" && expected_warning(value)) continue;
    tags.emplace(key, value);
  }
  pclose(pipe);
  std::filesystem::remove(path);
  return tags;
}

bool has_group(const Tags& tags, const std::string& group) {
  return std::any_of(tags.begin(), tags.end(), [&](const auto& entry) { return entry.first.rfind(group + ":", 0) == 0; });
}

}  // namespace

TEST(ExifExiftool, OutputsCarryTheRebuiltBlockInEveryContainer) {
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  struct Container {
    const char* extension;
    ByteVector file;
  };
  const Container containers[] = {
      {"jpg", make_jpeg(32, 24, 3)},
      {"png", make_png(32, 24)},
      {"webp", make_webp(32, 24, WebpKind::LossyOpaque)},
      {"webp", make_webp(32, 24, WebpKind::LossyAlpha)},
  };
  for (const std::string fixture : {"camera-ii.exif", "camera-mm.exif"}) {
    const ByteVector source = read_fixture(fixture);
    ASSERT_FALSE(source.empty()) << fixture;
    for (const auto policy : {MetadataPolicy::KeepAll, MetadataPolicy::StripGps}) {
      const auto block = rebuild_exif(policy, source);
      ASSERT_TRUE(block.has_value()) << fixture;
      for (const auto& container : containers) {
        SCOPED_TRACE(fixture + " " + container.extension + (policy == MetadataPolicy::KeepAll ? " keepAll" : " stripGps"));
        Tags tags = exiftool_tags(embed_exif(container.file, *block), container.extension);
        EXPECT_FALSE(tags.contains("ExifTool:Error")) << tags["ExifTool:Error"];
        EXPECT_FALSE(tags.contains("ExifTool:Warning")) << tags["ExifTool:Warning"];
        EXPECT_EQ(tags.at("File:ExifByteOrder"), fixture == "camera-ii.exif" ? "II" : "MM");
        EXPECT_EQ(tags.at("IFD0:Orientation"), "1");
        EXPECT_EQ(tags.at("IFD0:Make"), "Panasonic");
        EXPECT_EQ(tags.at("IFD0:Model"), "DMC-GF1");
        EXPECT_EQ(tags.at("ExifIFD:DateTimeOriginal"), "2013:06:23 16:49:15");
        EXPECT_EQ(tags.at("ExifIFD:ExposureTime"), "0.0025");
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
