/*
 * Checks that the format table gives each input format sole claim to its rows. Every extension
 * listed for a format, put on a file name, must come back as that format. Every signature pattern
 * must be recognised as that format by both signature_format and match_signature, and must not be
 * reported as an undecoded signature.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/probe.hpp"
#include "engine/formats.hpp"
#include "format_table.hpp"

namespace fennow::engine {
namespace {

constexpr InputFormat kAllFormats[] = {InputFormat::Jpeg, InputFormat::Png, InputFormat::Webp, InputFormat::Bmp,
                                       InputFormat::Tiff, InputFormat::Gif, InputFormat::Heic};

// A row that repeats another's extension or signature would lose it silently to the earlier one.
TEST(FormatTable, EachRowOwnsItsExtensionsAndSignatures) {
  for (const InputFormat format : kAllFormats) {
    const FormatFacts& facts = facts_of(format);
    SCOPED_TRACE(std::string(facts.wire_name));
    for (const std::string_view extension : facts.extensions) {
      EXPECT_EQ(extension_kind("photo." + std::string(extension)), format) << extension;
    }
    for (const SignaturePattern& pattern : facts.signatures) {
      // Each wildcard span is filled once with zeros and once with 0xff, so a match that depended
      // on those bytes fails for one of the two fillers.
      for (const std::uint8_t filler : {std::uint8_t{0x00}, std::uint8_t{0xff}}) {
        std::vector<std::uint8_t> head(pattern.bytes.begin(), pattern.bytes.end());
        for (std::size_t i = pattern.wildcard_from; i < pattern.wildcard_to; ++i) head[i] = filler;
        EXPECT_EQ(signature_format(head), format);
        EXPECT_EQ(format_of(match_signature(head)), format);
        EXPECT_FALSE(has_undecoded_signature(head));
      }
    }
  }
}

}  // namespace
}  // namespace fennow::engine
