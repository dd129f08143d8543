#!/usr/bin/env python3
"""Generated bad metafiles for fuzz_metafile, one or more of each family of records: state,
objects, drawing, text, bitmaps and clipping, in both formats, plus the framing's own faults and
the slack real writers leave. Each file is small and well framed up to its one fault, so the
fuzzer starts next to the code that must refuse it.
    metafile_seeds.py OUT_DIR"""
import os
import random
import struct
import sys
import zlib


def u16(*v):
    return b''.join(struct.pack('<H', x & 0xFFFF) for x in v)


def u32(*v):
    return b''.join(struct.pack('<I', x & 0xFFFFFFFF) for x in v)


# ---- WMF

def wrec(function, *words, raw=b''):
    body = u16(*words) + raw
    if len(body) % 2:
        body += b'\0'
    return u32(3 + len(body) // 2) + u16(function) + body


def wmf(records, objects=4, side=200):
    eof = wrec(0x0000)
    body = records + eof
    header = u16(1, 9, 0x300) + u32((18 + len(body)) // 2) + u16(objects) + u32(64) + u16(0)
    placeable = u32(0x9AC6CDD7) + u16(0, 0, 0, side, side, 96) + u32(0) + u16(0)
    return placeable + header + body


def dib(width, height, bits, used=0, compression=0, table=None, pixels=None):
    header = u32(40, width, height) + u16(1, bits) + u32(compression, 0, 2835, 2835, used, 0)
    if table is None:
        table = b'\0\0\xff\0' * (used or (1 << bits if bits <= 8 else 0))
    if pixels is None:
        pixels = b'\x55' * (((width * bits + 31) // 32) * 4 * abs(height))
    return header + table + pixels


def wmf_seeds():
    red = wrec(0x02FC, 0, 0x00FF, 0, 0) + wrec(0x012D, 0)
    random.seed(7)
    points = [random.randrange(2000) for _ in range(2 * 3000)]
    return {
        # state
        'wmf-state-zero-extents': wmf(wrec(0x0103, 8) + wrec(0x020C, 0, 0) + wrec(0x020E, 0, 0) + red + wrec(0x041B, 50, 50, 0, 0)),
        'wmf-state-restore-unbalanced': wmf(wrec(0x0127, 0xFFF0) + wrec(0x001E) + wrec(0x0127, 5)),
        'wmf-state-scale-by-zero': wmf(wrec(0x0410, 0, 1, 0, 1) + wrec(0x0412, 1, 0, 1, 0)),
        # objects
        'wmf-objects-table-full': wmf(wrec(0x02FA, 0, 1, 0, 0, 0) * 3, objects=2),
        'wmf-objects-select-outside': wmf(wrec(0x012D, 0x7FFF)),
        'wmf-objects-delete-empty': wmf(wrec(0x01F0, 3) + wrec(0x012D, 3)),
        'wmf-objects-font-short': wmf(wrec(0x02FB, 10)),
        'wmf-objects-palette-count': wmf(wrec(0x00F7, 0x300, 0x7FFF, 0, 0)),
        'wmf-objects-palette-changes': wmf(wrec(0x00F7, 0x300, 2, 0xFF, 0, 0, 0xFF) + wrec(0x0234, 0) + wrec(0x0037, 1, 0x7FFF, 0xFF00, 0) + wrec(0x0436, 0xFFF0, 2, 0, 0) + wrec(0x0139, 0xFFFF) + wrec(0x02FC, 0, 1, 0x0100, 0) + wrec(0x012D, 1) + wrec(0x041B, 50, 50, 0, 0)),
        'wmf-objects-region-scans': wmf(wrec(0x06FF, 0, 6, 0, 0, 0, 0x7FFF, 0, 0, 0, 0, 0, 2, 0, 10)),
        # drawing
        'wmf-drawing-point-count': wmf(red + wrec(0x0324, 0x7FFF, 1, 2, 3, 4)),
        'wmf-drawing-polypolygon-counts': wmf(red + wrec(0x0538, 2, 0x7FFF, 3, 1, 2, 3, 4)),
        'wmf-drawing-random-polygon': wmf(red + wrec(0x0324, 3000, *points), side=2000),
        'wmf-drawing-zigzag-polygon': wmf(red + wrec(0x0324, 3000, *[v for i in range(3000) for v in (i * 2000 // 3000, 1999 * (i % 2))]), side=2000),
        'wmf-drawing-region-missing': wmf(wrec(0x0228, 0, 1) + wrec(0x0429, 2, 3, 4, 4)),
        # text
        'wmf-text-length-beyond': wmf(wrec(0x0521, 0x7FFF, raw=b'Hello')),
        'wmf-text-ext-negative': wmf(wrec(0x0A32, 10, 10, 0xFFF0, 6, 0, 0, 50, 50, raw=b'abc')),
        'wmf-text-symbol-charset': wmf(wrec(0x02FB, 20, 0, 0, 0, 400, 0, 0x0200, 0, 0, raw=b'Wingdings\0') + wrec(0x012D, 0) + wrec(0x0521, 4, raw=b'l\xb7\xfc\xa5' + u16(5, 5))),
        'wmf-text-double-byte-cut': wmf(wrec(0x02FB, 20, 0, 0, 0, 400, 0, 0x80, 0, 0, raw=b'MS Gothic\0') + wrec(0x012D, 0) + wrec(0x0A32, 10, 10, 3, 0, raw=b'\x93\xfa\x96\0' + u16(5, 5, 5))),
        # bitmaps
        'wmf-bitmaps-header-size': wmf(wrec(0x0F43, 0x20, 0xCC, 0, 2, 2, 0, 0, 2, 2, 0, 0, raw=u32(77) + b'\0' * 40)),
        'wmf-bitmaps-colour-table-short': wmf(wrec(0x0F43, 0x20, 0xCC, 0, 2, 2, 0, 0, 2, 2, 0, 0, raw=dib(2, 2, 8, table=b'\0\0\xff\0' * 2, pixels=b'\0\1\0\0\1\0\0\0'))),
        'wmf-bitmaps-huge-dib': wmf(wrec(0x0F43, 0x20, 0xCC, 0, 2, 2, 0, 0, 2, 2, 0, 0, raw=dib(60000, 60000, 24, pixels=b'\0' * 64))),
        'wmf-bitmaps-palette-indices': wmf(wrec(0x00F7, 0x300, 1, 0xFF, 0) + wrec(0x0234, 0) + wrec(0x0F43, 0x20, 0xCC, 1, 2, 2, 0, 0, 2, 2, 0, 0, raw=dib(2, 2, 8, used=2, table=u16(0, 0x7FFF), pixels=b'\0\1\0\0\1\0\0\0'))),
        'wmf-bitmaps-header-beyond-known': wmf(wrec(0x0F43, 0x20, 0xCC, 0, 2, 2, 0, 0, 2, 2, 0, 0, raw=u32(200) + dib(2, 2, 24)[4:] + b'\0' * 200)),
        'wmf-bitmaps-pattern-brush': wmf(wrec(0x0142, 3, 0, raw=dib(8, 8, 1, used=2)[:60]) + wrec(0x012D, 0) + wrec(0x041B, 50, 50, 0, 0)),
        # clipping
        'wmf-clipping-region-outside': wmf(wrec(0x012C, 0x7FFF)),
        'wmf-clipping-many-excluded': wmf(b''.join(wrec(0x0415, y + 5, x + 5, y, x) for x in range(0, 200, 10) for y in range(0, 200, 10)) + wrec(0x0415, 7, 7, 2, 3) + wrec(0x0416, 190, 190, 1, 1) + wrec(0x0220, 3, 2) + red + wrec(0x041B, 200, 200, 0, 0)),
        'wmf-state-isotropic-extents': wmf(wrec(0x0103, 7) + wrec(0x020C, 100, 100) + wrec(0x020E, 100, 200) + wrec(0x020C, 50, 100) + wrec(0x0412, 1, 0xFFFF, 3, 2) + wrec(0x0103, 8) + red + wrec(0x041B, 100, 100, 0, 0)),
        'wmf-clipping-empty-rects': wmf(wrec(0x0416, 0, 0, 0, 0) + wrec(0x0415, 10, 10, 0, 0) + red + wrec(0x041B, 50, 50, 0, 0)),
        # framing
        'wmf-framing-record-size-zero': wmf(u32(0) + u16(0x0102)),
        'wmf-framing-record-beyond': wmf(u32(0x10000) + u16(0x0102) + u16(1)),
        'wmf-framing-end-cut': wmf(red)[:-2],
        'wmf-framing-no-end': wmf(red)[:-6],
        'wmf-framing-padding': wmf(red) + b'\0' * 64,
        'wmf-framing-last-record-short': wmf(red + wrec(0x041B, 50, 50, 0)),
        'wmf-framing-embedded-emf': wmf(wrec(0x0626, 0x000F, 34 + 16, raw=u32(0x43464D57, 1, 0x10000) + u16(0) + u32(0, 2, 16, 16, 32) + u32(1, 88, 0, 0)) + red),
    }


# ---- EMF

def erec(rtype, payload=b''):
    if len(payload) % 4:
        payload += b'\0' * (4 - len(payload) % 4)
    return u32(rtype, 8 + len(payload)) + payload


def emf(records, handles=4, frame=(0, 0, 5000, 5000), nbytes=None):
    eof = erec(14, u32(0, 16, 20))
    body = records + eof
    header = (u32(1, 88) + u32(0, 0, 190, 190) + u32(*frame) + u32(0x464D4520, 0x10000) +
              u32(nbytes if nbytes is not None else 88 + len(body)) + u32(2 + records.count(b'')) +
              u16(handles, 0) + u32(0, 0, 0) + u32(1024, 768, 320, 240))
    return header + body


def plusrec(rtype, flags, data):
    data += b'\0' * (-len(data) % 4)
    return u16(rtype, flags) + u32(12 + len(data), len(data)) + data


def emfplus(*records):
    header = plusrec(0x4001, 0, u32(0xDBC01002, 0, 96, 96))
    return emf(b''.join(erec(70, u32(len(r) + 4) + b'EMF+' + r) for r in (header,) + records + (plusrec(0x4002, 0, b''),)))


def png_palette(side):
    def chunk(name, body):
        return struct.pack('>I', len(body)) + name + body + struct.pack('>I', zlib.crc32(name + body))
    rows = b''.join(b'\0' + b'\0' * side for _ in range(side))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 3, 0, 0, 0)) +
            chunk(b'PLTE', b'\xff\0\0') + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def compressed_bitmap(picture, side=8):
    return (plusrec(0x4008, 0x0500 | 1, u32(0xDBC01002, 1, side, side, 0, 0x0026200A, 1) + picture) +
            plusrec(0x401A, 1, u32(0, 2) + struct.pack('<8f', 0, 0, side, side, 0, 0, 96, 96)))


def stretchdibits(bmi, bits, cb_bits=None):
    fixed = 80
    return erec(81, u32(0, 0, 100, 100, 0, 0, 0, 0, 2, 2, fixed, len(bmi), fixed + len(bmi),
                        len(bits) if cb_bits is None else cb_bits, 0, 0xCC0020, 100, 100) + bmi + bits)


def emf_seeds():
    red = erec(39, u32(1, 0, 0xFF, 0)) + erec(37, u32(1))
    random.seed(11)
    points = [random.randrange(5000) for _ in range(2 * 4000)]
    return {
        # state
        'emf-state-transform-nan': emf(erec(35, struct.pack('<6f', float('nan'), 0, 0, 1, 0, 0))),
        'emf-state-anisotropic-zero': emf(erec(17, u32(8)) + erec(9, u32(0, 0)) + erec(11, u32(0, 0)) + red + erec(43, u32(0, 0, 100, 100))),
        'emf-state-isotropic-device-extents': emf(erec(17, u32(7)) + erec(9, u32(240, 240)) + red + erec(43, u32(0, 0xFFFFFFFB, 10, 0))),
        'emf-state-metric-then-anisotropic': emf(erec(17, u32(2)) + erec(17, u32(8)) + erec(9, u32(0x7FFFFFFF, 1)) + erec(17, u32(7)) + red + erec(43, u32(0, 0, 100, 100))),
        'emf-state-restore-deep': emf(erec(34, u32(0x80000000)) + erec(33) * 3 + erec(34, u32(2))),
        'emf-state-miter-float': emf(erec(58, struct.pack('<f', 1e30))),
        # objects
        'emf-objects-index-outside': emf(erec(37, u32(12)), handles=4),
        'emf-objects-create-outside': emf(erec(38, u32(0x7FFFFFFF, 0, 1, 0, 0))),
        'emf-objects-extpen-entries': emf(erec(95, u32(1, 0, 0, 0, 0, 0x10000, 3, 0, 0, 0, 0x7FFFFFFF))),
        'emf-objects-palette-count': emf(erec(49, u32(1) + u16(0x300, 0xFFFF))),
        'emf-objects-font-short': emf(erec(82, u32(1, 10))),
        'emf-objects-stock-brush-region': emf(erec(71, u32(0, 0, 10, 10, 48, 0x80000002) + u32(32, 1, 1, 16, 0, 0, 10, 10, 0, 0, 10, 10))),
        # drawing
        'emf-drawing-point-count': emf(red + erec(86, u32(0, 0, 10, 10, 0x7FFFFFFF) + u16(1, 2))),
        'emf-drawing-polypolygon-sum': emf(red + erec(91, u32(0, 0, 10, 10, 2, 9, 3, 3) + u16(*range(12)))),
        'emf-drawing-random-polygon': emf(red + erec(86, u32(0, 0, 5000, 5000, 4000) + u16(*points))),
        'emf-drawing-polydraw-types': emf(erec(56, u32(0, 0, 10, 10, 3) + u32(1, 1, 2, 2, 3, 3) + b'\x06\x04\xff')),
        'emf-drawing-gradient-vertex': emf(erec(118, u32(0, 0, 10, 10, 1, 1, 0) + u32(0, 0) + u16(0, 0, 0, 0) + u32(0, 7))),
        'emf-drawing-xor-thin-lines': emf(erec(20, u32(7)) + erec(38, u32(1, 0, 1, 0, 0xFF)) + erec(37, u32(1)) + erec(27, u32(0, 0)) + erec(54, u32(5000, 5000)) + erec(20, u32(13)) + erec(54, u32(0, 5000))),
        'emf-drawing-angle-nan': emf(erec(41, u32(10, 10, 5) + struct.pack('<ff', float('inf'), 90))),
        # text
        'emf-text-offset-outside': emf(erec(84, u32(0, 0, 10, 10, 1, 0, 0, 5, 5, 4, 0x7FFFFFF0, 0, 0, 0, 0, 0, 0))),
        'emf-text-dx-outside': emf(erec(84, u32(0, 0, 10, 10, 1, 0, 0, 5, 5, 2, 76, 0x2000, 0, 0, 0, 0, 0x7FFFFFF0) + u16(65, 66))),
        'emf-text-glyph-indices': emf(erec(84, u32(0, 0, 10, 10, 1, 0, 0, 5, 5, 3, 76, 0x10, 0, 0, 0, 0, 84) + u16(40, 0xFFFF, 72) + b'\0\0' + u32(9, 9, 9))),
        'emf-text-hebrew-rtl': emf(erec(84, u32(0, 0, 10, 10, 1, 0, 0, 5, 5, 4, 76, 0x80, 0, 0, 0, 0, 84) + u16(0x5E9, 0x5DC, 0x301, 0x28) + u32(9, 9, 0, 9))),
        'emf-text-poly-runs-beyond': emf(erec(97, u32(0, 0, 10, 10, 1, 0, 0, 0x7FFFFFFF) + u32(5, 5, 2, 80, 0, 0, 0, 0, 0, 0) + u16(65, 66))),
        'emf-text-small-chars-beyond': emf(erec(108, u32(5, 5, 0x7FFFFFF0, 0x300, 1, 0, 0) + b'abcd')),
        'emf-text-ansi-charset': emf(erec(82, u32(1, 0xFFFFFFF0, 0, 0, 0, 400) + bytes([0, 0, 0, 0x80, 0, 0, 0, 0]) + 'MS Mincho'.encode('utf-16le') + b'\0' * 200) + erec(37, u32(1)) + erec(83, u32(0, 0, 10, 10, 1, 0, 0, 5, 5, 3, 76, 0, 0, 0, 0, 0, 0) + b'\x93\xfa\x96')),
        # bitmaps
        'emf-bitmaps-header-beyond': emf(stretchdibits(u32(400) + b'\0' * 36, b'\0' * 16)),
        'emf-bitmaps-colour-table-short': emf(stretchdibits(dib(2, 2, 8, table=b'\0\0\xff\0' * 2, pixels=b''), b'\0\1\0\0\1\0\0\0')),
        'emf-bitmaps-bits-short': emf(stretchdibits(dib(3, 2, 24, pixels=b''), b'\x10' * 16, cb_bits=12)),
        'emf-bitmaps-bitfields': emf(stretchdibits(dib(2, 2, 16, compression=3, table=u32(0xF800, 0x7E0, 0x1F), pixels=b''), b'\x1f\0\0\xf8' * 2)),
        'emf-bitmaps-png-cut': emf(stretchdibits(dib(2, 2, 0, compression=5, table=b'', pixels=b''), b'\x89PNG\r\n\x1a\n' + b'\0' * 20)),
        'emf-bitmaps-huge': emf(stretchdibits(dib(65536, 65536, 32, pixels=b''), b'\0' * 64)),
        # clipping
        'emf-clipping-region-count': emf(erec(75, u32(48, 5) + u32(32, 1, 0x7FFFFFF, 16, 0, 0, 10, 10))),
        'emf-clipping-path-empty': emf(erec(67, u32(1)) + erec(59) + erec(67, u32(9))),
        # EMF+ compressed bitmaps, decoded by the format table
        'emf-plus-compressed-png': emfplus(compressed_bitmap(png_palette(8))),
        'emf-plus-compressed-png-cut': emfplus(compressed_bitmap(png_palette(8)[:-30])),
        'emf-plus-compressed-png-larger-than-said': emfplus(compressed_bitmap(png_palette(300), side=2)),
        # framing and slack
        'emf-framing-size-unaligned': emf(erec(18, u32(1))[:4] + u32(10) + u32(1) + b'\0\0' + red),
        'emf-framing-size-zero': emf(u32(18, 0)),
        'emf-framing-end-cut': emf(red)[:-6],
        'emf-framing-no-end': emf(red)[:-20],
        'emf-framing-header-bytes-large': emf(red, nbytes=0x7FFFFFFF),
        'emf-framing-second-header': emf(u32(1, 88) + b'\0' * 80),
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in {**wmf_seeds(), **emf_seeds()}.items():
        with open(os.path.join(out, 'gen-' + name + ('.wmf' if name.startswith('wmf') else '.emf')), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
