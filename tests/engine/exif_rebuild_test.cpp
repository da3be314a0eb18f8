/*
 * Tests rebuild_exif, which parses a TIFF-structured EXIF block and writes a new one under a
 * metadata policy. Source blocks are assembled from TestBlock descriptions with build_block, and
 * each result is read back by view_of. view_of also checks the layout rules: header with IFD0 at
 * 8, no IFD1, sub-IFDs reached through single LONG pointers and laid out as IFD0, Exif, GPS,
 * Interop, strictly ascending tags and even offsets. The tests cover which fields survive each
 * policy, when sub-IFDs are written, duplicate tags, the faults and unknown types that make the
 * result empty, the size limit and where maker notes end up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "exif/exif.hpp"
#include "exif_test_blocks.hpp"

using namespace fennow::engine;
using namespace fennow::engine::test;

namespace {

using Tags = std::vector<std::uint16_t>;

// A camera-like block: orientation 6, size tags, a maker note of odd length, GPS, Interoperability and a
// thumbnail IFD with its JPEG pointers.
TestBlock camera_block(Order order) {
  const FieldMaker make(order);
  TestBlock block;
  block.order = order;
  // 256 and 257, and 40962 and 40963 in Exif, are the size tags, and 273 and 279 point at image
  // data. The rebuild drops all of them. The sub-IFD pointers are not listed here; build_block
  // writes them from the sub-IFDs set below.
  block.ifd0.fields = {make.long1(256, 4000),
                       make.long1(257, 3000),
                       make.ascii(271, "Maker"),
                       make.ascii(272, "Model X"),
                       make.short1(274, 6),
                       make.rational(282, 72, 1),
                       make.ascii(306, "2024:05:06 07:08:09"),
                       make.long1(273, 1234),
                       make.long1(279, 10)};
  block.exif = TestIfd{{make.rational(33434, 1, 250), make.ascii(36867, "2024:05:06 07:08:09"),
                        make.undefined(37500, {1, 2, 3, 4, 5}), make.long1(40962, 4000), make.short1(40963, 3000)}};
  block.gps = TestIfd{{make.undefined(0, {2, 3, 0, 0}), make.ascii(1, "N"), make.rational(2, 52, 1)}};
  block.gps->fields[0].type = 1;  // GPSVersionID is BYTE
  block.interop = TestIfd{{make.ascii(1, "R98"), make.undefined(2, {'0', '1', '0', '0'})}};
  block.ifd1 = TestIfd{{make.short1(259, 6), make.long1(513, 5000), make.long1(514, 100)}};
  return block;
}

// Holds the four IFDs read back, flags for the sub-IFDs that were linked, and the offsets of IFD0
// and each linked sub-IFD in the order they were followed.
struct RebuiltView {
  ReadIfd ifd0, exif, gps, interop;
  bool has_exif = false, has_gps = false, has_interop = false;
  std::vector<std::uint32_t> ifd_offsets;
};

// Reads the rebuilt block back with the test reader, checking the layout rules on the way.
RebuiltView view_of(const std::vector<std::uint8_t>& block) {
  RebuiltView view;
  // Magic 42 at offset 2 and IFD0 at offset 8 are the only header a rebuilt block may have.
  EXPECT_EQ(read_number(block, 2, 2), 42U);
  EXPECT_EQ(read_number(block, 4, 4), 8U);
  view.ifd0 = read_ifd(block, 8);
  view.ifd_offsets.push_back(8);
  EXPECT_EQ(view.ifd0.next, 0U) << "no IFD1 after the rebuild";
  // A pointer entry must be one LONG whose raw field is the sub-IFD's offset. An absent pointer
  // leaves out and present as they were.
  const auto follow = [&](const ReadIfd& parent, std::uint16_t pointer, ReadIfd& out, bool& present) {
    if (const auto* entry = parent.find(pointer)) {
      EXPECT_EQ(entry->type, 4);
      EXPECT_EQ(entry->count, 1U);
      out = read_ifd(block, entry->raw);
      present = true;
      view.ifd_offsets.push_back(entry->raw);
    }
  };
  follow(view.ifd0, 34665, view.exif, view.has_exif);
  follow(view.ifd0, 34853, view.gps, view.has_gps);
  // Interop is reached from the Exif IFD, not from IFD0.
  follow(view.exif, 40965, view.interop, view.has_interop);
  // Offsets are pushed in the order IFD0, Exif, GPS, Interop, so a sorted list means the rebuild
  // lays them out in that order. IFDs that are not linked are simply missing from the list.
  EXPECT_TRUE(std::is_sorted(view.ifd_offsets.begin(), view.ifd_offsets.end())) << "IFD0, Exif, GPS, Interop order";
  for (const auto* ifd : {&view.ifd0, &view.exif, &view.gps, &view.interop}) {
    const auto tags = ifd->tags();
    // greater_equal finds any neighbouring pair that does not strictly rise, so finding none means
    // the tags are sorted and free of duplicates.
    EXPECT_TRUE(std::adjacent_find(tags.begin(), tags.end(), std::greater_equal<>()) == tags.end()) << "sorted, unique";
    for (const auto& entry : ifd->entries) {
      // Values longer than 4 bytes are stored out of line, and their offset in raw must be even.
      if (entry.value.size() > 4) {
        EXPECT_EQ(entry.raw % 2, 0U) << "value of tag " << entry.tag << " at an odd offset";
      }
    }
  }
  for (const auto offset : view.ifd_offsets) EXPECT_EQ(offset % 2, 0U);
  return view;
}

// Returns a source field's bytes, or an empty vector when the tag is absent.
std::vector<std::uint8_t> value_of(const TestIfd& ifd, std::uint16_t tag) {
  for (const auto& field : ifd.fields) {
    if (field.tag == tag) return field.data;
  }
  return {};
}

}  // namespace

TEST(ExifRebuild, KeepAllResetsOrientationDropsSizeTagsAndThumbnailInTheSourceByteOrder) {
  for (const Order order : {Order::Little, Order::Big}) {
    SCOPED_TRACE(order == Order::Little ? "II" : "MM");
    const TestBlock source = camera_block(order);
    const auto rebuilt = rebuild_exif(MetadataPolicy::KeepAll, build_block(source));
    ASSERT_TRUE(rebuilt.has_value());
    // The rebuilt header starts with II or MM, matching the source order.
    EXPECT_EQ((*rebuilt)[0], order == Order::Little ? 'I' : 'M');
    EXPECT_EQ((*rebuilt)[1], (*rebuilt)[0]);
    const auto view = view_of(*rebuilt);
    ASSERT_TRUE(view.has_exif && view.has_gps && view.has_interop);
    // In IFD0, 256, 257, 273 and 279 are gone and the Exif and GPS pointers are present. In Exif,
    // 40962 and 40963 give way to the Interop pointer 40965.
    EXPECT_EQ(view.ifd0.tags(), (Tags{271, 272, 274, 282, 306, 34665, 34853}));
    EXPECT_EQ(view.exif.tags(), (Tags{33434, 36867, 37500, 40965}));
    EXPECT_EQ(view.gps.tags(), (Tags{0, 1, 2}));
    EXPECT_EQ(view.interop.tags(), (Tags{1, 2}));

    // Orientation is written as one SHORT of value 1 in the source byte order; the source held 6.
    const auto& orientation = view.ifd0.at(274);
    EXPECT_EQ(orientation.type, 3);
    EXPECT_EQ(orientation.count, 1U);
    EXPECT_EQ(orientation.value, FieldMaker(order).short1(274, 1).data);
    // Kept fields keep their type, count and bytes.
    for (const auto tag : Tags{271, 272, 282, 306}) EXPECT_EQ(view.ifd0.at(tag).value, value_of(source.ifd0, tag));
    for (const auto tag : Tags{33434, 36867, 37500}) EXPECT_EQ(view.exif.at(tag).value, value_of(*source.exif, tag));
    for (const auto tag : Tags{0, 1, 2}) EXPECT_EQ(view.gps.at(tag).value, value_of(*source.gps, tag));
    // GPS tag 0 keeps the BYTE type set in camera_block.
    EXPECT_EQ(view.gps.at(0).type, 1);
    EXPECT_EQ(view.interop.at(1).value, value_of(*source.interop, 1));

    // The rebuilt block is a fixed point, and the "Exif" prefix makes no difference.
    EXPECT_EQ(rebuild_exif(MetadataPolicy::KeepAll, *rebuilt), rebuilt);
    EXPECT_EQ(rebuild_exif(MetadataPolicy::KeepAll, with_exif_prefix(build_block(source))), rebuilt);
  }
}

TEST(ExifRebuild, StripGpsDropsTheGpsIfdOnlyAndStripAllDropsEverything) {
  const auto block = build_block(camera_block(Order::Big));
  const auto kept = rebuild_exif(MetadataPolicy::KeepAll, block);
  // StripGps removes only the GPS pointer and IFD. Exif, Interop and the maker note bytes must
  // match KeepAll.
  const auto stripped = rebuild_exif(MetadataPolicy::StripGps, block);
  ASSERT_TRUE(kept && stripped);
  const auto all = view_of(*kept);
  const auto gps_free = view_of(*stripped);
  EXPECT_FALSE(gps_free.has_gps);
  EXPECT_EQ(gps_free.ifd0.tags(), (Tags{271, 272, 274, 282, 306, 34665}));
  EXPECT_EQ(gps_free.exif.tags(), all.exif.tags());
  EXPECT_EQ(gps_free.interop.tags(), all.interop.tags());
  EXPECT_EQ(gps_free.exif.at(37500).value, all.exif.at(37500).value);

  // StripAll keeps nothing, so no block comes back.
  EXPECT_EQ(rebuild_exif(MetadataPolicy::StripAll, block), std::nullopt);
}

TEST(ExifRebuild, SubIfdsAreWrittenOnlyWhenTheyHaveFields) {
  const FieldMaker make(Order::Little);
  // Exif holds only size tags but must carry the Interoperability pointer.
  TestBlock carrier{Order::Little,
                    {{make.short1(274, 3)}},
                    TestIfd{{make.long1(40962, 9), make.long1(40963, 9)}},
                    {},
                    TestIfd{{make.ascii(1, "R98")}},
                    {}};
  // Exif's only fields are size tags, which are dropped. Exif is still written, holding just the
  // Interop pointer, because Interop has a field.
  auto view = view_of(*rebuild_exif(MetadataPolicy::KeepAll, build_block(carrier)));
  EXPECT_EQ(view.ifd0.tags(), (Tags{274, 34665}));
  EXPECT_EQ(view.exif.tags(), (Tags{40965}));
  EXPECT_EQ(view.interop.tags(), (Tags{1}));

  // Nothing left in Exif and no Interoperability, an empty GPS IFD: IFD0 alone.
  TestBlock bare{
      Order::Little, {{make.short1(274, 3), make.long1(256, 9)}}, TestIfd{{make.long1(40962, 9)}}, TestIfd{}, {}, {}};
  const auto rebuilt = rebuild_exif(MetadataPolicy::KeepAll, build_block(bare));
  ASSERT_TRUE(rebuilt);
  view = view_of(*rebuilt);
  EXPECT_EQ(view.ifd0.tags(), (Tags{274}));
  // The size is 8 header bytes, 2 for the count, one 12-byte entry and 4 for the zero next link,
  // 26 bytes in all.
  EXPECT_EQ(rebuilt->size(), 8U + 2 + 12 + 4);
}

TEST(ExifRebuild, DuplicateTagsKeepTheFirst) {
  const FieldMaker make(Order::Little);
  TestBlock block{Order::Little,
                  {{make.ascii(271, "First"), make.ascii(271, "Second"), make.short1(274, 6)}},
                  TestIfd{{make.ascii(36867, "2020:01:01 00:00:00")}},
                  {},
                  {},
                  {}};
  const auto view = view_of(*rebuild_exif(MetadataPolicy::KeepAll, build_block(block)));
  // The second 271 is not written. The Exif pointer stays because Exif has a field.
  EXPECT_EQ(view.ifd0.tags(), (Tags{271, 274, 34665}));
  EXPECT_EQ(view.ifd0.at(271).value, make.ascii(271, "First").data);
  EXPECT_EQ(view.exif.tags(), (Tags{36867}));
}

TEST(ExifRebuild, StructuralFaultsGiveNothing) {
  const auto good = build_block(camera_block(Order::Little));
  ASSERT_TRUE(rebuild_exif(MetadataPolicy::KeepAll, good));
  const FieldMaker make(Order::Little);
  // Copies good and overwrites bytes at an offset, so each case changes one thing.
  const auto patched = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    auto copy = good;
    std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
    return copy;
  };
  const auto with_ifd0 = [&](std::vector<TestField> extra) {
    TestBlock block = camera_block(Order::Little);
    block.ifd0.fields.insert(block.ifd0.fields.end(), extra.begin(), extra.end());
    return build_block(block);
  };
  // Gives the offset of an IFD0 entry: after the 8-byte header and the 2-byte count, 12 bytes per
  // entry.
  const auto ifd0_entry = [&](std::size_t index) { return 8 + 2 + 12 * index; };
  TestBlock bad_gps_pointer{Order::Little, {{make.short1(274, 6)}}, {}, TestIfd{{make.ascii(1, "N")}}, {}, {}};
  auto gps_pointer_block = build_block(bad_gps_pointer);
  // Offset 8 + 2 + 12 is the second IFD0 entry, after orientation. Its type field is 2 bytes in,
  // and 3 is SHORT.
  gps_pointer_block[8 + 2 + 12 + 2] = 3;  // the GPS pointer typed SHORT

  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
  };
  // Each case must make the whole rebuild give nothing. They include offsets at or just short of
  // the end, a count whose byte size overflows 32 bits and an IFD-typed field that is not a
  // pointer tag.
  const Case cases[] = {
      {"empty", {}},
      {"header only", {good.begin(), good.begin() + 8}},
      {"bad byte order", patched(0, {'I', 'M'})},
      {"bad magic", patched(2, {43, 0})},
      {"IFD0 past the end", patched(4, {0xF0, 0xFF, 0xFF, 0xFF})},
      {"IFD0 at the last byte", patched(4, {static_cast<std::uint8_t>(good.size() - 1),
                                            static_cast<std::uint8_t>((good.size() - 1) >> 8), 0, 0})},
      {"entry table cut", {good.begin(), good.begin() + 8 + 2 + 12 * 5}},
      {"value offset past the end", patched(ifd0_entry(2) + 8, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"value one byte short", patched(ifd0_entry(2) + 8, {static_cast<std::uint8_t>(good.size() - 5),
                                                           static_cast<std::uint8_t>((good.size() - 5) >> 8), 0, 0})},
      {"count overflowing 32 bits", patched(ifd0_entry(2) + 4, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"GPS pointer typed SHORT", gps_pointer_block},
      {"unknown type in IFD0", with_ifd0({TestField{700, 99, 1, {1, 2, 3, 4}}})},
      {"IFD type outside a pointer", with_ifd0({TestField{330, 13, 1, {8, 0, 0, 0}}})},
  };
  for (const auto& c : cases) EXPECT_EQ(rebuild_exif(MetadataPolicy::KeepAll, c.block), std::nullopt) << c.name;

  // Faults in what the sub-IFD links lead to; the first of two pointer tags is the one followed.
  for (const auto pointer : Tags{34665, 34853}) {
    TestBlock block = camera_block(Order::Little);
    for (auto& field : block.ifd0.fields) {
      // The size tag becomes a pointer to 3 bytes before good's end, which leaves no room for an
      // IFD. The real pointer is also present, so the result is nothing only if this first one is
      // followed.
      if (field.tag == 256) field = make.long1(pointer, static_cast<std::uint32_t>(good.size() - 3));
    }
    EXPECT_EQ(rebuild_exif(MetadataPolicy::KeepAll, build_block(block)), std::nullopt) << pointer;
  }
  TestBlock interop_past_end = camera_block(Order::Little);
  interop_past_end.interop.reset();
  // The Interop pointer 0x10000 lies far past the end of a block this small.
  interop_past_end.exif->fields.push_back(make.long1(40965, 0x10000));
  EXPECT_EQ(rebuild_exif(MetadataPolicy::KeepAll, build_block(interop_past_end)), std::nullopt);
  // IFD1 is parsed strictly too, though nothing of it is kept.
  const std::size_t next_ifd_at = 8 + 2 + 12 * read_ifd(good, 8).entries.size();
  EXPECT_EQ(rebuild_exif(MetadataPolicy::KeepAll, patched(next_ifd_at, {0xFE, 0xFF, 0, 0})), std::nullopt);
}

TEST(ExifRebuild, UnknownTypesFailOnlyWhereTheyWouldBeWritten) {
  const TestField unknown{41000, 99, 1, {1, 2, 3, 4}};
  struct Case {
    const char* where;
    MetadataPolicy policy;
    bool kept;
  };
  // kept says whether a type-99 field still leaves a result. It fails in Exif, Interop and kept
  // GPS, but not in stripped GPS, in IFD1 or in a dropped tag of IFD0.
  const Case cases[] = {
      {"exif", MetadataPolicy::KeepAll, false}, {"interop", MetadataPolicy::KeepAll, false},
      {"gps", MetadataPolicy::KeepAll, false},  {"gps", MetadataPolicy::StripGps, true},
      {"ifd1", MetadataPolicy::KeepAll, true},  {"derived", MetadataPolicy::KeepAll, true},
  };
  for (const auto& c : cases) {
    TestBlock block = camera_block(Order::Little);
    const std::string where = c.where;
    if (where == "exif") block.exif->fields.push_back(unknown);
    if (where == "interop") block.interop->fields.push_back(unknown);
    if (where == "gps") block.gps->fields.push_back(unknown);
    if (where == "ifd1") block.ifd1->fields.push_back(unknown);
    // The rebuild drops 273, so this field's type is never checked.
    if (where == "derived") block.ifd0.fields.push_back(TestField{273, 99, 1, {1, 2, 3, 4}});
    EXPECT_EQ(rebuild_exif(c.policy, build_block(block)).has_value(), c.kept) << where;
  }
}

TEST(ExifRebuild, SizeLimitIsOneApp1Segment) {
  // IFD0 with Orientation and one UNDEFINED field of n bytes: 8 + 2 + 2 × 12 + 4 + n bytes.
  const FieldMaker make(Order::Big);
  const auto rebuilt_size = [&](std::size_t payload) -> std::optional<std::size_t> {
    TestBlock block{Order::Big, {{make.short1(274, 1), make.undefined(50000, std::vector<std::uint8_t>(payload, 7))}},
                    {},         {},
                    {},         {}};
    const auto rebuilt = rebuild_exif(MetadataPolicy::KeepAll, build_block(block));
    if (!rebuilt) return std::nullopt;
    return rebuilt->size();
  };
  // 38 bytes of structure plus 65489 of payload is exactly 65527, the most one APP1 segment
  // carries after its length and the "Exif" prefix. One byte more gives nothing.
  EXPECT_EQ(rebuilt_size(65527 - 38), 65527U);
  EXPECT_EQ(rebuilt_size(65528 - 38), std::nullopt);
}

TEST(ExifRebuild, MakerNotesStayWhereTheirOffsetsPointOrMoveWithThem) {
  for (const auto& c : maker_note_cases()) {
    const BuiltMakerNote built = build_with_maker_note(c.source);
    for (const auto policy : {MetadataPolicy::KeepAll, MetadataPolicy::StripGps}) {
      SCOPED_TRACE(c.name + (policy == MetadataPolicy::KeepAll ? " keepAll" : " stripGps"));
      const auto rebuilt = rebuild_exif(policy, built.block);
      ASSERT_TRUE(rebuilt.has_value());
      const auto view = view_of(*rebuilt);
      const auto& note = view.exif.at(37500);
      // A note that stays keeps both its offset and its bytes.
      if (c.stays_in_place) {
        EXPECT_EQ(note.raw, built.offset);
        EXPECT_EQ(note.value, built.note);
      } else {
        EXPECT_NE(note.raw, built.offset);
        // Moved, the note reads as if the camera had written it at its new place.
        const std::int64_t base = c.source.own_header ? -*c.source.own_header : std::int64_t{note.raw};
        EXPECT_EQ(note.value,
                  build_maker_note(c.source.note_order, c.source.signature, c.source.fields, base, c.source.footer));
      }
      // Size tags are gone and orientation is reset here too, and the output is a fixed point
      // under the same policy.
      EXPECT_EQ(view.ifd0.find(256), nullptr);
      EXPECT_EQ(view.exif.find(40962), nullptr);
      EXPECT_EQ(view.ifd0.at(274).value, FieldMaker(c.source.order).short1(274, 1).data);
      EXPECT_EQ(rebuild_exif(policy, *rebuilt), rebuilt) << "a fixed point";
    }
  }
}

TEST(ExifRebuild, MovedMakerNotesThatDoNotReadAsTheirLayoutKeepTheirBytes) {
  // A bare IFD under a Make whose notes count from the header, but with offsets that do not point into
  // the note: not the layout it seemed, so it moves untouched.
  auto source = maker_note_cases()[1].source;
  ASSERT_FALSE(source.own_header);
  source.own_header = 0;
  const BuiltMakerNote built = build_with_maker_note(source);
  const auto rebuilt = rebuild_exif(MetadataPolicy::KeepAll, built.block);
  ASSERT_TRUE(rebuilt.has_value());
  const auto view = view_of(*rebuilt);
  const auto& note = view.exif.at(37500);
  // The note moves, yet its bytes match the source note exactly, so none of its offsets are
  // rewritten.
  EXPECT_NE(note.raw, built.offset);
  EXPECT_EQ(note.value, built.note);
}
