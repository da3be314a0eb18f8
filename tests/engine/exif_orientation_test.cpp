#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/test_data.hpp"
#include "exif/exif.hpp"
#include "exif_test_blocks.hpp"

using namespace fennow::engine;
using namespace fennow::engine::test;

namespace {

std::vector<std::uint8_t> block_with_ifd0(Order order, std::vector<TestField> fields) {
  TestBlock block{order, {std::move(fields)}, {}, {}, {}, {}};
  return build_block(block);
}

}  // namespace

TEST(ExifOrientation, ReadsIfd0OrientationInBothByteOrdersWithOrWithoutPrefix) {
  for (const Order order : {Order::Little, Order::Big}) {
    const FieldMaker make(order);
    for (std::uint16_t value = 1; value <= 8; ++value) {
      const auto block = block_with_ifd0(order, {make.ascii(271, "Maker"), make.short1(274, value)});
      EXPECT_EQ(read_orientation(block), value);
      EXPECT_EQ(read_orientation(with_exif_prefix(block)), value);
    }
    // Other integer types are read too (some cameras write SLONG); a negative value is no value.
    auto slong = make.long1(274, 3);
    slong.type = 9;
    EXPECT_EQ(read_orientation(block_with_ifd0(order, {slong})), 3);
    EXPECT_EQ(read_orientation(block_with_ifd0(order, {make.long1(274, 5)})), 5);
    auto negative = make.short1(274, 0xFFFA);
    negative.type = 8;
    EXPECT_EQ(read_orientation(block_with_ifd0(order, {negative})), std::nullopt);
  }
}

TEST(ExifOrientation, AbsentOutOfRangeOrUnreadableMeansNothing) {
  const FieldMaker make(Order::Little);
  const std::vector<std::uint8_t> garbage{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::vector<std::uint8_t> bad_magic{'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> cases[] = {
      {},
      {'E', 'x', 'i', 'f', 0, 0},
      garbage,
      bad_magic,
      block_with_ifd0(Order::Little, {make.ascii(271, "Maker")}),
      block_with_ifd0(Order::Little, {make.short1(274, 0)}),
      block_with_ifd0(Order::Little, {make.short1(274, 9)}),
      block_with_ifd0(Order::Little, {make.ascii(274, "6")}),
      block_with_ifd0(Order::Little, {TestField{274, 3, 0, {6, 0, 0, 0}}}),
  };
  for (const auto& block : cases) EXPECT_EQ(read_orientation(block), std::nullopt);
}

TEST(ExifOrientation, IsLenientAboutFaultsThatTheStrictParseRejects) {
  const FieldMaker make(Order::Big);
  // The Exif pointer leads past the end, and the entry table is cut short after the orientation entry.
  auto block = block_with_ifd0(
      Order::Big, {make.short1(274, 6), make.long1(34665, 0xFFFFFF00), make.ascii(305, "long software name")});
  EXPECT_EQ(read_orientation(block), 6);
  EXPECT_EQ(rebuild_exif(MetadataPolicy::KeepAll, block), std::nullopt);
  block.resize(8 + 2 + 12 + 5);
  EXPECT_EQ(read_orientation(block), 6);
  // The first of two orientation entries counts.
  EXPECT_EQ(read_orientation(block_with_ifd0(Order::Big, {make.short1(274, 8), make.short1(274, 2)})), 8);
  // Orientation lives in IFD0 only; an entry past a truncated table is not guessed at.
  block.resize(8 + 2 + 6);
  EXPECT_EQ(read_orientation(block), std::nullopt);
}

TEST(ExifOrientation, ReadsARealCameraBlock) {
  // The APP1 segment of a camera JPEG that stores its pixels turned (orientation 6, typed SLONG).
  std::ifstream in(fennow::test_data::kPixbufTests / "bug725582-testrotate.jpg", std::ios::binary);
  if (!in) GTEST_SKIP() << "gdk-pixbuf test images are not installed";
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  const std::string exif_id("Exif\0\0", 6);
  const auto found = std::search(file.begin(), file.end(), exif_id.begin(), exif_id.end());
  ASSERT_NE(found, file.end());
  const std::span<const std::uint8_t> app1(&*found, static_cast<std::size_t>(file.end() - found));
  EXPECT_EQ(read_orientation(app1), 6);
  EXPECT_EQ(read_orientation(app1.subspan(6)), 6);
}
