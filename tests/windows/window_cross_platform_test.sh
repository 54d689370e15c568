#!/usr/bin/env bash
# The Linux and the Windows window give the same bytes: each window loads the same key file,
# encrypts the same files with the same options (the random positions seeded from the same
# clock) and saves its key; files and saved key files must be equal, and each window decrypts
# the other's files with the key file the other saved. Then each makes a new key of its own,
# saves it and encrypts with it, and the other window decrypts those files with that key file.
# Usage: window_cross_platform_test.sh LINUX_PROGRAM WINDOWS_PROGRAM_EXE WINE_RUNNER LINUX_CLI
# (the programs are builds of tests/app/window_same_bytes.cpp; storage.key lies beside each).
# The Windows window needs a display (DISPLAY, as on_display.sh gives it); the Linux one runs
# offscreen.
set -euo pipefail

linux_program="$1"
windows_program="$2"
wine_run="$3"
linux_cli="$4"

work="$(mktemp -d "${TMPDIR:-/tmp}/tresolin-window-cross-XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs one of the two programs in folder $1 with relative names, so the same arguments serve
# both.
on_linux() {
    (cd "$1" && shift &&
        QT_QPA_PLATFORM=offscreen "$linux_program" "$(dirname "$linux_program")/storage.key" "$@")
}
on_windows() {
    (cd "$1" && shift && QT_QPA_PLATFORM=windows "$wine_run" "$windows_program" storage.key "$@")
}

# Files that have caught platform faults: the 0x1A byte, CR LF and lone LF, sizes around the
# 4-byte groups of the extended encoding, a name outside ASCII, an empty file and one over
# many blocks.
make_files() {
    local dir="$1"
    mkdir -p "$dir"
    : >"$dir/empty.bin"
    printf '\x1a' >"$dir/eof-byte.bin"
    printf 'Zeile 1\r\nZeile 2\nZeile 3\r\n\x1a\x1a Rest\n' >"$dir/text.txt"
    head -c 4097 /dev/urandom >"$dir/odd-4097.bin"
    head -c 4099 /dev/urandom >"$dir/odd-4099.bin"
    head -c 1500000 /dev/urandom >"$dir/Übersicht ä€.bin"
}

mkdir -p "$work/keys"
(cd "$work/keys" && "$linux_cli" genkey key.cpr)
make_files "$work/original"
mapfile -t names < <(cd "$work/original" && ls)

# The window's start settings, and its options for the files switched.
settings=("" "standard-key" "fixed-positions" "standard-key fixed-positions")
for i in "${!settings[@]}"; do
    read -ra options <<<"${settings[$i]}"
    label="settings '${settings[$i]}'"
    for side in linux windows; do
        rm -rf "$work/$side" "$work/$side-run"
        mkdir -p "$work/$side-run"
        cp -a "$work/original" "$work/$side-run/files"
        cp "$work/keys/key.cpr" "$work/$side-run/key.cpr"
    done
    cp "$(dirname "$linux_program")/storage.key" "$work/windows-run/"
    on_linux "$work/linux-run" files encrypt key.cpr saved "${options[@]}" ||
        fail "$label: the Linux window did not encrypt"
    on_windows "$work/windows-run" files encrypt key.cpr saved "${options[@]}" ||
        fail "$label: the Windows window did not encrypt"
    for name in "${names[@]}"; do
        cmp -s "$work/linux-run/files/$name" "$work/windows-run/files/$name" ||
            fail "$label: $name encrypted differently"
        cmp -s "$work/linux-run/files/$name" "$work/original/$name" &&
            fail "$label: $name was not encrypted"
    done
    cmp -s "$work/linux-run/saved.CPR" "$work/windows-run/saved.CPR" ||
        fail "$label: the saved key files differ"
    [[ -f $work/linux-run/saved.CPR && -f $work/windows-run/saved.CPR ]] || continue

    # Each decrypts the other's files with the key file the other saved.
    mv "$work/linux-run/files" "$work/swap"
    mv "$work/windows-run/files" "$work/linux-run/files"
    mv "$work/swap" "$work/windows-run/files"
    mv "$work/linux-run/saved.CPR" "$work/swap.CPR"
    mv "$work/windows-run/saved.CPR" "$work/linux-run/saved.CPR"
    mv "$work/swap.CPR" "$work/windows-run/saved.CPR"
    on_linux "$work/linux-run" files decrypt saved.CPR ||
        fail "$label: the Linux window did not decrypt the Windows window's files"
    on_windows "$work/windows-run" files decrypt saved.CPR ||
        fail "$label: the Windows window did not decrypt the Linux window's files"
    for side in linux windows; do
        for name in "${names[@]}"; do
            cmp -s "$work/$side-run/files/$name" "$work/original/$name" ||
                fail "$label: $name decrypted on $side differs from the original"
        done
        leftovers="$(cd "$work/$side-run/files" && ls | grep -vxF -f <(printf '%s\n' "${names[@]}") || true)"
        [[ -z "$leftovers" ]] || fail "$label: left behind on $side: $leftovers"
    done
done

# A key each window makes itself and saves: the other window loads it and decrypts what it
# encrypted.
for maker in linux windows; do
    other=windows
    [[ $maker == windows ]] && other=linux
    label="the $maker window's new key"
    for side in linux windows; do
        rm -rf "$work/$side-run"
        mkdir -p "$work/$side-run"
    done
    cp "$(dirname "$linux_program")/storage.key" "$work/windows-run/"
    cp -a "$work/original" "$work/$maker-run/files"
    "on_$maker" "$work/$maker-run" files new-key made ||
        fail "$label: the $maker window did not encrypt"
    for name in "${names[@]}"; do
        cmp -s "$work/$maker-run/files/$name" "$work/original/$name" &&
            fail "$label: $name was not encrypted"
    done
    [[ -f $work/$maker-run/made.CPR ]] || continue
    mv "$work/$maker-run/files" "$work/$other-run/files"
    cp "$work/$maker-run/made.CPR" "$work/$other-run/made.CPR"
    "on_$other" "$work/$other-run" files decrypt made.CPR ||
        fail "$label: the $other window did not decrypt"
    for name in "${names[@]}"; do
        cmp -s "$work/$other-run/files/$name" "$work/original/$name" ||
            fail "$label: $name decrypted on $other differs from the original"
    done
done

if ((failures)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "The Linux and the Windows window agree on every file and key file"
