#!/usr/bin/env bash
# kestrix-batch against ImageMagick and libvips on the same 100 photos of 2 MP each, grayscale
# then sepia, writing BMP, with the same number of workers.
#   bench/batch_compare.sh [BUILD_DIR] [JOBS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
jobs=${2:-$(nproc)}
batch="$build/src/batch/kestrix-batch"
convert=/usr/bin/convert # ImageMagick itself, not whatever else PATH may put first
[ -x "$batch" ] || { echo "build kestrix-batch first: $batch" >&2; exit 1; }
command -v vips >/dev/null || { echo "vips (libvips-tools) is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/kx" "$work/im" "$work/vips"
# 1732 x 1155 = 2.0 MP photo-like pictures, each a little different.
"$convert" -size 1732x1155 plasma:fractal -seed 7 -blur 0x1 -quality 90 "$work/seed.jpg"
for i in $(seq -w 1 100); do
  "$convert" "$work/seed.jpg" -roll "+$((10#$i * 13))+$((10#$i * 7))" -quality 90 "$work/in/p$i.jpg"
done

now() { date +%s.%N; }
run() { # label, command...
  local label=$1; shift
  local t0 t1
  t0=$(now); "$@"; t1=$(now)
  echo "$label $(echo "$t1 - $t0" | bc -l)"
}

export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1
kx=$(run kestrix "$batch" -j "$jobs" -o "$work/kx" --op gray --op sepia "$work"/in/*.jpg | awk '{print $2}')
im=$(run imagemagick sh -c "ls '$work'/in/*.jpg | xargs -P $jobs -I{} sh -c '$convert \"\$1\" -colorspace Gray -sepia-tone 80% BMP3:\"$work/im/\$(basename \"\$1\" .jpg).bmp\"' _ {}" | awk '{print $2}')
# libvips: b-w, then a sepia recombination matrix, written as BMP through its magick saver.
cat > "$work/sepia.mat" <<'MAT'
3 3
0.393 0.769 0.189
0.349 0.686 0.168
0.272 0.534 0.131
MAT
vp=$(run vips sh -c "ls '$work'/in/*.jpg | xargs -P $jobs -I{} sh -c 'f={}; b=\$(basename \$f .jpg); vips colourspace \$f $work/vips/\$b-g.v b-w && vips bandjoin \"$work/vips/\$b-g.v $work/vips/\$b-g.v $work/vips/\$b-g.v\" $work/vips/\$b-3.v && vips recomb $work/vips/\$b-3.v $work/vips/\$b-s.v $work/sepia.mat && vips cast $work/vips/\$b-s.v $work/vips/\$b.bmp uchar; rm -f $work/vips/\$b-g.v $work/vips/\$b-3.v $work/vips/\$b-s.v'" | awk '{print $2}')

printf 'files: %s photos of 1732x1155, --op gray --op sepia, %s workers\n' "$(ls "$work/in" | wc -l)" "$jobs"
printf 'kestrix-batch  %8.3f s\n' "$kx"
printf 'ImageMagick    %8.3f s   (kestrix / ImageMagick = %.2f)\n' "$im" "$(echo "$kx / $im" | bc -l)"
printf 'libvips        %8.3f s   (kestrix / libvips = %.2f)\n' "$vp" "$(echo "$kx / $vp" | bc -l)"
printf 'outputs: kestrix %s, ImageMagick %s, libvips %s\n' "$(ls "$work/kx" | wc -l)" "$(ls "$work/im" | wc -l)" "$(ls "$work/vips" | grep -c bmp || true)"
