#!/usr/bin/env bash
# kestrix-batch against libvips on one photo of 96 MP (12000 x 8000), soften written as JPEG at
# quality 90, as PNG (zlib level 6, every row filter), as an uncompressed TIFF and as WebP at
# quality 90 (effort 4), and the same photo read as a PNG and written as JPEG; all cores each:
# libvips convolves with the 3 x 3 mean, the same neighbourhood. Run by run in pairs; prints for
# each case the median of the per-pair time ratios and each peak beside the picture's pixel bytes.
#   bench/batch_vs_vips.sh [BUILD_DIR] [RUNS] [CASE...]
# CASE: jpg, png, tiff, webp, png-in (all by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${2:-7}
shift $(($# < 2 ? $# : 2))
batch="$build/src/batch/kestrix-batch"
[ -x "$batch" ] || { echo "build kestrix-batch first: $batch" >&2; exit 1; }
command -v vips >/dev/null || { echo "vips (libvips-tools) is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
/usr/bin/convert rose: -resize '6000x4000!' -attenuate 0.4 +noise Gaussian -quality 90 "$work/p24.jpg"
vips resize "$work/p24.jpg" "$work/p96.jpg[Q=90]" 2
vips copy "$work/p96.jpg" "$work/p96.png[compression=1]"
printf '3 3 9 0\n1 1 1\n1 1 1\n1 1 1\n' > "$work/mean.mat"

python3 - "$batch" "$work" "$runs" "$@" <<'PY'
import os, statistics, subprocess, sys
batch, work, runs, chosen = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
out = os.path.join(work, "out")
pixel_bytes = (3 * 12000 + 3) // 4 * 4 * 8000

def run(cmd):  # (seconds, peak KB)
    r = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + cmd, check=True, capture_output=True, text=True)
    s, kb = r.stderr.strip().splitlines()[-1].split()
    return float(s), int(kb)

# name: (input, kestrix-batch's output options, libvips' output file with its options)
cases = {
    "jpg": ("p96.jpg", ["--format", "jpg", "--quality", "90"], "vips.jpg[Q=90]"),
    "png": ("p96.jpg", ["--format", "png", "--compression", "6"], "vips.png[compression=6,filter=all]"),
    "tiff": ("p96.jpg", ["--format", "tiff"], "vips.tiff[compression=none]"),
    "webp": ("p96.jpg", ["--format", "webp", "--quality", "90"], "vips.webp[Q=90,effort=4]"),
    "png-in": ("p96.png", ["--format", "jpg", "--quality", "90"], "vips.jpg[Q=90]"),
}
print(f"96 MP soften, pixelBytes {pixel_bytes / 2**20:.1f} MB, {runs} pairs, medians:")
for name in chosen or cases:
    photo, options, target = cases[name]
    photo = os.path.join(work, photo)
    kx = [batch, "-q", "--overwrite", "-o", out] + options + ["--op", "soft", photo]
    vp = ["vips", "conv", photo, os.path.join(out, target), os.path.join(work, "mean.mat"), "--precision", "integer"]
    run(kx); run(vp)  # warm the page cache and the libraries
    ratios, a, b = [], [], []
    for _ in range(runs):
        x, y = run(kx), run(vp)
        a.append(x); b.append(y); ratios.append(x[0] / y[0])
    med = lambda v, i: statistics.median(e[i] for e in v)
    print(f"{name}: {os.path.basename(photo)} to {' '.join(options)}")
    print(f"  kestrix-batch {med(a, 0):.3f} s  peak {med(a, 1) / 1024:7.1f} MB = pixelBytes x {med(a, 1) * 1024 / pixel_bytes:.2f}")
    print(f"  libvips       {med(b, 0):.3f} s  peak {med(b, 1) / 1024:7.1f} MB = pixelBytes x {med(b, 1) * 1024 / pixel_bytes:.2f}")
    print(f"  time kestrix / libvips: median {statistics.median(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f})")
PY
