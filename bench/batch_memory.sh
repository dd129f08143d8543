#!/usr/bin/env bash
# kestrix-batch's peak memory over 64 photos of 3 MP under --memory 30, at -j 1 and at -j 64:
# the budget lets two pictures in at a time, so -j 64 should peak near the budget plus the
# process's own ~17 MB, whatever the 62 waiting workers did before. Each peak beside the
# picture's pixel bytes.
#   bench/batch_memory.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
batch="$build/src/batch/kestrix-batch"
[ -x "$batch" ] || { echo "build kestrix-batch first: $batch" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"
/usr/bin/convert rose: -resize '2048x1536!' -attenuate 0.4 +noise Gaussian -quality 90 "$work/p.jpg"
for i in $(seq -w 1 64); do cp "$work/p.jpg" "$work/in/p$i.jpg"; done
pixel_mb=$(echo "2048 * 3 * 1536 / 1048576" | bc -l)
printf '64 photos of 2048x1536 (pixelBytes %.1f MB), --memory 30, --op gray\n' "$pixel_mb"
for format in bmp jpg; do
  for jobs in 1 64; do
    kb=$(/usr/bin/time -f %M "$batch" -q --overwrite -j "$jobs" --memory 30 --format "$format" \
      -o "$work/out" --op gray "$work"/in/*.jpg 2>&1 >/dev/null | tail -1)
    printf '  %-4s -j %-3s peak %7.1f MB = pixelBytes x %.2f\n' "$format" "$jobs" \
      "$(echo "$kb / 1024" | bc -l)" "$(echo "$kb / 1024 / $pixel_mb" | bc -l)"
  done
done
