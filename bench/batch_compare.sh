#!/usr/bin/env bash
# kestrix-batch against ImageMagick and libvips on the same 100 photos of 2 MP each, grayscale
# then sepia, written as PNG and as JPEG at quality 90, on fair terms: the same number of
# workers, one thread each (kestrix-batch's workers and kernels share one pool of that many
# threads), one call per file for the others.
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
mkdir -p "$work/in"
# 1732 x 1155 = 2.0 MP photo-like pictures (smooth shapes, a camera's grain), each different.
"$convert" rose: -resize '1732x1155!' -attenuate 0.4 +noise Gaussian -quality 90 "$work/seed.jpg"
for i in $(seq -w 1 100); do
  "$convert" "$work/seed.jpg" -roll "+$((10#$i * 13))+$((10#$i * 7))" -quality 90 "$work/in/p$i.jpg"
done
# libvips in one call per file: gray as the mean of the channels, then the usual sepia matrix,
# folded into one recombination.
python3 - > "$work/graysepia.mat" <<'PY'
s = [[0.393, 0.769, 0.189], [0.349, 0.686, 0.168], [0.272, 0.534, 0.131]]
print("3 3")
for row in s:
    print(" ".join(["%.6f" % (sum(row) / 3)] * 3))
PY

now() { date +%s.%N; }
seconds() { # command...: wall time
  local t0 t1
  t0=$(now); "$@"; t1=$(now)
  echo "$t1 - $t0" | bc -l
}

export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1
printf 'files: %s photos of 1732x1155, --op gray --op sepia, %s workers of one thread each\n' \
  "$(ls "$work/in" | wc -l)" "$jobs"
for format in png jpg; do
  for tool in kx im vips; do rm -rf "$work/$tool"; mkdir "$work/$tool"; done
  if [ "$format" = jpg ]; then kxq=(--quality 90); imq=(-quality 90); vq='[Q=90]'; else kxq=(); imq=(); vq=''; fi
  kx=$(seconds "$batch" -j "$jobs" -o "$work/kx" --format "$format" "${kxq[@]}" --op gray --op sepia "$work"/in/*.jpg)
  im=$(seconds sh -c "ls '$work'/in/*.jpg | xargs -P $jobs -I{} sh -c '$convert \"\$1\" -colorspace Gray -sepia-tone 80% ${imq[*]} \"$work/im/\$(basename \"\$1\" .jpg).$format\"' _ {}")
  vp=$(seconds sh -c "ls '$work'/in/*.jpg | xargs -P $jobs -I{} sh -c 'vips recomb \"\$1\" \"$work/vips/\$(basename \"\$1\" .jpg).$format$vq\" $work/graysepia.mat' _ {}")
  printf '%s:\n' "$format"
  printf '  kestrix-batch  %8.3f s\n' "$kx"
  printf '  ImageMagick    %8.3f s   (kestrix / ImageMagick = %.2f)\n' "$im" "$(echo "$kx / $im" | bc -l)"
  printf '  libvips        %8.3f s   (kestrix / libvips = %.2f)\n' "$vp" "$(echo "$kx / $vp" | bc -l)"
  printf '  outputs: kestrix %s, ImageMagick %s, libvips %s; bytes: %s, %s, %s\n' \
    "$(ls "$work/kx" | wc -l)" "$(ls "$work/im" | wc -l)" "$(ls "$work/vips" | wc -l)" \
    "$(du -sb "$work/kx" | cut -f1)" "$(du -sb "$work/im" | cut -f1)" "$(du -sb "$work/vips" | cut -f1)"
done
