#!/usr/bin/env bash
# The bash completion offers corvane-cli's commands, options and values, and
# every option the real program lists in its help is offered and in the man page.
#   completion.sh COMPLETION_FILE CORVANE_CLI MAN_PAGE
set -uo pipefail
completion=$(realpath "$1") cli=$(realpath "$2") manpage=$(realpath "$3")
# shellcheck source=/dev/null
source "$completion"
failures=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scans/2024" && touch "$work/scans/a b.tif" "$work/list.txt"
cd "$work"

# Completes LINE (words split on spaces; a trailing space starts an empty word).
replies() {
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _corvane_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

check() {
  local got
  got=$(replies "$1")
  if [ "$got" != "$2" ]; then
    echo "completing '$1': got '$got', expected '$2'"
    failures=$((failures + 1))
  fi
}

check "corvane-cli " "--help --version convert export info"
check "corvane-cli ex" "export"
check "corvane-cli info --" "--help --json"
check "corvane-cli export --f" "--filter --format"
check "corvane-cli export in.tif out.csv --filter " "0 1 2 3 4 5"
check "corvane-cli export --depth " "16 8"
check "corvane-cli export --to out --format " "bmp bsq csv ima tab"
check "corvane-cli export --to out --format c" "csv"
check "corvane-cli export --to out --format csv,b" "csv,bmp csv,bsq"
check "corvane-cli export --to out --format CSV,tab," "CSV,tab,bmp CSV,tab,bsq CSV,tab,ima"
check "corvane-cli export --to s" "scans"
check "corvane-cli export --keep-folders scans/" "scans/2024"
check "corvane-cli export --to out --inputs l" "list.txt"
check "corvane-cli export --inputs -" "-"
check "corvane-cli export --to out --format bsq scans/a" "scans/a b.tif"
check "corvane-cli convert scans/a" "scans/a b.tif"
check "corvane-cli export --filter = " "0 1 2 3 4 5"

# Options of each command, as the real program's help lists them.
options_of() {
  "$cli" "$@" --help 2>/dev/null | sed -n '/^Options:/,/^$/p' |
    grep -oE '^ +(-[a-zA-Z],)?--[a-z][a-z-]*|^ +-[a-zA-Z]\b' | tr ',' '\n' | tr -d ' ' | grep -vx -- '-h'
}
checked=0
for command in "" info export convert; do
  offered=" $(replies "corvane-cli ${command:+$command }-") "
  for option in $(options_of $command); do
    checked=$((checked + 1))
    if [[ $offered != *" $option "* ]]; then
      echo "corvane-cli ${command:+$command }$option is not completed"
      failures=$((failures + 1))
    fi
    if ! grep -qF -- "$(sed 's/-/\\-/g' <<<"$option")" "$manpage"; then
      echo "corvane-cli ${command:+$command }$option is not in the man page"
      failures=$((failures + 1))
    fi
  done
done

if [ "$checked" -lt 4 ]; then
  echo "only $checked options read from '$cli --help'"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "completion: all cases complete as expected"
