#!/usr/bin/env bash
# Installs a built package with apt into a throw-away minimal Debian 12 root, as on
# a fresh machine, then runs both programs there. The minimal root is made once
# with debootstrap and kept in CACHE (default /var/cache/corvane/bookworm-minbase);
# each run works on a copy. Needs root, debootstrap and the Debian archive.
#   package-install-test.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
cache=${CORVANE_CHROOT_CACHE:-/var/cache/corvane/bookworm-minbase}
[ "$(id -u)" -eq 0 ] || { echo "package-install-test: needs root (chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "package-install-test: needs debootstrap: apt-get install debootstrap" >&2; exit 1; }

if [ ! -x "$cache/usr/bin/apt-get" ]; then
  # The archive this machine's apt uses, when it says so in the deb822 form.
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1 || true)
  rm -rf "$cache.new" && mkdir -p "$(dirname "$cache")"
  debootstrap --variant=minbase bookworm "$cache.new" ${mirror:+"$mirror"} >/dev/null
  mv "$cache.new" "$cache"
fi

root=$(mktemp -d /var/tmp/corvane-root.XXXXXX)
trap 'rm -rf "$root"' EXIT
cp -a "$cache/." "$root/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
export DEBIAN_FRONTEND=noninteractive
chroot "$root" apt-get update -qq
chroot "$root" apt-get install -y -qq "/tmp/$(basename "$deb")" >"$root/tmp/apt.log" 2>&1 ||
  { tail -n 20 "$root/tmp/apt.log"; exit 1; }

# A 2 x 2 24-bit bitmap: red, white over blue, green.
printf 'BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\0\0\0\xff\0\0\0\0\0\xff\xff\xff\xff\0\0' >"$root/tmp/t.bmp"
chroot "$root" corvane-cli --version
chroot "$root" corvane-cli info /tmp/t.bmp
# The window starts and stays up (off-screen) until stopped.
status=0
chroot "$root" env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp timeout 3 corvane /tmp/t.bmp >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || { echo "package-install-test: corvane ended with status $status" >&2; exit 1; }
echo "package-install-test: $(basename "$deb") installs with apt on a fresh Debian 12 root and runs"
