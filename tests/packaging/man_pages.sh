#!/usr/bin/env bash
# The man pages render without a warning and have the sections a reader looks for.
#   man_pages.sh PAGE...
set -euo pipefail
command -v groff >/dev/null || { echo "groff missing: skipped"; exit 77; }
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
    grep -qx "\.SH \"\?$section\"\?" "$page" || { echo "$page has no $section section"; exit 1; }
  done
  if grep -n '@[A-Z_]*@' "$page"; then echo "$page: a configure variable was left"; exit 1; fi
done
echo "man pages render: $#"
