#!/usr/bin/env bash
# Installs the Debian packages Corvane needs to build and test, only those missing.
# As root it runs apt-get itself; otherwise it prints the one command to run.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config
  qt6-base-dev libgl-dev fonts-dejavu-core
  libjpeg62-turbo-dev
  libspng-dev libwebp-dev libopenjp2-7-dev libdeflate-dev libzstd-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libcli11-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-utils
  libwmf-bin
)
# Optional comparison libraries for the benchmarks and oracle tools for tests.
if [ "${CORVANE_DEPS_EXTRA:-}" = bench ]; then
  packages+=(libtiff-dev libgif-dev)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing+=("$p") ;;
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
