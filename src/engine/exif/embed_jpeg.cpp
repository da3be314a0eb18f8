#include <algorithm>
#include <array>

#include "exif/containers.hpp"
#include "exif/exif.hpp"
#include "format_table.hpp"

namespace fennow::engine::containers {
namespace {

constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kSos = 0xDA;
// The new segment goes after this many of the segments that follow SOI.
constexpr std::size_t kSegmentsBeforeExif = 3;

struct Segment {
  std::size_t begin = 0;  // first 0xFF, fill bytes included
  std::size_t end = 0;
  std::uint8_t marker = 0;
  std::size_t contents = 0;  // after the length field
};

bool is_exif_app1(View file, const Segment& segment) noexcept {
  return segment.marker == kApp1 && has_exif_prefix(file.subspan(segment.contents, segment.end - segment.contents));
}

}  // namespace

std::optional<Bytes> embed_in_jpeg(View file, View block) {
  if (!has_signature(InputFormat::Jpeg, file) || block.size() > kJpegMaxBlock) return std::nullopt;

  // The marker segments between SOI and the first SOS; SOS and everything after it stay one opaque tail.
  std::vector<Segment> segments;
  std::size_t at = 2;
  std::size_t tail = 0;
  for (;;) {
    if (at >= file.size() || file[at] != 0xFF) return std::nullopt;
    Segment segment;
    segment.begin = at;
    while (at < file.size() && file[at] == 0xFF) ++at;
    if (at >= file.size()) return std::nullopt;
    segment.marker = file[at++];
    if (segment.marker == kSos) {
      tail = segment.begin;
      break;
    }
    if (segment.marker == 0x01) {  // TEM: no length
      segment.end = segment.contents = at;
      segments.push_back(segment);
      continue;
    }
    // 0x00 is no marker; RSTn, SOI and EOI cannot come before the first scan.
    if (segment.marker == 0x00 || (segment.marker >= 0xD0 && segment.marker <= 0xD9)) return std::nullopt;
    if (file.size() - at < 2) return std::nullopt;
    const std::size_t length = (std::size_t{file[at]} << 8) | file[at + 1];
    if (length < 2 || length > file.size() - at) return std::nullopt;
    segment.contents = at + 2;
    segment.end = at + length;
    at = segment.end;
    segments.push_back(segment);
  }
  std::erase_if(segments, [&](const Segment& segment) { return is_exif_app1(file, segment); });

  const std::size_t length = 2 + kExifPrefix.size() + block.size();
  Bytes out;
  out.reserve(file.size() + kJpegApp1Framing + block.size());
  out.insert(out.end(), file.begin(), file.begin() + 2);
  const auto append = [&](std::size_t from, std::size_t to) {
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(from),
               file.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const std::size_t insert_at = std::min(segments.size(), kSegmentsBeforeExif);
  for (std::size_t index = 0; index <= segments.size(); ++index) {
    if (index == insert_at) {
      out.insert(out.end(),
                 {0xFF, kApp1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)});
      out.insert(out.end(), kExifPrefix.begin(), kExifPrefix.end());
      out.insert(out.end(), block.begin(), block.end());
    }
    if (index < segments.size()) append(segments[index].begin, segments[index].end);
  }
  append(tail, file.size());
  return out;
}

}  // namespace fennow::engine::containers
