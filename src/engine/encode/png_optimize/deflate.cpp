#include "encode/png_optimize/deflate.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/handles.hpp"
#include "threads/split_pool.hpp"

namespace fennow::engine::png_optimize {
namespace {

using Compressor = platform::Handle<libdeflate_compressor, libdeflate_free_compressor>;

// Where a raw deflate stream's last block starts and where its data ends, in bits from the start.
struct LastBlock {
  std::size_t header_bit = 0;
  std::size_t end_bit = 0;
};

// libdeflate tells neither, and has no flush; zlib's inflate stops at every block boundary with
// Z_BLOCK and reports the unused bits, which locates both (the output is thrown away).
std::optional<LastBlock> find_last_block(std::span<const std::uint8_t> stream) {
  z_stream inflater{};
  if (inflateInit2(&inflater, -15) != Z_OK) return std::nullopt;
  std::array<Bytef, 1 << 16> scratch;
  // zlib's interface takes non-const input; inflate only reads it.
  inflater.next_in = const_cast<Bytef*>(stream.data());
  inflater.avail_in = static_cast<uInt>(stream.size());
  LastBlock found;
  bool at_end = false;
  bool ended = false;
  for (;;) {
    inflater.next_out = scratch.data();
    inflater.avail_out = static_cast<uInt>(scratch.size());
    const int status = inflate(&inflater, Z_BLOCK);
    if (status == Z_STREAM_END) {
      ended = at_end && inflater.avail_in == 0;
      break;
    }
    if (status != Z_OK) break;
    // At a block boundary the unused bits are fewer than eight. After a block that is not the last
    // the next header starts here; after the last one its data ends here (the call that then ends
    // the stream drops the padding bits and no longer counts them).
    if ((inflater.data_type & 128) != 0) {
      const std::size_t bit =
          (stream.size() - inflater.avail_in) * 8 - static_cast<std::size_t>(inflater.data_type & 7);
      if ((inflater.data_type & 64) == 0) {
        found.header_bit = bit;
      } else {
        found.end_bit = bit;
        at_end = true;
      }
    }
  }
  inflateEnd(&inflater);
  if (!ended) return std::nullopt;
  return found;
}

// The joined stream is assembled bit by bit here, so it is read back before anything relies on it.
bool inflates_to(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> data) {
  const platform::Handle<libdeflate_decompressor, libdeflate_free_decompressor> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  std::vector<std::uint8_t> back(data.size());
  std::size_t size = 0;
  return libdeflate_zlib_decompress(decompressor.get(), stream.data(), stream.size(), back.data(), back.size(),
                                    &size) == LIBDEFLATE_SUCCESS &&
         size == data.size() && std::equal(back.begin(), back.end(), data.begin());
}

}  // namespace

std::size_t zlib_bound(std::size_t size) noexcept {
  // libdeflate's own bound for any level: stored blocks plus the zlib header and trailer.
  return libdeflate_zlib_compress_bound(nullptr, size);
}

std::optional<std::vector<std::uint8_t>> zlib_compress(std::span<const std::uint8_t> data, int level) {
  const Compressor compressor(libdeflate_alloc_compressor(level));
  if (!compressor) return std::nullopt;
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), data.size()));
  const std::size_t written =
      libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  if (written == 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::vector<std::uint8_t>> zlib_compress_pieces(std::span<const std::uint8_t> data, int level,
                                                              std::size_t piece_bytes, std::size_t max_parallel) {
  const std::size_t pieces = piece_bytes == 0 ? 1 : std::max<std::size_t>(1, data.size() / piece_bytes);
  if (pieces == 1) return zlib_compress(data, level);
  // zlib counts input in 32 bits.
  const std::size_t piece = (data.size() + pieces - 1) / pieces;
  if (piece > 0xffffffffu) return zlib_compress(data, level);

  struct Piece {
    std::vector<std::uint8_t> stream;
    LastBlock last;
    bool ok = false;
  };
  std::vector<Piece> parts(pieces);
  (void)run_tasks(pieces, max_parallel, [&](std::size_t i) {
    const auto input = data.subspan(i * piece, std::min(piece, data.size() - i * piece));
    const Compressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor) return;
    Piece& part = parts[i];
    part.stream.resize(libdeflate_deflate_compress_bound(compressor.get(), input.size()));
    const std::size_t written = libdeflate_deflate_compress(compressor.get(), input.data(), input.size(),
                                                            part.stream.data(), part.stream.size());
    if (written == 0) return;
    part.stream.resize(written);
    if (i + 1 < pieces) {
      const auto last = find_last_block(part.stream);
      // The data must end in the stream's last byte, or the stream is not what it seems.
      if (!last || (last->end_bit + 7) / 8 != written) return;
      part.last = *last;
    }
    part.ok = true;
  });

  std::size_t total = 2 + 4;
  for (const Piece& part : parts) {
    if (!part.ok) return std::nullopt;
    total += part.stream.size() + 6;
  }
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.insert(out.end(), {0x78, 0xda});  // deflate, 32 KiB window, maximum compression
  for (std::size_t i = 0; i < pieces; ++i) {
    std::vector<std::uint8_t>& stream = parts[i].stream;
    if (i + 1 == pieces) {
      out.insert(out.end(), stream.begin(), stream.end());
      break;
    }
    const LastBlock last = parts[i].last;
    stream[last.header_bit / 8] &= static_cast<std::uint8_t>(~(1u << (last.header_bit % 8)));
    const std::size_t full_bytes = last.end_bit / 8;
    const unsigned used_bits = static_cast<unsigned>(last.end_bit % 8);
    out.insert(out.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(full_bytes));
    // An empty stored block: three header bits (not final, stored), padding to the byte, then
    // LEN 0 and NLEN 0xffff.
    if (used_bits == 0) {
      out.push_back(0);
    } else {
      out.push_back(static_cast<std::uint8_t>(stream[full_bytes] & ((1u << used_bits) - 1)));
      if (used_bits > 5) out.push_back(0);
    }
    out.insert(out.end(), {0x00, 0x00, 0xff, 0xff});
    stream = {};
  }
  const std::uint32_t adler = libdeflate_adler32(1, data.data(), data.size());
  for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(adler >> shift));
  if (!inflates_to(out, data)) return std::nullopt;
  return out;
}

}  // namespace fennow::engine::png_optimize
