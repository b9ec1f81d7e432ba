#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UBSan on) into build-fuzz/ and runs each for a bounded time over its seed
# corpus in fuzz/corpus/<name>/. New inputs go to a temporary folder, so the
# seeds in the repository stay as they are. Any crash, leak, hang (over 10 s
# for one input) or failed check ends the script with an error.
#   scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

jobs=$(nproc 2>/dev/null || echo 2)
if (( jobs > 4 )); then jobs=4; fi
cxx=clang++-14
cc=clang-14
if ! command -v "$cxx" >/dev/null 2>&1; then cxx=clang++; cc=clang; fi
CC=$cc CXX=$cxx cmake -S . -B build-fuzz -DQUARNEL_BUILD_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
targets=()
for src in fuzz/*_fuzz.cc; do targets+=("$(basename "$src" .cc)"); done
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

for target in "${targets[@]}"; do
  corpus=fuzz/corpus/${target%_fuzz}
  work=$(mktemp -d)
  echo "fuzzing $target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -artifact_prefix="$work/" -print_final_stats=0 "$work" "$corpus" 2>&1 | tail -n 5
  status=${PIPESTATUS[0]}
  rm -rf "$work"
  if (( status != 0 )); then
    echo "fuzzing $target failed" >&2
    exit "$status"
  fi
done
