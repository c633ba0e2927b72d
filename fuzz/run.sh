#!/usr/bin/env bash
# Runs every fuzz target of BUILD for SECONDS seconds, as many at a time as there
# are cores (or FUZZ_JOBS), from seeds made from the real-world corpus, the tests'
# fixtures (from the test build in CORVANE_TEST_BUILD, default build-test) and
# small generated files.
# Prints the executions per target; exits 1 if any target found a fault.
set -euo pipefail
build=$(cd "${1:-build-fuzz}" && pwd)
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
work="$build/fuzz-work"
seeds="$build/seeds"
mkdir -p "$work"

rm -rf "$seeds" "$build/seed-files"
bash "$root/fuzz/make-seed-files.sh" "$build/seed-files"
# The fixtures the tests' builders make, where a test build is at hand.
tests_build=${CORVANE_TEST_BUILD:-$root/build-test}
for t in readers_tests platform_tests app_tests; do
  only=()
  [ "$t" = app_tests ] && only=(--gtest_filter='MetafilePlayer.*')  # the player's EMF and WMF builders
  if [ -x "$tests_build/tests/$t" ]; then
    mkdir -p "$build/seed-files/fixtures"
    CORVANE_FIXTURE_DIR="$build/seed-files/fixtures" QT_QPA_PLATFORM=offscreen \
      "$tests_build/tests/$t" "${only[@]}" >/dev/null 2>&1 || true
  fi
done
"$build/fuzz/corvane-fuzz-seeds" "$seeds" "$root/../shared/corpus" "$build/seed-files" >/dev/null
# Hand-made decoder inputs go to their targets as they are.
for d in "$build/seed-files"/*/; do
  t=$(basename "$d")
  [ -d "$d" ] && [ "$t" != fixtures ] || continue
  mkdir -p "$seeds/$t"; cp "$d"* "$seeds/$t/"
done

run_one() {
  local bin=$1 name=${1##*/fuzz_}
  local dir="$work/$name"
  rm -rf "$dir/artifacts" "$dir/status"  # findings of an earlier run are not this run's
  mkdir -p "$dir/corpus" "$dir/artifacts" "$seeds/$name"
  local dict=()
  [ -f "$root/fuzz/dict/$name.dict" ] && dict=(-dict="$root/fuzz/dict/$name.dict")
  # Qt's font lookup keeps what fontconfig hands it: the same suppressions as make asan.
  if LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
    "$bin" -max_total_time="$seconds" -malloc_limit_mb=512 -rss_limit_mb=2560 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "${dict[@]}" \
      "$dir/corpus" "$seeds/$name" >"$dir/log" 2>&1; then
    echo ok >"$dir/status"
  else
    echo failed >"$dir/status"
  fi
}
export -f run_one
export work seeds seconds root

for f in "$build"/fuzz/fuzz_*; do [ -f "$f" ] && [ -x "$f" ] && echo "$f"; done | xargs -P "${FUZZ_JOBS:-$(nproc)}" -I{} bash -c 'run_one {}'

status=0
printf '%-12s %12s  %s\n' target executions result
for dir in "$work"/*/; do
  name=$(basename "$dir")
  [ -f "$dir/status" ] || continue
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' || echo '?')
  found=$(ls "$dir/artifacts" | wc -l)
  result=$(cat "$dir/status")
  if [ "$found" -gt 0 ] || [ "$result" != ok ]; then
    status=1; result="FAULT: $(ls "$dir/artifacts" | head -3 | tr '\n' ' ') (log: $dir/log)"
  fi
  printf '%-12s %12s  %s\n' "$name" "$execs" "$result"
done
exit $status
