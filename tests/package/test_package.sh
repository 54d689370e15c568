#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build, unpacked into a scratch
# root (dpkg -x, so the machine stays as it is), the unpacked tresolin-cli run through genkey,
# encrypt, probe and decrypt with the storage key from the unpacked etc/.
# Usage: test_package.sh BUILD_DIR VERSION
set -euo pipefail

build=$1
version=$2
scratch=$(mktemp -d /tmp/tresolin-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# --- The package and its control data ---
if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack" >&2
    exit 1
fi
deb=$scratch/out/tresolin_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { ls "$scratch/out" >&2; echo "FAIL: no $deb" >&2; exit 1; }

[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
depended=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for lib in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libchm1; do
    grep -qxF "$lib" <<<"$depended" || fail "Depends lacks $lib: $depends"
done
description=$(dpkg-deb -f "$deb" Description)
[[ $description == *"in place"* && $description == *"an ihrem Platz"* ]] ||
    fail "description not in English and German: $description"
dpkg-deb -e "$deb" "$scratch/control"
[[ $(cat "$scratch/control/conffiles") == "/etc/tresolin/storage.key" ]] ||
    fail "conffiles: $(cat "$scratch/control/conffiles")"

listing=$(dpkg-deb -c "$deb")
grep -Eq '^-rw-r--r-- root/root +1028 .* \./etc/tresolin/storage\.key$' <<<"$listing" ||
    fail "storage key not 0644 root in etc: $(grep storage <<<"$listing")"
expected=(
    usr/bin/tresolin usr/bin/tresolin-cli usr/share/tresolin/Tresolin.chm
)
for path in "${expected[@]}"; do
    grep -q " \./$path\$" <<<"$listing" || fail "package lacks /$path"
done
grep -Eq '\./usr/bin/(storage\.key|Tresolin\.chm)$' <<<"$listing" && fail "data files in usr/bin"

dpkg -x "$deb" "$scratch/root"
root=$scratch/root
for program in tresolin tresolin-cli; do
    kind=$(file -b "$root/usr/bin/$program")
    [[ $kind == *", stripped"* ]] || fail "$program not stripped: $kind"
done

# --- The unpacked tresolin-cli, with the storage key from the unpacked etc/ ---
cli=$root/usr/bin/tresolin-cli
work=$scratch/work
mkdir "$work"
cd "$work"
head -c 300000 /dev/urandom >photo.jpg
printf 'a short note\n' >note.txt
cp photo.jpg photo.orig
cp note.txt note.orig
run() { env -u TRESOLIN_STORAGE_KEY LC_ALL=C.UTF-8 "$cli" "$@"; }

run genkey -q KEY20261215.cpr || fail "genkey"
[[ $(stat -c %s KEY20261215.cpr) == 65540 ]] || fail "key file size"
run encrypt -q -k KEY20261215.cpr photo.jpg note.txt || fail "encrypt"
cmp -s photo.jpg photo.orig && fail "photo.jpg unchanged by encrypt"
[[ $(run probe photo.jpg note.txt photo.orig) == $'2\tphoto.jpg\n2\tnote.txt\n0\tphoto.orig' ]] ||
    fail "probe after encrypt: $(run probe photo.jpg note.txt photo.orig)"
run decrypt -q -k KEY20261215.cpr photo.jpg note.txt || fail "decrypt"
cmp -s photo.jpg photo.orig || fail "photo.jpg not restored"
cmp -s note.txt note.orig || fail "note.txt not restored"

# Without the unpacked etc/storage.key there is nothing else to fall back on, and the message
# names both places looked at.
mv "$root/etc/tresolin/storage.key" "$scratch/storage.key.away"
set +e
run genkey -q OTHER.cpr 2>"$scratch/err"
status=$?
set -e
[[ $status == 2 ]] || fail "genkey without a storage key: status $status"
grep -qF "$root/usr/bin/storage.key, $root/etc/tresolin/storage.key" "$scratch/err" ||
    fail "places not named: $(cat "$scratch/err")"
[[ -e OTHER.cpr ]] && fail "key file written without a storage key"
mv "$scratch/storage.key.away" "$root/etc/tresolin/storage.key"

((failures == 0)) || exit 1
echo "package $deb: $(stat -c %s "$deb") bytes, all checks passed"
