#!/usr/bin/env bash
# Builds the libFuzzer programs of tests/fuzz with clang (AddressSanitizer
# and UndefinedBehaviorSanitizer on) and runs each for a bounded time on its
# corpus.
#
#   scripts/fuzz.sh [--seconds N] [--jobs J] [--build DIR] [TARGET...]
#
# --seconds  how long each target runs (default 12)
# --jobs     how many targets run at the same time (default 1)
# --build    the build directory (default build-fuzz)
# TARGET     fuzz_chunk, chunk, ... (default: every target)
#
# Seeds are written afresh by kv_fuzz into DIR/fuzz/seeds; the corpus each
# target grows is kept in DIR/fuzz/corpus/TARGET for the next run; inputs
# of findings (crash-, leak-, timeout-, oom-) land in DIR/fuzz/findings/TARGET
# and the log in DIR/fuzz/logs/TARGET.log. The exit status is 1 when any
# target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=12
jobs=1
build=build-fuzz
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) targets+=("${1#fuzz_}"); shift ;;
  esac
done

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKV_FUZZ=ON -DKV_BUILD_BENCH=OFF > /dev/null
fi
cmake --build "$build" -j "${KV_BUILD_JOBS:-$(nproc)}" --target fuzzers

work="$build/fuzz"
mkdir -p "$work/seeds" "$work/logs" "$work/tmp"
rm -rf "$work/seeds"
"$build/tests/fuzz/kv_fuzz" seeds "$work/seeds" > /dev/null
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/tests/fuzz/fuzz_*; do
    name=$(basename "$program")
    [ -x "$program" ] && [ "${name#*.}" = "$name" ] && [ "${name#fuzz_regression}" = "$name" ] &&
      targets+=("${name#fuzz_}")
  done
fi

# One target: its program on its corpus, the seeds and the inputs of former
# findings; a summary line from libFuzzer's final statistics.
run_target() {
  local t="$1" seeds="${1%_mos}"
  local corpus="$work/corpus/$t" findings="$work/findings/$t" log="$work/logs/$t.log"
  mkdir -p "$corpus" "$findings"
  local extra=()
  [ -d "tests/fuzz/regressions/$seeds" ] && extra+=("tests/fuzz/regressions/$seeds")
  local status=0
  TMPDIR="$work/tmp" "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=3072 -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$corpus" "$work/seeds/$seeds" "${extra[@]}" > "$log" 2>&1 || status=$?
  local runs cov
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  if [ "$status" -eq 0 ]; then
    echo "fuzz_$t: ${runs:-?} runs, $cov"
  else
    echo "fuzz_$t: FOUND something (status $status); see $log and $findings"
    grep -m 3 -E 'ERROR|SUMMARY|fuzz [a-z_]+:' "$log" || true
  fi
  return "$status"
}
export -f run_target
export build work seconds

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target {}' || exit 1
