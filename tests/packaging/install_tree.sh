#!/usr/bin/env bash
# The install tree of BUILD holds exactly the programs, the desktop entry, the
# icon, the man pages and the completion, and the installed corvane-cli runs.
#   install_tree.sh BUILD GUI(ON|OFF) VERSION [CMAKE]
set -euo pipefail
build=$1 gui=$2 version=$3 cmake=${4:-cmake}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >/dev/null

programs=(usr/bin/corvane-cli)
[ "$gui" = ON ] && programs+=(usr/bin/corvane)
expected=(
  "${programs[@]}"
  usr/share/bash-completion/completions/corvane-cli
  usr/share/man/man1/corvane-cli.1
)
if [ "$gui" = ON ]; then
  expected+=(
    usr/share/applications/corvane.desktop
    usr/share/icons/hicolor/scalable/apps/corvane.svg
    usr/share/man/man1/corvane.1
  )
fi
want=$(printf '%s\n' "${expected[@]}" | sort)
got=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
if [ "$got" != "$want" ]; then
  echo "install tree differs from the expected list:"
  diff <(echo "$want") <(echo "$got") || true
  exit 1
fi

for f in "${programs[@]}"; do
  [ -x "$root/$f" ] || { echo "$f is not executable"; exit 1; }
done
out=$("$root/usr/bin/corvane-cli" --version)
[ "$out" = "corvane-cli $version" ] || { echo "installed corvane-cli --version printed '$out'"; exit 1; }
grep -q "Corvane $version" "$root/usr/share/man/man1/corvane-cli.1" ||
  { echo "corvane-cli.1 does not carry the version $version"; exit 1; }
echo "install tree: ${#expected[@]} files as expected"
