#!/usr/bin/env bash
# kestrix-batch on one JPEG beside `djpeg -bmp` of the same file (which decodes and writes a BMP:
# the floor for this job), run by run in pairs so that both meet the same machine; prints the
# median of the per-pair ratios for each operation and the peak memory beside pixelBytes, and
# first what either program costs before any picture: its start and exit alone (--version).
#   bench/batch_vs_djpeg.sh [BUILD_DIR] [RUNS] [OPS]   OPS: a comma list of the 24 MP operations
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${2:-15}
ops=${3:-invert,contrast,rgb,mono:3,gray,sepia,diffuse,sharp,soft,emboss:1,outline}
batch="$build/src/batch/kestrix-batch"
convert=/usr/bin/convert
[ -x "$batch" ] || { echo "build kestrix-batch first: $batch" >&2; exit 1; }
command -v djpeg >/dev/null || { echo "djpeg (libjpeg-turbo-progs) is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Photo-like pictures: smooth shapes with the grain of a camera sensor, at quality 90.
"$convert" rose: -resize '6000x4000!' -attenuate 0.4 +noise Gaussian -quality 90 "$work/p24.jpg"
"$convert" rose: -resize '1224x816!' -attenuate 0.4 +noise Gaussian -quality 90 "$work/p1.jpg"
mkdir "$work/out"

python3 - "$batch" "$work" "$runs" "$ops" <<'PY'
import os, statistics, subprocess, sys, time
batch, work, runs, ops24 = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split(",")
out = os.path.join(work, "out")

def timed(cmd, quiet=False):
    out = subprocess.DEVNULL if quiet else None
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=out, stderr=out)
    return time.perf_counter() - t0

def peak_kb(cmd):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True, capture_output=True, text=True)
    return int(r.stderr.strip().splitlines()[-1])

def pair(photo, op, jobs):
    kx = [batch, "--overwrite", "-j", jobs, "-o", out, "--op", op, photo]
    dj = ["djpeg", "-bmp", "-outfile", os.path.join(out, "djpeg.bmp"), photo]
    timed(kx); timed(dj)  # warm the page cache and the libraries
    ratios, kxs, djs = [], [], []
    for _ in range(runs):
        a, b = timed(kx), timed(dj)
        kxs.append(a); djs.append(b); ratios.append(a / b)
    return statistics.median(ratios), statistics.median(kxs), statistics.median(djs), peak_kb(kx), peak_kb(dj)

# Loading the libraries and starting up, the fixed cost that a small picture makes visible.
kxs, djs = [], []
for _ in range(runs):
    kxs.append(timed([batch, "--version"], True))
    djs.append(timed(["djpeg", "-version"], True))
print(f"start-up, {runs} pairs, medians: kestrix-batch --version {statistics.median(kxs)*1000:.1f}ms, "
      f"djpeg -version {statistics.median(djs)*1000:.1f}ms")

for name, photo, ops in [("24 MP", "p24.jpg", ops24),
                         ("1 MP", "p1.jpg", ["gray"])]:
    path = os.path.join(work, photo)
    out_w, out_h = map(int, subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True).stdout.split())
    pixel_bytes = (3 * out_w + 3) // 4 * 4 * out_h
    print(f"{name} ({out_w}x{out_h}, pixelBytes {pixel_bytes / 2**20:.1f} MB), {runs} pairs, medians:")
    print(f"  {'op':9} {'kestrix':>9} {'djpeg':>9} {'ratio':>6}   {'peak kestrix':>12} {'= x pixelBytes + MB':>20}  {'peak djpeg':>10}")
    for op in ops:
        for jobs in (["1"] if name == "1 MP" else ["1"]):
            ratio, kx, dj, kxm, djm = pair(path, op, jobs)
            over = kxm / 1024 - pixel_bytes / 2**20
            print(f"  {op:9} {kx*1000:7.1f}ms {dj*1000:7.1f}ms {ratio:6.2f}   {kxm/1024:10.1f}MB {kxm*1024/pixel_bytes:9.2f}x {over:+7.1f}MB  {djm/1024:8.1f}MB")
PY
