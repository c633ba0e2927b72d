#!/usr/bin/env bash
# Whole-process timings of the desktop application, median of RUNS runs:
#   first-paint-ms    from the launch of the process to its window's first paint
#   picture-paint-ms  from choosing a 4000 x 3000 picture (a 24-bit BMP) to its
#                     first paint, load and conversion included
# Usage: bench/gui_startup.sh [BUILD_DIR]  (a Release build with the GUI).
# Without a display it runs itself under xvfb-run, else on Qt's offscreen platform.
set -euo pipefail
build=${1:-build-bench}
bin="$build/corvane"
runs=${RUNS:-7}
[ -x "$bin" ] || { echo "no $bin: build with -DCORVANE_GUI=ON first" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ] && [ -z "${CORVANE_BENCH_UNDER_XVFB:-}" ] && command -v xvfb-run >/dev/null; then
  CORVANE_BENCH_UNDER_XVFB=1 exec xvfb-run -a "$0" "$@"
fi
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
echo "display: ${DISPLAY:-offscreen}"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A 4000 x 3000 24-bit Windows bitmap: 54-byte header, rows of 12000 bytes.
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
picture="$tmp/big.bmp"
{
  printf 'BM'; le32 $((54 + 36000000)); le32 0; le32 54
  le32 40; le32 4000; le32 3000; le16 1; le16 24; le32 0; le32 36000000; le32 2835; le32 2835; le32 0; le32 0
  head -c 36000000 /dev/urandom
} >"$picture"

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2)}'; }
field() { sed -n "s/^$1: //p"; }

start=() pic=() load=()
for _ in $(seq "$runs"); do
  t0=$(date +%s%N)
  out=$(CORVANE_AUTOTEST_T0=$t0 CORVANE_AUTOTEST_SHOT="$tmp/start.png" "$bin" 2>/dev/null)
  start+=("$(field first-paint-ms <<<"$out")")
  out=$(CORVANE_AUTOTEST_OPEN="$picture" "$bin" 2>/dev/null)
  grep -q '^label: 4000 x 3000$' <<<"$out" || { echo "the picture did not open: $out" >&2; exit 1; }
  pic+=("$(field picture-paint-ms <<<"$out")")
  load+=("$(field load-ms <<<"$out")")
done
echo "first-paint-ms (process start to first painted window): $(printf '%s\n' "${start[@]}" | median)  target < 500"
echo "picture-paint-ms (4000 x 3000 chosen to first paint):   $(printf '%s\n' "${pic[@]}" | median)  target < 1000"
echo "  of which load-ms:                                      $(printf '%s\n' "${load[@]}" | median)"
