#!/usr/bin/env bash
# kestrix-batch's peak resident memory over a load and a BMP write, per input format, beside the
# picture's 24-bit pixel bytes and beside djpeg's decode of the JPEG (one picture, one worker):
# a 53 KB RLE8 file of 26000 x 26000 line ends, a 24-bit BMP of 8000 x 8000 (192 MB) and
# 6000 x 4000 PNG, TIFF, WebP, GIF and JPEG made from a BMP of a pattern. The operation is invert
# twice, done in place: the figures are the load's and the write's. Then the streamed road: the
# JPEG and the PNG written as PNG, JPEG, TIFF, WebP and lossless WebP, the same operations.
#   bench/batch_peak.sh [KESTRIX_BATCH]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
batch=${1:-$root/build/test/src/batch/kestrix-batch}
[ -x "$batch" ] || { echo "build kestrix-batch first: $batch" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
def bmp(path, w, h, bits, compression, palette, data):
    off = 14 + 40 + len(palette)
    with open(path, 'wb') as f:
        f.write(b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off))
        f.write(struct.pack('<IiiHHIIiiII', 40, w, h, 1, bits, compression, len(data), 2835, 2835,
                            len(palette) // 4, 0))
        f.write(palette)
        f.write(data)
grey = b''.join(struct.pack('<I', i * 0x010101) for i in range(256))
bmp(f'{work}/rle.bmp', 26000, 26000, 8, 1, grey, b'\0\0' * 26000 + b'\0\1')
def rows(w, h):
    stride = (w * 3 + 3) & ~3
    row = bytearray(stride)
    for x in range(w):
        row[3 * x:3 * x + 3] = bytes(((x * 3) & 255, (x * 7) & 255, (x >> 3) & 255))
    out = bytearray()
    for y in range(h):
        out += row[(y % 64) * 3:] + row[:(y % 64) * 3]
    return bytes(out)
bmp(f'{work}/large.bmp', 8000, 8000, 24, 0, b'', rows(8000, 8000))
bmp(f'{work}/photo.bmp', 6000, 4000, 24, 0, b'', rows(6000, 4000))
PY
for f in png tiff webp jpg; do
  "$batch" -q -j 1 --op invert --op invert --format "$f" -o "$work/in-$f" --mkdir "$work/photo.bmp"
  mv "$work/in-$f"/photo.* "$work/photo.$f"
done
/usr/bin/convert "$work/photo.bmp" "$work/photo.gif"

peak() { # the peak resident set of a command that must succeed, in bytes
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }
  awk '{printf "%.0f", $1 * 1024}' "$work/rss"
}
ratio() { echo "scale=3; $1 / $2" | bc; }
idle=$(peak "$batch" --version)
printf '%-10s %10s %10s %10s\n' input pixel_MB peak_MB ratio
for input in rle.bmp large.bmp photo.bmp photo.png photo.tiff photo.webp photo.gif photo.jpg; do
  case $input in
    rle.bmp) pixels=$((26000 * 26000 * 3)) ;;
    large.bmp) pixels=$((8000 * 8000 * 3)) ;;
    *) pixels=$((6000 * 4000 * 3)) ;;
  esac
  rm -rf "$work/out"
  p=$(peak "$batch" -q -j 1 --op invert --op invert -o "$work/out" --mkdir "$work/$input")
  printf '%-10s %10d %10d %10s\n' "$input" $((pixels / 1000000)) $(((p - idle) / 1000000)) \
    "$(ratio $((p - idle)) $pixels)"
done
p=$(peak djpeg -bmp -outfile "$work/djpeg.bmp" "$work/photo.jpg")
echo "djpeg -bmp photo.jpg: $(((p) / 1000000)) MB, $(ratio "$p" $((6000 * 4000 * 3))) x"
printf '\n%-10s %-12s %10s %10s\n' input output peak_MB ratio
pixels=$((6000 * 4000 * 3))
for input in photo.jpg photo.png; do
  for output in png jpg tiff webp webp-lossless; do
    options=(--format "${output%-lossless}")
    [ "$output" = webp-lossless ] && options+=(--quality 100)
    rm -rf "$work/out"
    p=$(peak "$batch" -q -j 1 --op invert --op invert "${options[@]}" -o "$work/out" --mkdir "$work/$input")
    printf '%-10s %-12s %10d %10s\n' "$input" "$output" $(((p - idle) / 1000000)) \
      "$(ratio $((p - idle)) $pixels)"
  done
done
