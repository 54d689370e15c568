#!/usr/bin/env bash
# The resources a Windows program file must carry for Explorer, the Start menu and the system:
# its icon, the version record (file and product version, description, language) and the manifest
# (Windows 10 and 11, long paths, DPI, the UTF-8 code page).
#   program_resources_test.sh PROGRAM.EXE OBJDUMP
set -euo pipefail
exe=$1
objdump=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
table=$("$objdump" -p "$exe")
# Resource types: 0x0e an icon group, 0x10 the version record, 0x18 the manifest; the icon
# group is named MAINICON.
grep -q "Entry: ID: 0x00000e" <<< "$table" || fail "no icon"
grep -q "Entry: ID: 0x000010" <<< "$table" || fail "no version record"
grep -q "Entry: ID: 0x000018" <<< "$table" || fail "no manifest"
utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n'; }
hex=$(od -An -tx1 "$exe" | tr -d ' \n')
for text in MAINICON FileDescription FileVersion ProductVersion ProductName; do
  [[ $hex == *$(utf16 "$text")* ]] || fail "version record without $text"
done
for text in '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' '<longPathAware' '<activeCodePage' \
  'PerMonitorV2'; do
  grep -qaF -- "$text" "$exe" || fail "manifest without $text"
done
((failures == 0)) || exit 1
echo "resources of $(basename "$exe"): all there"
