#!/usr/bin/env bash
# Whole-process timings of the desktop application, median of RUNS runs:
#   first-paint-ms    from the launch of the process to its window's first paint
#   picture-paint-ms  from choosing a 4000 x 3000 picture (a 24-bit BMP) to its
#                     first paint, load and conversion included
# With HUGE=1, also a 16000 x 16000 24-bit BMP (768 MB of pixels, needs 1.6 GB of
# disk and memory): the first paint against the load, and the window's peak
# memory over the picture's own bytes (/usr/bin/time).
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

[ "${HUGE:-0}" = 1 ] || exit 0
[ -x /usr/bin/time ] || { echo "HUGE=1 needs /usr/bin/time (package time)" >&2; exit 1; }
huge="$tmp/huge.bmp"
bits=$((16000 * 16000 * 3))
{
  printf 'BM'; le32 $((54 + bits)); le32 0; le32 54
  le32 40; le32 16000; le32 16000; le16 1; le16 24; le32 0; le32 $bits; le32 2835; le32 2835; le32 0; le32 0
  head -c $bits /dev/urandom
} >"$huge"
ratio=() over=() hload=()
for _ in $(seq "$runs"); do
  out=$(CORVANE_AUTOTEST_OPEN="$huge" /usr/bin/time -f 'max-rss-kb: %M' "$bin" 2>&1)
  grep -q '^label: 16000 x 16000$' <<<"$out" || { echo "the huge picture did not open: $out" >&2; exit 1; }
  l=$(field load-ms <<<"$out"); p=$(field picture-paint-ms <<<"$out"); m=$(field max-rss-kb <<<"$out")
  hload+=("$l")
  ratio+=("$(awk -v p="$p" -v l="$l" 'BEGIN {printf "%.3f", p / l}')")
  over+=("$(( (m * 1024 - bits) / 1048576 ))")
done
echo "huge load-ms (16000 x 16000 chosen to loaded):         $(printf '%s\n' "${hload[@]}" | median)"
echo "huge first paint / load:                              $(printf '%s\n' "${ratio[@]}" | median)  target <= 1.2"
echo "huge peak memory over the picture's 768 MB (MB):      $(printf '%s\n' "${over[@]}" | median)  target a few tens"
