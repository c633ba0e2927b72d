#!/usr/bin/env bash
# corvane-cli on two cores with every thread it takes, beside the same on one
# thread (CORVANE_THREADS=1), file by file: no file may be slower with threads.
#
#   bench/two-cores.sh BUILD_DIR CORPUS_DIR
#
# CORPUS_DIR is the benchmark corpus (the shared bench scripts' make-corpus.sh
# writes it, with a corpus.tsv). Environment: PAIRS=11 (alternating runs, threads
# then one thread), JOBS="info bsq", CORES=0,1 (taskset's list), FILES="a b".
# Prints, per file and job, the minimum times and their ratio (threads / one
# thread: at most 1 is the target), and writes nothing but scratch files. Each run
# is timed by hyperfine as one whole-process run; jq reads its figures.
set -euo pipefail

build=${1:?build folder}
dir=${2:?corpus folder}
cli=$build/corvane-cli
[ -x "$cli" ] || { echo "no corvane-cli in $build" >&2; exit 2; }
[ -s "$dir/corpus.tsv" ] || { echo "no corpus.tsv in $dir" >&2; exit 2; }
PAIRS=${PAIRS:-11}
JOBS=${JOBS:-info bsq}
CORES=${CORES:-0,1}
# Outputs on tmpfs where there is one, as the peer scripts do.
base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
scratch=$(mktemp -d "$base/corvane-two-cores.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

for tool in hyperfine jq; do command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 2; }; done

# seconds of one run of the command line $1
run() {
  hyperfine -N --style none --runs 1 --export-json "$scratch/run.json" "$1" > /dev/null 2>&1 || return 1
  jq -r '.results[0].min' "$scratch/run.json"
}

printf '%-24s %-5s %10s %10s %7s\n' file job threads_s one_s ratio
tail -n +2 "$dir/corpus.tsv" | while IFS=$'\t' read -r file _rest; do
  if [ -n "${FILES:-}" ]; then case " $FILES " in *" $file "*) ;; *) continue ;; esac; fi
  for job in $JOBS; do
    if [ "$job" = info ]; then args="info $dir/$file"; else args="export $dir/$file $scratch/out/x.$job"; fi
    best_a="" best_b=""
    for ((i = 0; i <= PAIRS; i++)); do
      mkdir -p "$scratch/out"
      a=$(run "env -u CORVANE_THREADS taskset -c $CORES $cli $args") || { echo "$file $job failed" >&2; continue 2; }
      rm -rf "$scratch/out" && mkdir -p "$scratch/out"
      b=$(run "env CORVANE_THREADS=1 taskset -c $CORES $cli $args") || continue 2
      rm -rf "$scratch/out"
      [ "$i" = 0 ] && continue  # warm-up pair
      best_a=$(awk -v x="$a" -v m="$best_a" 'BEGIN {print (m == "" || x < m) ? x : m}')
      best_b=$(awk -v x="$b" -v m="$best_b" 'BEGIN {print (m == "" || x < m) ? x : m}')
    done
    printf '%-24s %-5s %10.4f %10.4f %7.2f\n' "$file" "$job" "$best_a" "$best_b" \
      "$(awk -v a="$best_a" -v b="$best_b" 'BEGIN {print a / b}')"
  done
done
