#!/usr/bin/env bash
# Builds Kestrix and runs every test: unit tests on Qt's offscreen platform, end-to-end tests of
# the real binary under an Xvfb display of their own. Exits non-zero on any failure.
#   scripts/test.sh              the normal build (build/test)
#   scripts/test.sh --sanitize   the same tests built with AddressSanitizer and UBSan (build/asan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test

build="$root/build/test"
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = --sanitize ]; then
  build="$root/build/asan"
  options=(-DCMAKE_BUILD_TYPE=Debug -DKESTRIX_SANITIZE=ON -DKESTRIX_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp"
fi

cmake -S "$root" -B "$build" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 900
