#!/usr/bin/env bash
# The desktop entry is valid, opens a file with corvane, shows our icon, and names
# only MIME types this system knows; the icon is well-formed SVG.
#   desktop_entry.sh SOURCE_DIR
set -euo pipefail
src=$1
entry=$src/packaging/corvane.desktop
command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate missing: skipped"; exit 77; }

out=$(desktop-file-validate "$entry" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "desktop-file-validate: $out"; exit 1; }
grep -qx 'Exec=corvane %f' "$entry" || { echo "Exec must be 'corvane %f'"; exit 1; }
grep -qx 'Icon=corvane' "$entry" || { echo "Icon must be 'corvane'"; exit 1; }

# Every MIME type listed is a type or an alias of shared-mime-info.
mime=/usr/share/mime
if [ -f "$mime/types" ] && [ -f "$mime/aliases" ]; then
  known=$(cat "$mime/types"; cut -d' ' -f1 "$mime/aliases")
  types=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | sed '/^$/d')
  [ -n "$types" ] || { echo "no MimeType"; exit 1; }
  unknown=$(grep -vxiF -f <(echo "$known") <<<"$types" || true)
  [ -z "$unknown" ] || { echo "MIME types unknown to shared-mime-info:" $unknown; exit 1; }
  for t in image/bmp image/jpeg image/tiff image/gif image/x-tga image/vnd.adobe.photoshop; do
    grep -qx "$t" <<<"$types" || { echo "$t is missing from MimeType"; exit 1; }
  done
fi

if [ -x /usr/bin/python3 ]; then
  /usr/bin/python3 - "$src/packaging/corvane.svg" <<'PY'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg", root.tag
assert root.get("viewBox"), "the icon needs a viewBox to scale"
PY
fi
echo "desktop entry valid"
