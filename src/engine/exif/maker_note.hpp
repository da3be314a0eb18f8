#pragma once
// Camera maker notes inside the Exif IFD. Their format is the maker's own; most are an IFD whose value
// offsets count from the start of the TIFF structure, so moving the note's bytes breaks them unless the
// offsets move too. Others carry their own TIFF header or count from the note itself and move as they are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "exif/tiff_structure.hpp"

namespace fennow::engine::tiff {

// Where the IFD starts inside a maker note of a layout whose offsets count from the TIFF header,
// recognised by its first bytes and the camera's Make; nothing for any other layout.
[[nodiscard]] std::optional<std::size_t> header_relative_maker_note_ifd(std::span<const std::uint8_t> note,
                                                                        std::string_view make) noexcept;

// Rewrites, in place, the offsets of such a maker note that moved from offset `from` to offset `to`:
// its IFD's value offsets, its next-IFD offset and a trailing copy of its own position. Leaves the note
// untouched and gives false unless every value of its IFD lies inside the note.
bool move_maker_note_offsets(std::span<std::uint8_t> note, ByteOrder order, std::size_t ifd_start, std::uint32_t from,
                             std::uint32_t to) noexcept;

}  // namespace fennow::engine::tiff
