#!/usr/bin/env bash
# Checks a built Debian package: its control fields, the files it holds, its
# desktop entry, and its corvane-cli run from a scratch root on a generated BMP.
#   check_package.sh PACKAGE.deb VERSION
set -euo pipefail
deb=$1 version=$2
fail() { echo "package: $*"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = corvane ] || fail "Package is not corvane"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
[ "$(dpkg-deb -f "$deb" Section)" = graphics ] || fail "Section is not graphics"
depends=$(dpkg-deb -f "$deb" Depends)
# Libraries the programs link, as dpkg-shlibdeps declares them.
for lib in libc6 libstdc++6 libjpeg62-turbo libqt6widgets6; do
  [[ ", $depends" == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
done

expected="./usr/bin/corvane
./usr/bin/corvane-cli
./usr/share/applications/corvane.desktop
./usr/share/bash-completion/completions/corvane-cli
./usr/share/icons/hicolor/scalable/apps/corvane.svg
./usr/share/man/man1/corvane-cli.1
./usr/share/man/man1/corvane.1"
files=$(dpkg-deb -c "$deb" | grep -v '^d' | awk '{print $6}' | sort)
[ "$files" = "$expected" ] || { diff <(echo "$expected") <(echo "$files") || true; fail "unexpected file list"; }
dpkg-deb -c "$deb" | awk '$6 ~ /^\.\/usr\/bin\/./ && $1 != "-rwxr-xr-x" {bad = 1} END {exit bad}' ||
  fail "a program is not mode 755"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/corvane.desktop" || fail "desktop entry invalid"
fi

cli=$root/usr/bin/corvane-cli
[ "$("$cli" --version)" = "corvane-cli $version" ] || fail "corvane-cli --version: $("$cli" --version)"
# A 2 x 2 24-bit bitmap: red, white over blue, green.
printf 'BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\0\0\0\xff\0\0\0\0\0\xff\xff\xff\xff\0\0' >"$root/t.bmp"
info=$("$cli" info "$root/t.bmp")
[[ $info == *": 2 x 2, "* ]] || fail "corvane-cli info: $info"
mkdir "$root/out"
"$cli" export "$root/t.bmp" "$root/out/t.csv"
red=$(tr -d '\r' <"$root/out/tR.CSV")
[ "$red" = $'255,255\n0,0' ] || fail "exported red channel: $red"
echo "package $(basename "$deb"): $(echo "$files" | wc -l) files, corvane-cli runs from the package"
