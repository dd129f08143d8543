#!/usr/bin/env bash
# Builds Kestrix (installing what the build needs) and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BENCH=OFF >/dev/null
cmake --build "$root/build/release" --target kestrix
exec "$root/build/release/src/app/kestrix"
