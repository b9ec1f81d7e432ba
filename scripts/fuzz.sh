#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 14 (AddressSanitizer and
# UBSan on, coverage from the whole engine) into build-fuzz/ and runs each
# for a bounded time from its seed inputs in fuzz/corpus/<name>/ (the target's
# name without "_fuzz"). The seeds are copied to a temporary folder, so a run
# adds nothing to the checkout. Any crash, leak, hang (over 10 s for one
# input) or failed check ends the script with an error.
#   scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

jobs=$(nproc 2>/dev/null || echo 2)
if (( jobs > 4 )); then jobs=4; fi
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQUARNEL_BUILD_FUZZ=ON -DQUARNEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
targets=()
for src in fuzz/*_fuzz.cc; do targets+=("$(basename "$src" .cc)"); done
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

for target in "${targets[@]}"; do
  work=$(mktemp -d)
  cp "fuzz/corpus/${target%_fuzz}"/* "$work"/
  echo "fuzzing $target for ${seconds}s"
  status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/" -print_final_stats=1 "$work" > "$work/log" 2>&1 || status=$?
  tail -n 12 "$work/log"
  rm -rf "$work"
  if (( status != 0 )); then
    echo "fuzzing $target failed" >&2
    exit "$status"
  fi
done
