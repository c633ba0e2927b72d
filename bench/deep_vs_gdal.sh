#!/usr/bin/env bash
# export --depth 16 of a 10000 x 10000 UInt16 picture into BSQ bands, beside
# gdal_translate -of ENVI of the same file, in alternating runs A B A B; prints
# the minimum of each, their ratio (ours / GDAL) and each one's peak memory.
#   deep_vs_gdal.sh BUILD [FILE]
# FILE defaults to a UInt16 GeoTIFF that gdal_create writes (strips, no
# compression) in a temporary folder; RUNS (default 7) pairs are timed.
set -euo pipefail
build=$(cd "${1:?usage: deep_vs_gdal.sh BUILD [FILE]}" && pwd)
cli="$build/corvane-cli"
runs=${RUNS:-7}
for tool in gdal_translate gdal_create /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-deep-XXXXXX")
trap 'rm -rf "$work"' EXIT
file=${2:-}
if [ -z "$file" ]; then
  file="$work/u16.tif"
  gdal_create -q -of GTiff -ot UInt16 -outsize 10000 10000 -bands 1 -burn 2714 \
    -a_srs EPSG:32631 -a_ullr 500000 5000000 600000 4900000 "$file"
fi

# Seconds of one run, from the shell's clock.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
ours() { rm -rf "$work/o"; mkdir "$work/o"; "$cli" export "$file" "$work/o/x.bsq" --depth 16 -q; }
gdal() { rm -rf "$work/g"; mkdir "$work/g"; gdal_translate -q -of ENVI "$file" "$work/g/x.envi"; }

min_ours=999 min_gdal=999
for ((i = 0; i < runs; i++)); do
  a=$(timed ours)
  b=$(timed gdal)
  min_ours=$(echo "if ($a < $min_ours) $a else $min_ours" | bc)
  min_gdal=$(echo "if ($b < $min_gdal) $b else $min_gdal" | bc)
done
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
peak_ours=$(rm -rf "$work/o" && mkdir "$work/o" && peak "$cli" export "$file" "$work/o/x.bsq" --depth 16 -q)
peak_gdal=$(rm -rf "$work/g" && mkdir "$work/g" && peak gdal_translate -q -of ENVI "$file" "$work/g/x.envi")
printf 'cores %s, %s pairs\n' "$(nproc)" "$runs"
printf 'ours  min %.3f s  peak %s KB\n' "$min_ours" "$peak_ours"
printf 'gdal  min %.3f s  peak %s KB\n' "$min_gdal" "$peak_gdal"
printf 'ratio ours/gdal %.2f\n' "$(echo "$min_ours / $min_gdal" | bc -l)"
