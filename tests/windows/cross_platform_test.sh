#!/usr/bin/env bash
# The Linux and the Windows tresolin-cli give the same bytes: each encrypts the same files with
# the same key and settings, the results must be equal, and each decrypts what the other
# encrypted back to the original. Key files likewise: each copies the other's key file to the
# same bytes. Usage: cross_platform_test.sh LINUX_CLI WINDOWS_CLI_EXE WINE_RUNNER
set -euo pipefail

linux_cli="$1"
windows_cli="$2"
wine_run="$3"

work="$(mktemp -d "${TMPDIR:-/tmp}/tresolin-cross-XXXXXX")"
# The records of the decryptions stay with the test, not in the user's state folder.
export XDG_STATE_HOME="$work/state"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs one of the two programs in folder $1 (relative names, so the same arguments serve both).
on_linux() { (cd "$1" && shift && "$linux_cli" "$@"); }
on_windows() { (cd "$1" && shift && "$wine_run" "$windows_cli" "$@"); }

# Files that have caught platform faults: the 0x1A byte (end of a text-mode read), CR LF and
# lone LF (text-mode translation), sizes around the 4-byte groups of the extended encoding,
# a name outside ASCII, an empty file, one over many blocks and one large enough to be
# written on a thread of its own.
make_files() {
    local dir="$1"
    mkdir -p "$dir"
    : >"$dir/empty.bin"
    printf '\x1a' >"$dir/eof-byte.bin"
    printf 'Zeile 1\r\nZeile 2\nZeile 3\r\n\x1a\x1a Rest\n' >"$dir/text.txt"
    head -c 4097 /dev/urandom >"$dir/odd-4097.bin"
    head -c 4098 /dev/urandom >"$dir/odd-4098.bin"
    head -c 4099 /dev/urandom >"$dir/odd-4099.bin"
    head -c 3000000 /dev/urandom >"$dir/Übersicht ä€.bin"
    head -c 9437187 /dev/urandom >"$dir/gross.bin"
}

# A key file with chosen tables, stored unencrypted (as --plain-key reads it). Byte 1 of each
# table is 0 or 1, as generation leaves it: the tools refuse other keys for a run.
make_plain_key() {
    {
        for _ in 1 2 3 4 5 6 7 8; do
            head -c 1 /dev/urandom
            printf '\001'
            head -c 254 /dev/urandom
        done
        head -c 30720 /dev/zero | tr '\0' '\242'
        head -c 2048 /dev/urandom
        head -c 30716 /dev/zero | tr '\0' '\242'
        head -c 8 /dev/urandom
    } >"$1"
}

mkdir -p "$work/keys"
make_plain_key "$work/keys/plain.cpr"
[[ $(stat -c %s "$work/keys/plain.cpr") -eq 65540 ]] || fail "plain key fixture has the wrong size"

# --- Key files: the same storage key gives the same key file on both systems ---
on_linux "$work/keys" copykey --plain-key plain.cpr linux.cpr
on_windows "$work/keys" copykey --plain-key plain.cpr windows.cpr
cmp -s "$work/keys/linux.cpr" "$work/keys/windows.cpr" || fail "copykey: key files differ"
on_linux "$work/keys" genkey gen-linux.cpr
on_windows "$work/keys" genkey gen-windows.cpr
on_windows "$work/keys" copykey gen-linux.cpr gen-linux-via-windows.cpr
on_linux "$work/keys" copykey gen-windows.cpr gen-windows-via-linux.cpr
cmp -s "$work/keys/gen-linux.cpr" "$work/keys/gen-linux-via-windows.cpr" ||
    fail "a Linux key file copied on Windows changed"
cmp -s "$work/keys/gen-windows.cpr" "$work/keys/gen-windows-via-linux.cpr" ||
    fail "a Windows key file copied on Linux changed"

# The storage key beside the program is found also in a folder named outside ASCII.
moved="$work/Programme Ä€"
mkdir -p "$moved"
cp "$windows_cli" "$(dirname "$windows_cli")/storage.key" "$moved/"
(cd "$work/keys" && "$wine_run" "$moved/$(basename "$windows_cli")" copykey --plain-key plain.cpr moved.cpr)
cmp -s "$work/keys/linux.cpr" "$work/keys/moved.cpr" || fail "copykey from a non-ASCII folder differs"

# --- Files: each setting encrypts to the same bytes, and each side decrypts the other's ---
settings=(
    "--key-version 100"
    "--key-version 100 --no-extended"
    "--key-version 111"
    "--key-version 120 --no-extended"
    "--key-version 130"
    "--key-version 130 --no-extended"
)
make_files "$work/original"
for i in "${!settings[@]}"; do
    read -ra options <<<"${settings[$i]}"
    options+=(-q)
    # Version 130 has no header to carry the positions: it is read back with zero positions.
    positions=(--positions 3,141,59,26,5,35,89,79)
    [[ "${settings[$i]}" == *130* ]] && positions=(--zero-positions)
    encrypt_options=("${options[@]}" "${positions[@]}" --key-date 20261216)
    for side in linux windows; do
        rm -rf "$work/$side"
        cp -a "$work/original" "$work/$side"
        cp "$work/keys/linux.cpr" "$work/$side/KEY.cpr"
    done
    mapfile -t names < <(cd "$work/original" && ls)
    on_linux "$work/linux" encrypt -k KEY.cpr "${encrypt_options[@]}" -- "${names[@]}"
    # The Windows program expands the wildcards itself.
    on_windows "$work/windows" encrypt -k KEY.cpr "${encrypt_options[@]}" -- '*.bin' '*.txt'
    for name in "${names[@]}"; do
        cmp -s "$work/linux/$name" "$work/windows/$name" ||
            fail "${settings[$i]}: $name encrypted differently"
        cmp -s "$work/linux/$name" "$work/original/$name" && [[ -s "$work/original/$name" ]] &&
            fail "${settings[$i]}: $name was not encrypted"
    done
    # Each decrypts the other's files.
    mv "$work/linux" "$work/swap"
    mv "$work/windows" "$work/linux"
    mv "$work/swap" "$work/windows"
    on_linux "$work/linux" decrypt -k KEY.cpr "${options[@]}" -- "${names[@]}"
    on_windows "$work/windows" decrypt -k KEY.cpr "${options[@]}" -- "${names[@]}"
    for side in linux windows; do
        for name in "${names[@]}"; do
            cmp -s "$work/$side/$name" "$work/original/$name" ||
                fail "${settings[$i]}: $name decrypted on $side differs from the original"
        done
        leftovers="$(cd "$work/$side" && ls | grep -vxF -f <(printf '%s\n' "${names[@]}" KEY.cpr) || true)"
        [[ -z "$leftovers" ]] || fail "${settings[$i]}: left behind on $side: $leftovers"
    done
done

if ((failures)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "Linux and Windows builds agree on every file and key file"
