#!/usr/bin/env bash
# Open in the real window beside feh's start to its first pixel, in pairs under Xvfb and openbox,
# for a 24 MP JPEG, PNG and uncompressed TIFF (bench/window_vs_feh.py).
#   bench/window_vs_feh.sh [BUILD_DIR] [ROUNDS] [FORMATS] [fresh]
#   BUILD_DIR defaults to build/bench, ROUNDS to 7, FORMATS (some of JPEG,PNG,TIFF) to all three;
#   `fresh` starts Kestrix anew before each pair (the first large picture of a process)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 "$root/bench/window_vs_feh.py" "${1:-$root/build/bench}" "${2:-7}" "${3:-}" ${4:+"$4"}
