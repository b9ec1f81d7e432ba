#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UBSan on) into build-fuzz/ and runs each for a bounded time over its seed
# corpus in fuzz/corpus/<name>/. New inputs go to a temporary folder, so the
# seeds in the repository stay as they are. Any crash, leak, read out of
# bounds, hang (over 10 s for one input) or failed check ends the script with
# an error; the crashing input is kept in build-fuzz/artifacts/.
#   scripts/fuzz.sh [seconds per target, default 15] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
shift || true

jobs=$(nproc 2>/dev/null || echo 2)
if (( jobs > 4 )); then jobs=4; fi
cxx=clang++-14
cc=clang-14
if ! command -v "$cxx" >/dev/null 2>&1; then cxx=clang++; cc=clang; fi
# CI sets QUARNEL_WERROR=ON (warnings are errors there, not in users' builds).
CC=$cc CXX=$cxx cmake -S . -B build-fuzz -DQUARNEL_BUILD_FUZZ=ON -DQUARNEL_WERROR="${QUARNEL_WERROR:-OFF}" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
targets=("$@")
if (( ${#targets[@]} == 0 )); then
  for src in fuzz/*_fuzz.cc; do targets+=("$(basename "$src" .cc)"); done
fi
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

artifacts=build-fuzz/artifacts
mkdir -p "$artifacts"
for target in "${targets[@]}"; do
  corpus=fuzz/corpus/${target%_fuzz}
  work=$(mktemp -d)
  echo "fuzzing $target for ${seconds}s"
  set +e
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -artifact_prefix="$artifacts/$target-" -print_final_stats=1 \
    "$work" "$corpus" >"$work.log" 2>&1
  status=$?
  set -e
  grep -E '^stat::number_of_executed_units|^(==[0-9]+==)?ERROR|^SUMMARY' "$work.log" | sed "s/^/  /" || true
  if (( status != 0 )); then
    tail -n 60 "$work.log" >&2
    echo "fuzzing $target failed" >&2
    rm -rf "$work" "$work.log"
    exit "$status"
  fi
  rm -rf "$work" "$work.log"
done
