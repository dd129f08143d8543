#!/usr/bin/env bash
# kestrix-batch against libvips on one photo of 96 MP (12000 x 8000), soften written as JPEG at
# quality 90, all cores each: libvips convolves with the 3 x 3 mean, the same neighbourhood.
# Run by run in pairs; prints the median of the per-pair time ratios and each peak beside the
# picture's pixel bytes.
#   bench/batch_vs_vips.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${2:-7}
batch="$build/src/batch/kestrix-batch"
[ -x "$batch" ] || { echo "build kestrix-batch first: $batch" >&2; exit 1; }
command -v vips >/dev/null || { echo "vips (libvips-tools) is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
/usr/bin/convert rose: -resize '6000x4000!' -attenuate 0.4 +noise Gaussian -quality 90 "$work/p24.jpg"
vips resize "$work/p24.jpg" "$work/p96.jpg[Q=90]" 2
printf '3 3 9 0\n1 1 1\n1 1 1\n1 1 1\n' > "$work/mean.mat"

python3 - "$batch" "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys
batch, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
photo, out = os.path.join(work, "p96.jpg"), os.path.join(work, "out")
pixel_bytes = (3 * 12000 + 3) // 4 * 4 * 8000

def run(cmd):  # (seconds, peak KB)
    r = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + cmd, check=True, capture_output=True, text=True)
    s, kb = r.stderr.strip().splitlines()[-1].split()
    return float(s), int(kb)

kx = [batch, "-q", "--overwrite", "-o", out, "--format", "jpg", "--quality", "90", "--op", "soft", photo]
vp = ["vips", "conv", photo, os.path.join(out, "vips.jpg[Q=90]"), os.path.join(work, "mean.mat"), "--precision", "integer"]
run(kx); run(vp)  # warm the page cache and the libraries
ratios, a, b = [], [], []
for _ in range(runs):
    x, y = run(kx), run(vp)
    a.append(x); b.append(y); ratios.append(x[0] / y[0])
med = lambda v, i: statistics.median(e[i] for e in v)
print(f"96 MP soften to JPEG q90, pixelBytes {pixel_bytes / 2**20:.1f} MB, {runs} pairs, medians:")
print(f"  kestrix-batch {med(a, 0):.3f} s  peak {med(a, 1) / 1024:7.1f} MB = pixelBytes x {med(a, 1) * 1024 / pixel_bytes:.2f}")
print(f"  libvips       {med(b, 0):.3f} s  peak {med(b, 1) / 1024:7.1f} MB = pixelBytes x {med(b, 1) * 1024 / pixel_bytes:.2f}")
print(f"  time kestrix / libvips: median {statistics.median(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f})")
PY
