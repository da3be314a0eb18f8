/*
 * Tests embed_exif, which puts an EXIF block into an encoded JPEG, PNG or WebP file, and
 * exif_embedding_overhead, which predicts how many bytes that adds. Files come from the make_*
 * helpers and are split back into segments or chunks with jpeg_layout, png_chunks and webp_chunks.
 * Each test checks where the new data lands, that an older EXIF is replaced, that everything else
 * is kept byte for byte and that the pixels still decode the same. Inputs that do not split
 * cleanly, and blocks too large to embed, must come back unchanged.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "exif/exif.hpp"
#include "exif_test_blocks.hpp"
#include "exif_test_files.hpp"

using namespace fennow::engine;
using namespace fennow::engine::test;

namespace {

using Types = std::vector<std::string>;

// Builds a little-endian block with orientation and one UNDEFINED field of 10 + extra bytes. extra
// changes the block's length, which gives odd and even sizes and tells an old block from a new
// one.
ByteVector sample_block(std::size_t extra = 0) {
  const FieldMaker make(Order::Little);
  TestBlock block{
      Order::Little, {{make.short1(274, 1), make.undefined(50000, ByteVector(10 + extra, 0x55))}}, {}, {}, {}, {}};
  return build_block(block);
}

// Wraps a block as a JPEG APP1 segment: marker, big-endian length, "Exif" and two zero bytes, then
// the block. The length counts itself but not the marker, hence size − 2. A 40-byte block gives 2
// + 2 + 6 + 40 = 50 bytes and a length of 48.
ByteVector exif_app1(const ByteVector& block) {
  ByteVector segment{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), block.begin(), block.end());
  segment[2] = static_cast<std::uint8_t>((segment.size() - 2) >> 8);
  segment[3] = static_cast<std::uint8_t>((segment.size() - 2) & 0xFF);
  return segment;
}

ByteVector tail_from(const ByteVector& file, std::size_t at) {
  return {file.begin() + static_cast<std::ptrdiff_t>(at), file.end()};
}

// Builds a PNG chunk: big-endian data length, type, data, then a CRC-32 over type and data only.
// That is why the CRC starts 4 bytes in.
ByteVector png_chunk(const std::string& type, const ByteVector& data) {
  ByteVector chunk;
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<std::uint8_t>((data.size() >> shift) & 0xFF));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  const auto crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>((crc >> shift) & 0xFF));
  return chunk;
}

}  // namespace

TEST(ExifEmbed, JpegGetsOneExifSegmentInFourthPlaceAndKeepsEverythingElse) {
  // Runs once for a three-component and once for a one-component JPEG.
  for (const int components : {3, 1}) {
    SCOPED_TRACE(components);
    const ByteVector file = make_jpeg(24, 16, components);
    const ByteVector block = sample_block();
    const ByteVector out = embed_exif(file, block);
    const auto before = jpeg_layout(file);
    const auto after = jpeg_layout(out);
    ASSERT_GE(before.markers.size(), 4U);
    // SOI is segment 0; the new APP1 is segment 4, the first three segments before it as they were.
    ASSERT_EQ(after.markers.size(), before.markers.size() + 1);
    EXPECT_EQ(after.markers[3], 0xE1);
    // Only one APP1 may exist, so no second EXIF segment appears.
    EXPECT_EQ(std::count(after.markers.begin(), after.markers.end(), 0xE1), 1);
    ByteVector expected_contents{'E', 'x', 'i', 'f', 0, 0};
    expected_contents.insert(expected_contents.end(), block.begin(), block.end());
    EXPECT_EQ(after.contents[3], expected_contents);
    auto markers = after.markers;
    markers.erase(markers.begin() + 3);
    EXPECT_EQ(markers, before.markers);
    // Everything from the scan on is compared. scan_at differs between the two files by the size
    // of the inserted segment.
    EXPECT_EQ(tail_from(out, after.scan_at), tail_from(file, before.scan_at)) << "entropy-coded data unchanged";
    // The file grows by 2 marker bytes, 2 length bytes, 6 bytes of "Exif" and zeros, and the
    // block. The overhead function must predict this exactly.
    EXPECT_EQ(out.size() - file.size(), exif_embedding_overhead(EncodeFormat::Jpeg, block));
    EXPECT_EQ(decode_jpeg(out), decode_jpeg(file));
  }
}

TEST(ExifEmbed, JpegReplacesAnOldExifSegmentAndKeepsOtherApp1) {
  const ByteVector file = make_jpeg(16, 16, 3);
  // The length field 12 counts its own two bytes and the ten text bytes.
  ByteVector xmp{0xFF, 0xE1, 0, 12, 'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.'};
  // Builds SOI, then an old EXIF APP1 with a 110-byte field, then the XMP-like APP1, then the
  // generated file after its own SOI.
  ByteVector with_old = {file[0], file[1]};
  const auto old_app1 = exif_app1(sample_block(100));
  with_old.insert(with_old.end(), old_app1.begin(), old_app1.end());
  with_old.insert(with_old.end(), xmp.begin(), xmp.end());
  with_old.insert(with_old.end(), file.begin() + 2, file.end());

  const ByteVector block = sample_block();
  const ByteVector out = embed_exif(with_old, block);
  const auto layout = jpeg_layout(out);
  EXPECT_EQ(std::count(layout.markers.begin(), layout.markers.end(), 0xE1), 2);
  // Old Exif gone: XMP, APP0, DQT, then the new Exif.
  EXPECT_EQ(layout.markers[0], 0xE1);
  // contents holds the segment payload without the marker and length, hence the skip of 4 bytes.
  EXPECT_EQ(layout.contents[0], ByteVector(xmp.begin() + 4, xmp.end()));
  EXPECT_EQ(layout.markers[3], 0xE1);
  EXPECT_EQ(layout.contents[3].size(), 6 + block.size());
  // Running embed_exif again on its own output gives identical bytes.
  EXPECT_EQ(embed_exif(out, block), out) << "embedding again changes nothing";

  // Fewer than three segments before the scan: the segment goes right before SOS.
  const ByteVector tiny{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x00, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34, 0xFF, 0xD9};
  const ByteVector tiny_out = embed_exif(tiny, block);
  EXPECT_EQ(jpeg_layout(tiny_out).markers, (ByteVector{0xDB, 0xE1, 0xDA}));
  // The last six bytes, from the SOS length through the scan data and EOI, are untouched.
  EXPECT_EQ(tail_from(tiny_out, tiny_out.size() - 6), tail_from(tiny, tiny.size() - 6));
}

TEST(ExifEmbed, PngGetsOneExifChunkBeforeIendWithItsCrc) {
  const ByteVector file = make_png(20, 10);
  const ByteVector block = sample_block(1);
  // An old eXIf before IDAT must go.
  auto chunks = png_chunks(file);
  // The first 33 bytes are the 8-byte signature plus the IHDR chunk: 4 length, 4 type, 13 data and
  // 4 CRC bytes.
  ByteVector with_old(file.begin(), file.begin() + 8 + 12 + 13);  // signature and IHDR
  const auto old_chunk = png_chunk("eXIf", sample_block(40));
  with_old.insert(with_old.end(), old_chunk.begin(), old_chunk.end());
  with_old.insert(with_old.end(), file.begin() + 8 + 12 + 13, file.end());

  // The output chunk list must be the clean file's list with eXIf just before IEND, whether or not
  // the input had an old eXIf after IHDR.
  for (const auto& input : {file, with_old}) {
    const ByteVector out = embed_exif(input, block);
    const auto out_chunks = png_chunks(out);
    auto types = types_of(chunks);
    types.insert(types.end() - 1, "eXIf");
    EXPECT_EQ(types_of(out_chunks), types);
    // The EXIF chunk is second to last, since IEND is last.
    const auto& exif = out_chunks[out_chunks.size() - 2];
    EXPECT_EQ(exif.data, block);
    ByteVector typed{'e', 'X', 'I', 'f'};
    typed.insert(typed.end(), block.begin(), block.end());
    EXPECT_EQ(exif.stored_crc, crc32(0, typed.data(), static_cast<uInt>(typed.size())));
    EXPECT_EQ(decode_png(out), decode_png(file));
  }
  // Measured against the file with no old chunk, the overhead is one chunk: 12 bytes of framing
  // plus the block.
  EXPECT_EQ(embed_exif(file, block).size() - file.size(), exif_embedding_overhead(EncodeFormat::Png, block));
}

TEST(ExifEmbed, WebpSimpleLossyBecomesExtendedWithCanvasAndExifFlag) {
  const ByteVector file = make_webp(37, 21, WebpKind::LossyOpaque);
  ASSERT_EQ(types_of(webp_chunks(file)), (Types{"VP8 "}));
  // An odd-sized block needs a pad byte in its chunk. Both sizes must leave the file length even
  // and the RIFF size right.
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {  // even and odd block sizes
    const ByteVector block = sample_block(extra);
    const ByteVector out = embed_exif(file, block);
    const auto chunks = webp_chunks(out);
    ASSERT_EQ(types_of(chunks), (Types{"VP8X", "VP8 ", "EXIF"}));
    // The new VP8X holds 10 bytes: flags 0x08 for EXIF, three reserved bytes, then canvas width −
    // 1 and height − 1 as 24-bit little-endian values. Here that is 37 − 1 = 36 and 21 − 1 = 20.
    EXPECT_EQ(chunks[0].data, (ByteVector{0x08, 0, 0, 0, 36, 0, 0, 20, 0, 0}));
    EXPECT_EQ(chunks[1].data, webp_chunks(file)[0].data);
    EXPECT_EQ(chunks[2].data, block);
    // The RIFF size at offset 4 counts everything after the first 8 bytes.
    EXPECT_EQ(read_le32(out, 4), out.size() - 8);
    EXPECT_EQ(out.size() % 2, 0U) << "odd chunk padded";
    // The overhead includes the 18-byte VP8X chunk (8 header and 10 data bytes) that a simple file
    // needs, plus the EXIF chunk and its pad.
    EXPECT_EQ(out.size() - file.size(), exif_embedding_overhead(EncodeFormat::Webp, block));
    EXPECT_EQ(decode_webp(out), decode_webp(file));
  }
}

TEST(ExifEmbed, WebpExtendedKeepsItsChunksAndGainsTheExifFlag) {
  const ByteVector file = make_webp(16, 16, WebpKind::LossyAlpha);
  const auto before = webp_chunks(file);
  ASSERT_EQ(types_of(before), (Types{"VP8X", "ALPH", "VP8 "}));
  const ByteVector block = sample_block(1);
  const ByteVector out = embed_exif(file, block);
  const auto after = webp_chunks(out);
  ASSERT_EQ(types_of(after), (Types{"VP8X", "ALPH", "VP8 ", "EXIF"}));
  // Only the EXIF bit is added. The 0x18 check shows that the alpha bit the LossyAlpha file
  // already had stays alongside it.
  EXPECT_EQ(after[0].data[0], before[0].data[0] | 0x08);
  EXPECT_EQ(after[0].data[0] & 0x18, 0x18);
  EXPECT_EQ(ByteVector(after[0].data.begin() + 1, after[0].data.end()),
            ByteVector(before[0].data.begin() + 1, before[0].data.end()));
  EXPECT_EQ(after[1].data, before[1].data);
  EXPECT_EQ(after[2].data, before[2].data);
  EXPECT_EQ(read_le32(out, 4), out.size() - 8);
  EXPECT_EQ(decode_webp(out), decode_webp(file));
  // The overhead assumes a VP8X has to be added; a file that has one grows by 18 bytes less.
  EXPECT_EQ(out.size() - file.size() + 18, exif_embedding_overhead(EncodeFormat::Webp, block));
  // Embedding again replaces the chunk.
  const ByteVector again = embed_exif(out, sample_block(7));
  // A second embed still leaves one EXIF chunk, and it holds the newer block.
  EXPECT_EQ(types_of(webp_chunks(again)), (Types{"VP8X", "ALPH", "VP8 ", "EXIF"}));
  EXPECT_EQ(webp_chunks(again)[3].data, sample_block(7));
}

TEST(ExifEmbed, WebpSimpleLosslessWithAlphaDeclaresAlphaInItsNewHeader) {
  const ByteVector file = make_webp(9, 5, WebpKind::LosslessAlpha);
  ASSERT_EQ(types_of(webp_chunks(file)), (Types{"VP8L"}));
  const ByteVector out = embed_exif(file, sample_block());
  const auto chunks = webp_chunks(out);
  ASSERT_EQ(types_of(chunks), (Types{"VP8X", "VP8L", "EXIF"}));
  // 0x18 sets the alpha and EXIF bits, so the alpha of the lossless bitstream is declared in the
  // new header. The 9 × 5 canvas is stored as 8 and 4.
  EXPECT_EQ(chunks[0].data, (ByteVector{0x18, 0, 0, 0, 8, 0, 0, 4, 0, 0}));
  WebPBitstreamFeatures features{};
  ASSERT_EQ(WebPGetFeatures(out.data(), out.size(), &features), VP8_STATUS_OK);
  EXPECT_TRUE(features.has_alpha);
  EXPECT_EQ(decode_webp(out), decode_webp(file));
}

TEST(ExifEmbed, WebpSimpleFileWithProfileOrAMissingLastPadIsRebuiltWhole) {
  const ByteVector vp8{0x10, 0x00, 0x00, 0x9D, 0x01, 0x2A, 0x05, 0x00, 0x03, 0x00, 0xAB};  // 5 × 3, odd size
  // Builds a RIFF WebP from named chunks with little-endian sizes and pads odd chunks. When
  // last_pad is false the final chunk is left unpadded. The RIFF size is patched in last.
  const auto riff = [](const std::vector<std::pair<std::string, ByteVector>>& chunks, bool last_pad) {
    ByteVector file{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const auto& [type, data] = chunks[i];
      file.insert(file.end(), type.begin(), type.end());
      for (int shift = 0; shift < 32; shift += 8)
        file.push_back(static_cast<std::uint8_t>((data.size() >> shift) & 0xFF));
      file.insert(file.end(), data.begin(), data.end());
      if (data.size() % 2 == 1 && (last_pad || i + 1 < chunks.size())) file.push_back(0);
    }
    const auto size = static_cast<std::uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i)
      file[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((size >> (8 * i)) & 0xFF);
    return file;
  };
  const ByteVector block = sample_block();
  const ByteVector icc(7, 0x11);
  // An ICCP chunk before the image makes the rebuilt header set the ICC bit 0x20 as well as EXIF,
  // giving 0x28. The 5 × 3 image gives a canvas stored as 4 and 2.
  const ByteVector with_profile = embed_exif(riff({{"ICCP", icc}, {"VP8 ", vp8}}, true), block);
  auto chunks = webp_chunks(with_profile);
  ASSERT_EQ(types_of(chunks), (Types{"VP8X", "ICCP", "VP8 ", "EXIF"}));
  EXPECT_EQ(chunks[0].data, (ByteVector{0x28, 0, 0, 0, 4, 0, 0, 2, 0, 0}));
  EXPECT_EQ(chunks[1].data, icc);

  const ByteVector unpadded = riff({{"VP8 ", vp8}}, false);
  // Without the last pad the file length is odd. The rebuild must still read the whole VP8 chunk
  // and write a consistent RIFF size.
  ASSERT_EQ(unpadded.size() % 2, 1U);
  const ByteVector out = embed_exif(unpadded, block);
  chunks = webp_chunks(out);
  ASSERT_EQ(types_of(chunks), (Types{"VP8X", "VP8 ", "EXIF"}));
  EXPECT_EQ(chunks[1].data, vp8);
  EXPECT_EQ(read_le32(out, 4), out.size() - 8);
}

TEST(ExifEmbed, FilesThatDoNotSplitCleanlyComeBackUnchanged) {
  const ByteVector block = sample_block();
  const ByteVector jpeg = make_jpeg(8, 8, 3);
  const ByteVector png = make_png(8, 8);
  const ByteVector webp = make_webp(8, 8, WebpKind::LossyOpaque);
  // cut, set and append take the file by value and return a damaged copy.
  const auto cut = [](ByteVector bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
  };
  const auto set = [](ByteVector bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  const auto append = [](ByteVector bytes, ByteVector more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
  };
  struct Case {
    const char* name;
    ByteVector file;
  };
  // Each entry breaks one thing the split depends on: length, bounds, markers, chunk order or a
  // required chunk. embed_exif must return every input exactly as given.
  const Case cases[] = {
      {"empty", {}},
      {"unknown kind", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0}},
      {"JPEG signature only", {0xFF, 0xD8, 0xFF}},
      {"JPEG segment length past the end", cut(jpeg, 30)},
      {"JPEG segment length below 2", set(jpeg, 5, 1)},
      {"JPEG bytes that are no marker", set(jpeg, 2 + 2 + 16, 0x00)},
      {"JPEG with no scan", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9}},
      {"PNG signature only", cut(png, 8)},
      {"PNG chunk past the end", cut(png, png.size() - 1)},
      {"PNG without IEND", cut(png, png.size() - 12)},
      {"PNG data after IEND", append(png, {0})},
      {"PNG chunk length over 2^31", set(png, 8, 0x80)},
      {"WebP RIFF size beyond the file", set(webp, 4, static_cast<std::uint8_t>(webp[4] + 2))},
      {"WebP chunk beyond the RIFF", set(webp, 12 + 4, static_cast<std::uint8_t>(webp[16] + 4))},
      {"WebP without an image chunk",
       {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'E', 'B', 'P', 'X', 'Y', 'Z', ' ', 0, 0, 0, 0}},
      {"WebP VP8 without its start code", set(webp, 20 + 3, 0)},
      {"WebP VP8X too short",
       {'R', 'I', 'F', 'F', 14, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 2, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(embed_exif(c.file, block), c.file) << c.name;

  // A block too large for one APP1 segment is not embedded, and then nothing is added.
  const ByteVector too_big(65528, 0);
  EXPECT_EQ(embed_exif(jpeg, too_big), jpeg);
  // When nothing is embedded, the predicted overhead is 0.
  EXPECT_EQ(exif_embedding_overhead(EncodeFormat::Jpeg, too_big), 0U);
  const ByteVector largest(65527, 0);
  EXPECT_EQ(embed_exif(jpeg, largest).size() - jpeg.size(), exif_embedding_overhead(EncodeFormat::Jpeg, largest));
}
