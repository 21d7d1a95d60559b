#!/usr/bin/env bash
# Builds the libFuzzer targets (one per built plug-in, and kviz's audio input) and runs each for a
# bounded time from the committed seed corpus. A crash, a sanitizer report, a
# frame that breaks the contract or an input that runs past the time-out fails.
#
#   scripts/fuzz.sh [seconds per target]      (default 30, or KIVO_FUZZ_SECONDS)
#   KIVO_FUZZ_BUILD_DIR=build/other scripts/fuzz.sh   to build elsewhere
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${KIVO_FUZZ_SECONDS:-30}}"
build="${KIVO_FUZZ_BUILD_DIR:-build/fuzz}"

if [[ "$build" == build/fuzz ]]; then
  cmake --preset fuzz
else
  # Same settings as the preset, in another folder.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DKIVO_SANITIZE=ON -DKIVO_BUILD_FUZZERS=ON \
    -DKIVO_BUILD_TESTS=OFF -DKIVO_BUILD_BENCH=OFF -DKIVO_BUILD_TOOLS=OFF
fi
cmake --build "$build"

# allocator_may_return_null: a plug-in told an absurd size must cope with the
# allocation failing, as it would outside the sanitizer.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Leaks inside system libraries, as the sanitizer tests suppress them.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if (( ${#targets[@]} == 0 )); then
  echo "fuzz: no fuzz targets were built" >&2
  exit 1
fi

# One fuzzer per core at a time: each is a single process, so on a small CI
# machine this halves the wall time without shortening any run.
jobs="${KIVO_FUZZ_JOBS:-$(nproc)}"

fuzz_one() {
  local target=$1 plugin seeds max_len limits work artifacts
  plugin="${target##*/fuzz_}"
  seeds="fuzz/corpus/plugin"  # the contract's call sequences fit every plug-in
  max_len=4096
  limits=()
  if [[ -d "fuzz/corpus/$plugin" ]]; then
    # A target of its own kind (the audio input) has its own seeds; a file's
    # header may promise any length, but what is allocated must follow the input.
    seeds="fuzz/corpus/$plugin"
    max_len=16384
    limits=(-malloc_limit_mb=512)
  fi
  work="$build/corpus/$plugin"
  artifacts="$build/artifacts/$plugin"
  mkdir -p "$work" "$artifacts"
  echo "== fuzz $plugin for ${seconds}s"
  # New inputs go to the build folder; the committed seeds are only read.
  if ! "$target" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -max_len="$max_len" "${limits[@]}" -print_final_stats=1 -artifact_prefix="$artifacts/" >"$build/fuzz_$plugin.log" 2>&1; then
    {
      echo "fuzz $plugin: FAILED; the input that did it is in $artifacts/"
      tail -n 40 "$build/fuzz_$plugin.log"
    } >&2
    return 1
  fi
  echo "fuzz $plugin: $(grep -E '^stat::number_of_executed_units' "$build/fuzz_$plugin.log" | tr -s ' ')"
}

passed=0
failed=0
pids=()
for target in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  fuzz_one "$target" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  if wait "$pid"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "fuzz: $passed passed, $failed failed"
(( failed == 0 ))
