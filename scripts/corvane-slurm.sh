#!/bin/bash
# Exports a long list of pictures on a Slurm cluster, one slice of the list per
# task of a job array.
#
#   sbatch --array=0-99 scripts/corvane-slurm.sh LIST DIR FORMATS [OPTION...]
#
#   LIST     one picture name a line, as the nodes see it (a shared file system);
#            empty lines are skipped, every other byte of a line is kept
#   DIR      the folder receiving the outputs (shared too)
#   FORMATS  --format's list, e.g. bsq or csv,bsq
#   OPTION   more corvane-cli export options, e.g. --keep-folders /data/pics -q
#
# Task k (SLURM_ARRAY_TASK_ID) takes lines k*N+1 .. (k+1)*N of LIST, N being
# CORVANE_PER_TASK (default 1000). The slice depends on k and N only, so a task
# can be submitted again on its own: with N = 1000 and a list of 250000 lines,
#
#   sbatch --array=0-249 scripts/corvane-slurm.sh list.txt out bsq
#   sbatch --array=17 scripts/corvane-slurm.sh list.txt out bsq     # task 17 again
#
# (sbatch hands the environment on, so CORVANE_PER_TASK=500 sbatch ... works;
# keep the same N for a run and its repeats). Each task runs
#
#   corvane-cli export --to DIR --format FORMATS -j CPUS --skip-existing --inputs - [OPTION...]
#
# with CPUS = SLURM_CPUS_PER_TASK (1 when unset), the slice on standard input. A
# task run again (after a failure, a time limit or a lost node) exports only
# what is missing or older than its input. A task past the end of the list does
# nothing. Keep --keep-folders when two folders may hold pictures of the same
# name: the name check sees one slice only.
#
# corvane-cli is CORVANE_CLI when set, else the one on PATH. The exit status is
# corvane-cli's: 0 everything written, 1 an input failed, 2 a usage error.
#
# Outside Slurm, the slicing can be tried by hand:
#   SLURM_ARRAY_TASK_ID=1 CORVANE_PER_TASK=3 scripts/corvane-slurm.sh list.txt out bsq
#
#SBATCH --job-name=corvane-export
#SBATCH --cpus-per-task=4
#SBATCH --output=corvane-export-%A_%a.log
set -euo pipefail

fail() {
  echo "corvane-slurm.sh: $*" >&2
  exit 2
}
number() {  # NAME VALUE: VALUE must be a whole number
  [[ $2 =~ ^(0|[1-9][0-9]{0,8})$ ]] || fail "$1 must be a whole number, not '$2'"
}

[ $# -ge 3 ] || fail "usage: sbatch --array=0-K corvane-slurm.sh LIST DIR FORMATS [OPTION...]"
list=$1 dir=$2 formats=$3
shift 3
[ -r "$list" ] || fail "cannot read the list '$list'"
cli=${CORVANE_CLI:-corvane-cli}

id=${SLURM_ARRAY_TASK_ID:-}
[ -n "$id" ] || fail "SLURM_ARRAY_TASK_ID is not set: submit with sbatch --array"
per=${CORVANE_PER_TASK:-1000} cpus=${SLURM_CPUS_PER_TASK:-1}
number SLURM_ARRAY_TASK_ID "$id"
number CORVANE_PER_TASK "$per"
number SLURM_CPUS_PER_TASK "$cpus"
[ "$per" -ge 1 ] || fail "CORVANE_PER_TASK must be at least 1"
[ "$cpus" -ge 1 ] || cpus=1
[ "$cpus" -le 256 ] || cpus=256

lines=$(awk 'END { print NR }' "$list")  # a last line without its line end counts too
start=$((id * per + 1)) end=$(((id + 1) * per))
if [ "$start" -gt "$lines" ]; then
  echo "task $id: lines $start-$end: past the end of $list ($lines lines), nothing to do" >&2
  exit 0
fi
echo "task $id: lines $start-$end of $list" >&2

sed -n "${start},${end}p;${end}q" "$list" |
  "$cli" export --to "$dir" --format "$formats" -j "$cpus" --skip-existing --inputs - "$@"
