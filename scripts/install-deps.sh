#!/usr/bin/env bash
# Installs the Debian packages Corvane needs, only those missing.
#   install-deps.sh [GROUP...]   GROUP: test, bench, package, lint; base is always in
# base builds and runs the two programs; test adds what the tests, their oracle
# tools and the sanitizer and fuzz builds use; bench the comparison libraries and
# timers; package what CPack's Debian generator calls; lint the format check.
# As root it runs apt-get itself; otherwise it prints the one command to run.
set -euo pipefail

base=(
  build-essential cmake make pkg-config
  qt6-base-dev libgl-dev
  libjpeg62-turbo-dev libspng-dev libwebp-dev libopenjp2-7-dev libdeflate-dev libzstd-dev zlib1g-dev
  libcli11-dev
  fonts-dejavu-core fonts-liberation2 qt6-translations-l10n
)
test=(
  libgtest-dev libgmock-dev googletest
  clang libclang-rt-14-dev
  xvfb xauth x11-utils
  libwmf-bin gsfonts imagemagick netpbm libtiff-tools gdal-bin webp libopenjp2-tools python3-pil python3-numpy
  parallel desktop-file-utils dpkg-dev file
)
bench=(libbenchmark-dev libtiff-dev libgif-dev giflib-tools hyperfine)
package=(dpkg-dev file)
lint=(clang-format)

groups=("$@")
# The older way of asking for the benchmark extras.
[ -n "${CORVANE_DEPS_EXTRA:-}" ] && groups+=("$CORVANE_DEPS_EXTRA")

packages=("${base[@]}")
for g in "${groups[@]}"; do
  case "$g" in
    base) ;;
    test) packages+=("${test[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    package) packages+=("${package[@]}") ;;
    lint) packages+=("${lint[@]}") ;;
    *) echo "install-deps: unknown group '$g' (base, test, bench, package, lint)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p") ;;
  esac
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "install-deps: missing packages; run:" >&2
  echo "sudo apt-get install -y ${missing[*]}"
  exit 1
fi
