/*
 * Rewrites a PNG with a new eXIf chunk. It walks the chunks after the signature up to IEND,
 * requires IEND to end the file, and drops any existing eXIf chunks. It then writes the signature,
 * the other chunks unchanged, the new chunk with its CRC, and IEND last.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include <libdeflate.h>

#include "exif/containers.hpp"
#include "format_table.hpp"

namespace fennow::engine::containers {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Spans a whole chunk, so copying from begin to end carries its CRC unchanged.
struct Chunk {
  std::size_t begin = 0;  // the length field
  std::size_t end = 0;    // after the CRC
  std::array<std::uint8_t, 4> type{};
};

bool has_type(const Chunk& chunk, const char (&name)[5]) noexcept {
  return std::memcmp(chunk.type.data(), name, 4) == 0;
}

void put_be32(Bytes& out, std::uint32_t value) {
  out.insert(out.end(), {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>((value >> 16) & 0xFF),
                         static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>(value & 0xFF)});
}

}  // namespace

std::optional<Bytes> embed_in_png(View file, View block) {
  if (!has_signature(InputFormat::Png, file) || block.size() > kPngMaxBlock) return std::nullopt;

  // Every chunk up to IEND, which must end the file.
  std::vector<Chunk> chunks;
  std::size_t at = kSignature.size();
  for (;;) {
    if (file.size() - at < kPngChunkFraming) return std::nullopt;
    const std::uint64_t length = (std::uint64_t{file[at]} << 24) | (std::uint64_t{file[at + 1]} << 16) |
                                 (std::uint64_t{file[at + 2]} << 8) | file[at + 3];
    // Each chunk needs 12 framing bytes plus its data, so a length of 100 at offset 8 needs a file
    // of at least 120 bytes; this also keeps at within the file.
    if (length > kPngMaxBlock || length > file.size() - at - kPngChunkFraming) return std::nullopt;
    Chunk chunk;
    chunk.begin = at;
    chunk.end = at + kPngChunkFraming + static_cast<std::size_t>(length);
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at + 4), 4, chunk.type.begin());
    chunks.push_back(chunk);
    at = chunk.end;
    if (has_type(chunk, "IEND")) break;
  }
  if (at != file.size()) return std::nullopt;
  // IEND survives this filter, so it stays the last chunk.
  std::erase_if(chunks, [](const Chunk& chunk) { return has_type(chunk, "eXIf"); });

  Bytes out;
  out.reserve(file.size() + kPngChunkFraming + block.size());
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  const auto append = [&](const Chunk& chunk) {
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(chunk.begin),
               file.begin() + static_cast<std::ptrdiff_t>(chunk.end));
  };
  for (std::size_t index = 0; index + 1 < chunks.size(); ++index) append(chunks[index]);
  // The new chunk goes directly before IEND.
  put_be32(out, static_cast<std::uint32_t>(block.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), {'e', 'X', 'I', 'f'});
  out.insert(out.end(), block.begin(), block.end());
  // The CRC covers the type and the data but not the length, so it starts at type_at.
  put_be32(out, libdeflate_crc32(0, out.data() + type_at, out.size() - type_at));
  append(chunks.back());
  return out;
}

}  // namespace fennow::engine::containers
