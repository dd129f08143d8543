#!/usr/bin/env bash
# kestrix-batch's default output settings against ImageMagick's and libvips' defaults, on one
# photo-like picture of 6 MP: wall time (best of 3) and bytes of each output, one worker and one
# thread each. The operation is invert twice, which gives the input's pixels back at almost no
# cost, so that the figures are the encoders'.
#   bench/batch_defaults.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
batch="$build/src/batch/kestrix-batch"
convert=/usr/bin/convert
[ -x "$batch" ] || { echo "build kestrix-batch first: $batch" >&2; exit 1; }
command -v vips >/dev/null || { echo "vips (libvips-tools) is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 3000 x 2000: smooth shapes and a camera's grain, as bench/batch_compare.sh makes its photos.
"$convert" rose: -resize '3000x2000!' -attenuate 0.4 +noise Gaussian "$work/photo.png"
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1

best() { # output command...: the best wall time of 3 runs, in seconds
  local out=$1 best=999 t0 t1 t
  shift
  for _ in 1 2 3; do
    rm -f "$out"
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    best=$(echo "if ($t < $best) $t else $best" | bc -l)
  done
  echo "$best"
}
row() { # label output command...
  local label=$1 out=$2
  shift 2
  local t
  t=$(best "$out" "$@")
  printf '  %-38s %7.3f s %11s bytes\n' "$label" "$t" "$(stat -c %s "$out")"
}

echo "input: 3000x2000 photo-like PNG ($(stat -c %s "$work/photo.png") bytes)"
mkdir "$work/k"
kx=(-j 1 --overwrite --op invert --op invert -o "$work/k")
for format in png jpg webp; do
  echo "$format:"
  case $format in
  png)
    row "kestrix-batch (compression 6)" "$work/k/photo.png" "$batch" "${kx[@]}" --format png "$work/photo.png"
    row "vips copy" "$work/v.png" vips copy "$work/photo.png" "$work/v.png"
    row "ImageMagick convert" "$work/m.png" "$convert" "$work/photo.png" "$work/m.png" ;;
  jpg)
    row "kestrix-batch (quality 90, 4:4:4)" "$work/k/photo.jpg" "$batch" "${kx[@]}" --format jpg "$work/photo.png"
    row "vips copy [Q=90] (4:4:4 from Q 90)" "$work/v.jpg" vips copy "$work/photo.png" "$work/v.jpg[Q=90]"
    row "ImageMagick -quality 90 (4:4:4)" "$work/m.jpg" "$convert" "$work/photo.png" -quality 90 "$work/m.jpg" ;;
  webp)
    row "kestrix-batch (quality 90, method 4)" "$work/k/photo.webp" "$batch" "${kx[@]}" --format webp "$work/photo.png"
    row "vips copy [Q=90]" "$work/v.webp" vips copy "$work/photo.png" "$work/v.webp[Q=90]"
    row "ImageMagick -quality 90" "$work/m.webp" "$convert" "$work/photo.png" -quality 90 "$work/m.webp" ;;
  esac
done
