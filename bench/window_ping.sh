#!/usr/bin/env bash
# The longest unanswered _NET_WM_PING of the real window under Xvfb and openbox while it opens a
# 192 MP PNG through the file dialog and softens it (bench/window_ping.py).
#   bench/window_ping.sh [BUILD_DIR]    BUILD_DIR defaults to build/bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 "$root/bench/window_ping.py" "${1:-$root/build/bench}"
