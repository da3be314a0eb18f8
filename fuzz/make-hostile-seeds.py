#!/usr/bin/env python3
"""Writes the hand-made small files that claim a big picture and then run out of data (or, for the
wide GIF, decode to a picture no JPEG can hold) into fuzz/seeds/load/. Each must fail, or decode,
cheaply. Re-running rewrites the same bytes."""
import base64
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "load")


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_idat_few_rows():
    # 15000 x 15000 RGB (675 MB decoded) whose image data holds three rows.
    width = height = 15000
    rows = b"".join(b"\0" + bytes(range(256)) * (width * 3 // 256) + bytes(width * 3 % 256) for _ in range(3))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(rows, 9)) +
            png_chunk(b"IEND", b""))


def tiff_file(entries, arrays, data):
    # A little-endian TIFF: header, one directory, then the arrays (tag: values, each a long, placed in
    # this order, and the entry's value set to where they start), then the data. An entry whose value
    # is None points at the data.
    ifd_offset = 8
    at = ifd_offset + 2 + len(entries) * 12 + 4
    places = {}
    for tag, values in arrays.items():
        places[tag] = at
        at += 4 * len(values)
    out = b"II*\0" + struct.pack("<I", ifd_offset) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        value = places.get(tag, at if value is None else value)
        packed = struct.pack("<H", value) + b"\0\0" if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + packed
    out += b"\0\0\0\0"
    for values in arrays.values():
        out += struct.pack(f"<{len(values)}I", *values)
    return out + data


def tiff_one_short_strip():
    # 15000 x 15000 RGB, uncompressed, one strip of 15000 rows whose byte count says 64 bytes.
    width = height = 15000
    entries = [
        (256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 2),
        (273, 4, 1, None), (277, 3, 1, 3), (278, 4, 1, height), (279, 4, 1, 64), (284, 3, 1, 1),
    ]
    return tiff_file(entries, {}, bytes(range(64)))


def tiff_strips_share_their_bytes():
    # 10000 x 40000 grey, LZW, 100 strips of 400 rows that all point at the same 1000 bytes: a clear
    # code, one pixel and the end code, then filler. Counted once per strip they could vouch for the
    # picture; they hold one pixel.
    width, height, rows = 10000, 40000, 400
    strips = height // rows
    codes, bits = [256, 0, 257], 0
    for code in codes:
        bits = (bits << 9) | code
    lzw = (bits << (8 - len(codes) * 9 % 8)).to_bytes((len(codes) * 9 + 7) // 8, "big")
    data = (lzw + bytes(range(256)) * 4)[:1000]
    entries = [
        (256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 5), (262, 3, 1, 1),
        (273, 4, strips, None), (277, 3, 1, 1), (278, 4, 1, rows), (279, 4, strips, None), (284, 3, 1, 1),
    ]
    data_at = 8 + 2 + len(entries) * 12 + 4 + 8 * strips
    return tiff_file(entries, {273: [data_at] * strips, 279: [len(data)] * strips}, data)


def jpeg_progressive_truncated():
    # 10000 x 10000 YCbCr 4:2:0, progressive; its first DC scan stops after a few MCUs, no EOI.
    def segment(marker, body):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
    width = height = 10000
    out = b"\xff\xd8"
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC2, struct.pack(">BHHB", 8, height, width, 3) + b"\x01\x22\x00" + b"\x02\x11\x00" + b"\x03\x11\x00")
    out += segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")  # DC table 0: one 1-bit code, category 0
    out += segment(0xDA, b"\x03" + b"\x01\x00" + b"\x02\x00" + b"\x03\x00" + b"\x00\x00\x00")
    return out + bytes(24)


def gif_frame_beyond_lzw():
    # A 12000 x 12000 frame whose LZW data is a clear code and a few pixels.
    width = height = 12000
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
    out += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0)
    return out + b"\x02\x03\x84\x01\x00\x00;"


def gif_wide_screen():
    # 35 bytes: a 65535 x 4000 logical screen around one 1 x 1 frame.
    out = b"GIF89a" + struct.pack("<HHBBB", 65535, 4000, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
    out += b"," + struct.pack("<HHHHB", 0, 0, 1, 1, 0)
    return out + b"\x02\x02\x44\x01\x00;"


# Found by fuzzing: an 8 x 774 screen, a 1024 x 52480 frame at row 62977 and a few bytes of LZW data.
GIF_FUZZ_UNIT = base64.b64decode("R0lGODlhCAAGA/EAAP8AAAD/IyAA/////yH5BAEAAAEALAIAAfYABADNAwBAAgVENIY6BQA=")

FILES = {
    "hostile-png-idat-few-rows.png": png_idat_few_rows(),
    "hostile-tiff-one-short-strip.tif": tiff_one_short_strip(),
    "hostile-tiff-strips-share-their-bytes.tif": tiff_strips_share_their_bytes(),
    "hostile-jpeg-progressive-truncated.jpg": jpeg_progressive_truncated(),
    "hostile-gif-frame-beyond-lzw.gif": gif_frame_beyond_lzw(),
    "hostile-gif-wide-screen.gif": gif_wide_screen(),
    "hostile-gif-fuzz-53-bytes.gif": GIF_FUZZ_UNIT,
}

if __name__ == "__main__":
    for name, data in FILES.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")
