#!/usr/bin/env bash
# tresolin-cli.exe under Wine with the names Windows treats in its own ways: a share
# (\\server\share\file is that file or refused, never a folder of the current drive), \\?\
# names, names ending in a dot or a space, hidden and system files met by a pattern, the key
# file met by a pattern, and device names, each with its own line.
#   odd_names_test.sh TRESOLIN-CLI.EXE WINE-RUN WINEPREFIX
set -euo pipefail
cli=$1
wine_run=$2
prefix=$3

work=$(mktemp -d)
# A drive of its own, so that the current drive is one the test can fill.
drive=""
for letter in t u v w x y; do
  if [[ ! -e $prefix/dosdevices/$letter: ]]; then
    drive=$letter
    break
  fi
done
[[ -n $drive ]] || { echo "no free drive letter in $prefix" >&2; exit 1; }
ln -s "$work" "$prefix/dosdevices/$drive:"
trap 'rm -f "$prefix/dosdevices/$drive:"; rm -rf "$work"' EXIT
D=${drive^^}
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
run() {
  (cd "$work/arbeit" && TRESOLIN_WINEPREFIX=$prefix "$wine_run" "$cli" "$@")
}
encrypted() { [[ $(head -c 2 "$1" | tr -d '\0') == CP ]]; }
plain_is() { [[ $(cat "$1") == "$2" ]]; }

mkdir -p "$work/arbeit" "$work/nas/daten"
printf 'auf der Freigabe' > "$work/nas/daten/brief.txt"
run genkey KEY20270103.cpr 2>/dev/null

# What the current drive would make of the share: that file must stay as it is.
status=0
out=$(run encrypt -k KEY20270103.cpr '\\nas\daten\brief.txt' 2>&1) || status=$?
plain_is "$work/nas/daten/brief.txt" 'auf der Freigabe' || fail "a share's name encrypted $D:\\nas\\daten\\brief.txt"
[[ $status == 1 ]] || fail "a share that is not there: exit $status, not 1 ($out)"
[[ $out != *verschlüsselt* && $out != *encrypted* ]] || fail "a share reported done: $out"

# Extended-length names are the files they name.
run encrypt -k KEY20270103.cpr "\\\\?\\$D:\\nas\\daten\\brief.txt" || fail "\\\\?\\$D:\\… refused"
encrypted "$work/nas/daten/brief.txt" || fail "\\\\?\\$D:\\… not encrypted"
run decrypt -k KEY20270103.cpr "\\\\?\\$D:\\arbeit\\..\\nas\\daten\\brief.txt" 2>/dev/null &&
  fail "\\\\?\\ with .. was taken by the system's rules, not as written"
run decrypt -k KEY20270103.cpr "$D:\\arbeit\\..\\nas\\daten\\brief.txt" || fail "decrypt by a plain name"
plain_is "$work/nas/daten/brief.txt" 'auf der Freigabe' || fail "decrypted to other bytes"

# A last dot or space belongs to the name: "dot." is not "dot".
cd "$work/arbeit"
printf 'ohne Punkt' > dot
printf 'mit Punkt' > dot.
printf 'mit Leerzeichen' > 'space '
cd - > /dev/null
run encrypt -k KEY20270103.cpr 'space ' || fail "'space ' refused"
encrypted "$work/arbeit/space " || fail "'space ' not encrypted"
run encrypt -k KEY20270103.cpr dot || fail "encrypt dot"
out=$(run probe 'dot.') || true
[[ $out == $'0\tdot.'* ]] || fail "probe of the plain dot. beside an encrypted dot: $out"
plain_is "$work/arbeit/dot." 'mit Punkt' || fail "encrypting dot changed dot."
run decrypt -k KEY20270103.cpr dot || fail "decrypt dot"
run encrypt -k KEY20270103.cpr 'd*.*' || fail "encrypt d*.*"
encrypted "$work/arbeit/dot." || fail "dot. left plain by d*.*"
encrypted "$work/arbeit/dot" || fail "dot left plain by d*.*"
run decrypt -k KEY20270103.cpr 'dot.' 'space ' || fail "decrypt dot. and 'space '"
plain_is "$work/arbeit/dot." 'mit Punkt' || fail "dot. decrypted to other bytes"
plain_is "$work/arbeit/space " 'mit Leerzeichen' || fail "'space ' decrypted to other bytes"
encrypted "$work/arbeit/dot" || fail "decrypting dot. changed dot"

# A pattern leaves hidden and system files and the key file out; the key file is a skip, not
# a failure.
printf 'sichtbar' > "$work/arbeit/sichtbar.txt"
printf 'versteckt' > "$work/arbeit/versteckt.txt"
printf 'system' > "$work/arbeit/system.txt"
(cd "$work/arbeit" && TRESOLIN_WINEPREFIX=$prefix "$wine_run" attrib +h versteckt.txt &&
  TRESOLIN_WINEPREFIX=$prefix "$wine_run" attrib +s system.txt)
status=0
out=$(run decrypt -v -k KEY20270103.cpr 'd*' 2>&1; run encrypt -v -k KEY20270103.cpr '*.txt' '*.cpr' 2>&1) ||
  status=$?
[[ $status == 0 ]] || fail "a pattern over the key file: exit $status ($out)"
[[ $out == *"KEY20270103.cpr: "*"skipped"* || $out == *"KEY20270103.cpr: "*"übersprungen"* ]] ||
  fail "the key file met by a pattern not named as skipped: $out"
encrypted "$work/arbeit/sichtbar.txt" || fail "sichtbar.txt not encrypted by *.txt"
plain_is "$work/arbeit/versteckt.txt" 'versteckt' || fail "a hidden file taken by *.txt"
plain_is "$work/arbeit/system.txt" 'system' || fail "a system file taken by *.txt"
run encrypt -k KEY20270103.cpr versteckt.txt system.txt || fail "hidden and system files named in full"
encrypted "$work/arbeit/versteckt.txt" || fail "a hidden file named in full left plain"
encrypted "$work/arbeit/system.txt" || fail "a system file named in full left plain"

# A bare drive is its current folder, from the folder itself and from one below it; the names
# keep the drive as written.
run_in() {
  local folder=$1
  shift
  (cd "$folder" && TRESOLIN_WINEPREFIX=$prefix "$wine_run" "$cli" "$@")
}
mkdir -p "$work/arbeit/t/sub"
printf 'a' > "$work/arbeit/t/a.txt"
printf 'b' > "$work/arbeit/t/b.txt"
printf 'c' > "$work/arbeit/t/sub/c.txt"
printf 'oben' > "$work/arbeit/oben.txt"
out=$(run_in "$work/arbeit/t" probe -r "$D:" 2>&1) || fail "probe -r $D: failed: $out"
for name in "$D:a.txt" "$D:b.txt" "$D:sub\\c.txt"; do
  grep -qF "$name" <<< "$out" || fail "probe -r $D: does not name $name: $out"
done
grep -qF 'oben.txt' <<< "$out" && fail "probe -r $D: walked the drive's root: $out"
out=$(run_in "$work/arbeit/t" encrypt -k '..\KEY20270103.cpr' -r -v "${drive}:" 2>&1) ||
  fail "encrypt -r ${drive}: failed: $out"
for file in a.txt b.txt sub/c.txt; do
  encrypted "$work/arbeit/t/$file" || fail "encrypt -r ${drive}: left $file plain: $out"
done
grep -qF "${drive}:a.txt" <<< "$out" || fail "encrypt -r -v ${drive}: does not name ${drive}:a.txt: $out"
plain_is "$work/arbeit/oben.txt" oben || fail "encrypt -r ${drive}: reached the folder above"
out=$(run_in "$work/arbeit/t/sub" decrypt -k '..\..\KEY20270103.cpr' -r "$D:" 2>&1) ||
  fail "decrypt -r $D: from sub failed: $out"
plain_is "$work/arbeit/t/sub/c.txt" c || fail "decrypt -r $D: from sub left c.txt encrypted: $out"
encrypted "$work/arbeit/t/a.txt" || fail "decrypt -r $D: from sub reached the folder above"
printf 'x' > "$work/arbeit/t/sub/.~tresolin.c.txt.TMP"
out=$(run_in "$work/arbeit/t" clean -r -v "$D:" 2>&1) || fail "clean -r $D: failed: $out"
grep -qF 'c.txt.TMP' <<< "$out" || fail "clean -r -v $D: said nothing of sub: $out"

# Every device name gets its own line.
status=0
out=$(run encrypt -k KEY20270103.cpr CON NUL AUX.txt COM1.log 2>&1) || status=$?
[[ $status == 1 ]] || fail "device names: exit $status"
for name in CON NUL AUX.txt COM1.log; do
  grep -q "^tresolin-cli: $name: " <<< "$out" || fail "no line of its own for $name: $out"
done

# A device name is refused with that line wherever it stands (a FILE, -o, a key file to
# write), in the run's language; a share that cannot be reached is named as the share, not by
# the new file's name in it.
printf 'neu' > "$work/arbeit/neu.txt"
for call in "encrypt -k KEY20270103.cpr CON" "probe CON" "genkey --force CON.cpr" \
  "encrypt -k KEY20270103.cpr -o CON neu.txt"; do
  status=0
  # shellcheck disable=SC2086 # the call's words
  out=$(LC_ALL=C run $call 2>&1) || status=$?
  out=${out//$'\r'/}
  [[ $status == 1 ]] || fail "$call: exit $status ($out)"
  [[ $out == *CON*": is not a regular file (a folder, device, FIFO or socket); nothing changed" ]] ||
    fail "$call: not the device line: $out"
done
status=0
out=$(LC_ALL=C run genkey '\\nas\daten\k.cpr' 2>&1) || status=$?
out=${out//$'\r'/}
[[ $status == 1 ]] || fail "genkey on a share that is not there: exit $status ($out)"
[[ $out == *': \\nas\daten: the share cannot be reached; nothing changed' ]] ||
  fail "genkey on a share that is not there: $out"
[[ $out != *tresolin.k.cpr* ]] || fail "genkey on a share named the new file: $out"

if ((failures)); then
  echo "$failures failures" >&2
  exit 1
fi
echo "odd names: all held"
