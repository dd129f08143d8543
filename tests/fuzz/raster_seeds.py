#!/usr/bin/env python3
"""Writes seed files for the raster fuzz targets: BMP forms our own reader decodes (16 and 64
bits, bitfields in every header, 2 bits, long and 3-byte colour tables, OS/2 2.x headers, RLE4,
RLE8 and RLE24 runs that leave the picture, embedded JPEG and PNG) and bad files of each raster
family (pictures claimed far larger than their data, cut-off or corrupt scans and LZW codes),
GIF frames that leave the screen or hold no pixels, JPEG with stray bytes before a marker,
and TIFFs in the sample layouts our own conversion reads (odd bit depths, signed and floating
samples, extra samples, planes, tiles, Lab, inks, orientations).
Sizes stay within the fuzz targets' pixel budget, so the checks behind it are reached.

usage: raster_seeds.py DATA_DIR BMP_SEED_DIR PICTURE_SEED_DIR
"""
import os
import struct
import sys


def bmp(width, height, bits, compression, pixels, header=40, palette=(), entry=4, masks=(),
        clr_used=None):
    info = struct.pack('<IiiHHIIiiII', header, width, height, 1, bits, compression, len(pixels),
                       2835, 2835, len(palette) if clr_used is None else clr_used, 0)
    in_header = header >= 52 and header != 64
    if in_header:
        info += b''.join(struct.pack('<I', m) for m in masks)
    info = (info + bytes(124))[:header]
    if not in_header:
        info += b''.join(struct.pack('<I', m) for m in masks)
    for r, g, b in palette:
        info += bytes((b, g, r)) + (b'\0' if entry == 4 else b'')
    head = b'BM' + struct.pack('<IHHI', 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + pixels


def rows(width, height, nbytes, value):
    stride = (width * nbytes + 3) // 4 * 4
    out = bytearray()
    for y in range(height):
        row = b''.join(value(x, y).to_bytes(nbytes, 'little') for x in range(width))
        out += row + bytes(stride - len(row))
    return bytes(out)


def packed(width, height, bits):
    stride = (width * bits + 31) // 32 * 4
    out = bytearray()
    for y in range(height):
        row = bytearray(stride)
        for x in range(width):
            bit = x * bits
            row[bit // 8] |= ((x * 7 + y * 3) % (1 << bits)) << (8 - bits - bit % 8)
        out += row
    return bytes(out)


def palette(bits):
    return [((i * 53) & 255, (i * 101 + 40) & 255, 255 - i) for i in range(1 << bits)]


def gif(width, height, codes, frame=None, transparent=None, interlaced=False, image=True):
    """One frame over a 4-colour table, its LZW codes 3 bits wide; the frame (left, top, width,
    height) covers the screen unless given, and holds no image data when `image` is false."""
    out = b'GIF89a' + struct.pack('<HHBBB', width, height, 0x81, 0, 0)
    out += bytes((0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255))
    if transparent is not None:
        out += b'\x21\xf9\x04\x01\x00\x00' + bytes((transparent, 0))
    if frame is None:
        out += b',' + struct.pack('<HHHHB', 0, 0, width, height, 0x40 if interlaced else 0)
    elif frame:
        out += b',' + struct.pack('<HHHHB', *frame, 0x40 if interlaced else 0)
    if frame == () or not image:
        return out + b';'
    out += b'\x02'
    acc = count = 0
    data = bytearray()
    for code in codes:
        acc |= code << count
        count += 3
        while count >= 8:
            data.append(acc & 255)
            acc >>= 8
            count -= 8
    if count:
        data.append(acc & 255)
    for at in range(0, len(data), 255):
        block = data[at:at + 255]
        out += bytes((len(block),)) + block
    return out + b'\0;'


def literals(indices, end=True):
    codes = []
    for i, v in enumerate(indices):
        if i % 2 == 0:
            codes.append(4)
        codes.append(v)
    return codes + ([5] if end else [])


def jpeg_variants(jpeg):
    sof = jpeg.find(b'\xff\xc0')
    sos = jpeg.find(b'\xff\xda')
    start = sos + 2 + int.from_bytes(jpeg[sos + 2:sos + 4], 'big')
    scan = len(jpeg) - 2 - start
    claimed = bytearray(jpeg)
    claimed[sof + 5:sof + 9] = struct.pack('>HH', 1000, 1000)
    garbled = bytearray(jpeg)
    garbled[start + scan // 2:start + scan // 2 + 40] = b'\xff' * 40
    return {
        'jpeg-claims-1000x1000.jpg': bytes(claimed),
        'jpeg-scan-removed.jpg': jpeg[:start + scan // 4] + jpeg[-2:],
        'jpeg-markers-in-scan.jpg': bytes(garbled),
        'jpeg-no-eoi.jpg': jpeg[:-2],
    }


def bmp_seeds(data):
    w, h = 19, 7
    rle8_outside = bytes((12, 3, 0, 0, 0, 0, 0, 10, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 0, 2, 0, 40))
    rle4_outside = bytes((0, 9, 0x12, 0x34, 0x56, 0x78, 0x90, 0, 0, 1))
    rle24 = bytes((30, 16, 32, 48, 0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 2, 2, 0,
                   1, 64, 80, 96, 0, 1))
    seeds = {
        'bmp16-555.bmp': bmp(w, h, 16, 0, rows(w, h, 2, lambda x, y: (x * 1000 + y) % 0x8000)),
        'bmp16-565-v2.bmp': bmp(w, h, 16, 3, rows(w, h, 2, lambda x, y: x * 2000 % 65536),
                                header=52, masks=(0xF800, 0x07E0, 0x001F)),
        'bmp16-4444-alphabitfields.bmp': bmp(w, h, 16, 6, rows(w, h, 2, lambda x, y: x * 3001 % 65536),
                                             masks=(0x0F00, 0x00F0, 0x000F, 0xF000)),
        'bmp32-1010102-v3.bmp': bmp(w, h, 32, 3, rows(w, h, 4, lambda x, y: x * 53 << 20 | y),
                                    header=56, masks=(0x3FF00000, 0xFFC00, 0x3FF, 0)),
        'bmp64.bmp': bmp(w, h, 64, 0, rows(w, h, 8, lambda x, y: (x * 700) | (8192 << 48))),
        'bmp2.bmp': bmp(w, h, 2, 0, packed(w, h, 2), palette=palette(2)),
        'bmp4-long-table.bmp': bmp(w, h, 4, 0, packed(w, h, 4),
                                   palette=palette(4) + [(255, 0, i) for i in range(20)]),
        'os2v2-16.bmp': bmp(w, h, 8, 0, packed(w, h, 8), header=16, palette=palette(8)),
        'os2v2-24-3byte.bmp': bmp(w, h, 8, 0, packed(w, h, 8), header=24, palette=palette(8),
                                  entry=3),
        'os2v2-64-3byte.bmp': bmp(w, h, 8, 0, packed(w, h, 8), header=64, palette=palette(8),
                                  entry=3),
        'rle24.bmp': bmp(w, h, 24, 4, rle24, header=64),
        'rle8-outside.bmp': bmp(8, 5, 8, 1, rle8_outside, palette=palette(8)),
        'rle4-outside.bmp': bmp(6, 2, 4, 2, rle4_outside, palette=palette(4)),
        'rle8-only-line-ends.bmp': bmp(1000, 1000, 8, 1, b'\0\0' * 1000 + b'\0\1',
                                       palette=palette(8)),
        'rle8-ends-early.bmp': bmp(1000, 1000, 8, 1, b'\x05\x01' * 10, palette=palette(8)),
        'bmp24-claims-1000x1000.bmp': bmp(1000, 1000, 24, 0, bytes(3000)),
    }
    for name, compression in (('baseline.jpg', 4), ('small.png', 5)):
        with open(os.path.join(data, name), 'rb') as f:
            embedded = f.read()
        # The header's size need not match: the reader must say so, not trust it.
        size = (280, 184) if name == 'baseline.jpg' else (140, 92)
        seeds['embedded-' + name + '.bmp'] = bmp(size[0], size[1], 0, compression, embedded,
                                                 header=124)
    return seeds


def picture_seeds(data):
    with open(os.path.join(data, 'baseline.jpg'), 'rb') as f:
        seeds = jpeg_variants(f.read())
    seeds.update(tiff_seeds())
    frame20 = [(i * 7 + i // 5) % 4 for i in range(20)]
    seeds.update({
        'gif-claims-1000x1000.gif': gif(1000, 1000, literals([1, 2, 3, 1, 2, 3])),
        'gif-ends-early.gif': gif(10, 10, literals([1, 2, 3, 1, 2])),
        'gif-code-outside-table.gif': gif(2, 2, [4, 1, 7, 5]),
        'gif-cut-in-data.gif': gif(4, 4, literals([1, 2, 3], end=False))[:-2],
        'gif-whole.gif': gif(5, 4, literals([(i * 7 + i // 5) % 4 for i in range(20)])),
        'gif-frame-inside-screen.gif': gif(9, 14, literals(frame20), frame=(3, 2, 5, 4)),
        'gif-frame-past-screen.gif': gif(6, 3, literals(frame20), frame=(3, 2, 5, 4),
                                         transparent=1, interlaced=True),
        'gif-zero-wide-frame.gif': gif(7, 5, literals([1]), frame=(2, 1, 0, 4)),
        'gif-zero-high-frame-no-data.gif': gif(7, 5, [], frame=(2, 1, 4, 0), image=False),
        'gif-no-frame.gif': gif(7, 5, [], frame=()),
        'gif-screen-0x0.gif': gif(0, 0, [], frame=()),
    })
    stray = b'\x00\x13junk\xff\x00\x7f'
    jpeg = seeds['jpeg-no-eoi.jpg'] + b'\xff\xd9'
    dqt, sos = jpeg.find(b'\xff\xdb'), jpeg.find(b'\xff\xda')
    seeds.update({
        'jpeg-stray-before-dqt.jpg': jpeg[:dqt] + stray + jpeg[dqt:],
        'jpeg-stray-before-sos.jpg': jpeg[:sos] + stray + jpeg[sos:],
        'jpeg-stray-scan-removed.jpg': jpeg[:sos] + stray + seeds['jpeg-scan-removed.jpg'][sos:],
    })
    return seeds


def tiff(width, height, bits, samples, photometric, fmt=1, planar=1, extra=(), orientation=1,
         tile=None, big=False):
    """An uncompressed TIFF whose samples run through every value; one strip (or tile) a plane."""
    e = '>' if big else '<'
    planes = samples if planar == 2 else 1
    per_plane = 1 if planar == 2 else samples
    cols = tile or width
    lines = tile or height
    row_bytes = (cols * per_plane * bits + 7) // 8
    blocks = []
    across = (width + cols - 1) // cols
    down = (height + lines - 1) // lines
    for plane in range(planes):
        for block in range(across * down):
            data = bytearray()
            for y in range(lines):
                row = bytearray(row_bytes)
                for i in range(cols * per_plane):
                    value = ((i + 1) * 2654435761 + (y + block) * 40503 + plane * 97) % (1 << bits)
                    if bits % 8 == 0:
                        row[i * bits // 8:(i + 1) * bits // 8] = value.to_bytes(bits // 8, 'big' if big else 'little')
                    else:
                        for b in range(bits):
                            at = i * bits + b
                            row[at // 8] |= ((value >> (bits - 1 - b)) & 1) << (7 - at % 8)
                data += row
            blocks.append(bytes(data))
    entries = []

    def entry(tag, kind, values):
        entries.append((tag, kind, list(values)))

    entry(256, 4, [width])
    entry(257, 4, [height])
    entry(258, 3, [bits] * samples)
    entry(259, 3, [1])
    entry(262, 3, [photometric])
    entry(274, 3, [orientation])
    entry(277, 3, [samples])
    entry(284, 3, [planar])
    if extra:
        entry(338, 3, extra)
    entry(339, 3, [fmt] * samples)
    offsets_tag, counts_tag = (324, 325) if tile else (273, 279)
    if tile:
        entry(322, 3, [tile])
        entry(323, 3, [tile])
    else:
        entry(278, 4, [height])
    entry(offsets_tag, 4, [0] * len(blocks))
    entry(counts_tag, 4, [len(b) for b in blocks])
    entries.sort()
    size = {3: 2, 4: 4}
    ifd_at = 8
    extra_at = ifd_at + 2 + 12 * len(entries) + 4
    out_extra = bytearray()
    data_at = extra_at + sum(size[k] * len(v) for _, k, v in entries if size[k] * len(v) > 4)
    offsets, at = [], data_at
    for b in blocks:
        offsets.append(at)
        at += len(b)
    ifd = struct.pack(e + 'H', len(entries))
    for tag, kind, values in entries:
        if tag == offsets_tag:
            values = offsets
        packed_values = b''.join(struct.pack(e + ('H' if kind == 3 else 'I'), v) for v in values)
        if len(packed_values) <= 4:
            ifd += struct.pack(e + 'HHI', tag, kind, len(values)) + (packed_values + bytes(4))[:4]
        else:
            ifd += struct.pack(e + 'HHII', tag, kind, len(values), extra_at + len(out_extra))
            out_extra += packed_values
    head = (b'MM\0*' if big else b'II*\0') + struct.pack(e + 'I', ifd_at)
    return head + ifd + struct.pack(e + 'I', 0) + bytes(out_extra) + b''.join(blocks)


def tiff_seeds():
    return {
        'tiff-grey-12.tif': tiff(13, 5, 12, 1, 1),
        'tiff-rgb-5-big.tif': tiff(11, 4, 5, 3, 2, big=True),
        'tiff-grey-signed-16.tif': tiff(9, 4, 16, 1, 1, fmt=2),
        'tiff-grey-half.tif': tiff(9, 4, 16, 1, 1, fmt=3),
        'tiff-rgb-double-big.tif': tiff(5, 3, 64, 3, 2, fmt=3, big=True),
        'tiff-rgba-extra-24.tif': tiff(7, 3, 24, 5, 2, extra=(1, 0)),
        'tiff-grey-alpha-planes.tif': tiff(8, 6, 8, 2, 1, planar=2, extra=(2,)),
        'tiff-lab.tif': tiff(6, 4, 8, 3, 8),
        'tiff-cmyk-16.tif': tiff(6, 4, 16, 4, 5),
        'tiff-miniswhite-3-orientation-5.tif': tiff(10, 3, 3, 1, 0, orientation=5),
        'tiff-rgb-10-tiles-planes.tif': tiff(20, 18, 10, 3, 2, planar=2, tile=16),
    }


def main():
    data, bmp_dir, picture_dir = sys.argv[1:4]
    bmps = bmp_seeds(data)
    for directory, seeds in ((bmp_dir, bmps), (picture_dir, {**bmps, **picture_seeds(data)})):
        os.makedirs(directory, exist_ok=True)
        for name, content in seeds.items():
            with open(os.path.join(directory, 'gen-' + name), 'wb') as f:
                f.write(content)


if __name__ == '__main__':
    main()
