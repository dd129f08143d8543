#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and UBSan in
# build/fuzz, and runs each for a bounded time over a seed corpus taken from tests/data/loader.
# Exits non-zero when any target crashes, leaks, runs out of memory or hangs on an input; the
# input is kept in build/fuzz/findings.
#   scripts/fuzz.sh              60 seconds a target
#   KX_FUZZ_SEED=1 scripts/fuzz.sh 30   what CI runs: the same mutations on every machine
#   scripts/fuzz.sh 3600         longer runs by hand
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build/fuzz"
"$root/scripts/install-deps.sh" test

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRIX_FUZZ=ON -DKESTRIX_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  >/dev/null
targets=(fuzz_bmp fuzz_metafile fuzz_emfplus fuzz_picture)
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

data="$root/tests/data/loader"
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/fuzz_bmp" "$seeds/fuzz_metafile" "$seeds/fuzz_emfplus" "$seeds/fuzz_picture" "$build/findings"
find "$data" -maxdepth 2 -type f \( -name '*.bmp' -o -name '*.rle' \) -exec cp {} "$seeds/fuzz_bmp/" \;
find "$data" -maxdepth 2 -type f \( -name '*.wmf' -o -name '*.emf' \) -exec cp {} "$seeds/fuzz_metafile/" \;
find "$data" -maxdepth 2 -type f ! -name '*.md' ! -name '*.fodg' -exec cp {} "$seeds/fuzz_picture/" \;
# Our BMP forms and bad files of every raster family, written afresh on each run.
python3 "$root/tests/fuzz/raster_seeds.py" "$data" "$seeds/fuzz_bmp" "$seeds/fuzz_picture"
# The small TIFFs and GIFs of the shared raster corpus, where it is: real writers' layouts.
raster="$root/../shared/corpus/raster"
[ -d "$raster" ] || raster=/work/shared/corpus/raster
[ -d "$raster" ] && find "$raster/tiff" "$raster/gif" -maxdepth 1 -type f -size -64k \
  -exec cp {} "$seeds/fuzz_picture/" \;
# The EMF+ target reads bare EMF+ records: those of the shared corpus's EMF+ files, where it is.
python3 "$root/tests/fuzz/emfplus_seeds.py" "$root/../shared/corpus/metafile" "$seeds/fuzz_emfplus"
# Bad metafiles of every record family, the framing's faults and the slack writers leave.
python3 "$root/tests/fuzz/metafile_seeds.py" "$seeds/fuzz_metafile"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp"
# KX_FUZZ_SEED fixes libFuzzer's mutations, so that a run bounded in time explores the same
# inputs on every machine (CI uses it; runs by hand explore anew each time).
seed_option=()
[ -n "${KX_FUZZ_SEED:-}" ] && seed_option=(-seed="$KX_FUZZ_SEED")
# An input that takes longer than this is a finding: every load is bounded in time, and the
# pixel budget keeps honest inputs far below it even under the sanitizers.
input_seconds=3
status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  echo "== $t: $seconds s"
  if ! "$build/tests/fuzz/$t" "${seed_option[@]}" -max_total_time="$seconds" -timeout="$input_seconds" -rss_limit_mb=3072 \
      -max_len=262144 -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
      "$build/corpus/$t" "$seeds/$t" 2>"$build/$t.log"; then
    status=1
    echo "$t failed; see $build/$t.log and $build/findings/"
    tail -n 40 "$build/$t.log"
  else
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$build/$t.log" || true
  fi
done
exit $status
