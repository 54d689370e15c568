#!/usr/bin/env bash
# tresolin-cli.exe under Wine moves legacy files to age in place and back: migrate on every
# legacy header kind (12 and 36 bytes, modes A and M) opens in Debian's age to the exact
# plaintext, and undo gives the exact legacy bytes back (with an identity and with a
# passphrase); rekey opens with the new key and undo gives the file under the old key; a key
# of another date changes nothing; age in place both ways, and damaged files or a wrong
# identity in place replace nothing. With the Linux build given, its legacy files are
# migrated by the Windows build and its age files opened there.
#   age_runs_test.sh WINDOWS_CLI_EXE WINE_RUN [LINUX_CLI]
set -euo pipefail
source "$(dirname -- "$(realpath -- "${BASH_SOURCE[0]}")")/age_wine_common.sh" "$@"
# The last line a command wrote on standard error, for the failure lines.
last_error() { tr -d '\r' <run.err | tail -n 1; }
# What a refusal must leave as it was: the bytes and the modification time.
state() { printf '%s %s' "$(sha256sum <"$1")" "$(stat -c %Y.%y "$1")"; }

win genkey KEY20261201.cpr >/dev/null
win genkey KEY20261215.cpr >/dev/null
age-keygen -o age-id.txt 2>/dev/null
recipient=$(age-keygen -y age-id.txt)
passphrase='Umzug ins neue Format'
printf '%s\n' "$passphrase" >pass.txt

mkdir plain
: >plain/empty.bin
head -c 5003 /dev/urandom >plain/odd.bin
head -c 196609 /dev/urandom >plain/chunks.bin

# The header kinds: NAME and the encrypt options that make it.
kinds=(
    "short-M"
    "short-A --no-extended"
    "dated-M --key-version 120"
    "dated-A --key-version 111 --no-extended"
)
makers=(win)
[[ -n $linux_cli ]] && makers+=(lin)

# --- migrate, then age, then undo; rekey, then the new key, then undo ---
for maker in "${makers[@]}"; do
    for row in "${kinds[@]}"; do
        read -r kind options <<<"$row"
        read -ra options <<<"$options"
        for name in empty.bin odd.bin chunks.bin; do
            what="$maker $kind $name"
            cp "plain/$name" file.bin
            "$maker" encrypt -q -k KEY20261201.cpr "${options[@]}" file.bin 2>run.err || {
                fail "$what: $maker could not encrypt: $(last_error)"
                continue
            }
            cp file.bin legacy.bin
            if ! win migrate -k KEY20261201.cpr --recipient "$recipient" file.bin 2>run.err; then
                fail "$what: migrate: $(last_error)"
                continue
            fi
            [[ $(head -n 1 file.bin) == age-encryption.org/v1 ]] || fail "$what: migrate left no age file"
            rm -f opened
            age -d -i age-id.txt -o opened file.bin 2>/dev/null || fail "$what: age does not open the migrated file"
            [[ -e opened ]] || : >opened
            cmp -s opened "plain/$name" || fail "$what: age opens the migrated file to other bytes"
            win undo --identity age-id.txt file.bin 2>run.err || fail "$what: undo: $(last_error)"
            cmp -s file.bin legacy.bin || fail "$what: undo gave other bytes than the legacy file"

            cp legacy.bin file.bin
            if ! win rekey -k KEY20261201.cpr --new-key KEY20261215.cpr file.bin 2>run.err; then
                fail "$what: rekey: $(last_error)"
                continue
            fi
            cmp -s file.bin legacy.bin && fail "$what: rekey left the file as it was"
            [[ $(head -c 3 file.bin) == "$(head -c 3 legacy.bin)" ]] || fail "$what: rekey changed the header's mode"
            win decrypt -k KEY20261215.cpr --stdout file.bin >opened 2>run.err || fail "$what: the new key: $(last_error)"
            cmp -s opened "plain/$name" || fail "$what: the new key opens the rekeyed file to other bytes"
            win undo file.bin 2>run.err || fail "$what: undo of rekey: $(last_error)"
            cmp -s file.bin legacy.bin || fail "$what: undo of rekey gave other bytes than the old file"
        done
    done
done

# --- migrate with a passphrase, opened by age on a terminal, undone with the same file ---
cp plain/odd.bin file.bin
win encrypt -q -k KEY20261215.cpr --key-version 120 file.bin
cp file.bin legacy.bin
win migrate -k KEY20261215.cpr --passphrase-file pass.txt file.bin 2>run.err || fail "migrate --passphrase-file: $(last_error)"
rm -f opened
age_on_terminal "$passphrase"$'\n' age -d -o opened file.bin || fail "age does not open the file migrated with a passphrase"
cmp -s opened plain/odd.bin || fail "age opens the file migrated with a passphrase to other bytes"
win undo --passphrase-file pass.txt file.bin 2>run.err || fail "undo --passphrase-file: $(last_error)"
cmp -s file.bin legacy.bin || fail "undo --passphrase-file gave other bytes than the legacy file"

# --- a key of another date is refused, and nothing changes ---
cp KEY20261201.cpr KEY20261230.cpr
cp plain/odd.bin dated.bin
win encrypt -q -k KEY20261201.cpr --key-version 120 dated.bin
before=$(state dated.bin)
status=0
win migrate -k KEY20261230.cpr --recipient "$recipient" dated.bin 2>run.err || status=$?
[[ $status == 1 ]] || fail "migrate with a key of another date: exit $status, not 1"
status=0
win rekey -k KEY20261230.cpr --new-key KEY20261215.cpr dated.bin 2>run.err || status=$?
[[ $status == 1 ]] || fail "rekey with a key of another date: exit $status, not 1"
[[ $(state dated.bin) == "$before" ]] || fail "a refusal for another date changed the file"

# --- migrate -r: a tree, its key file left as it is ---
mkdir -p tree/sub
cp KEY20261201.cpr tree/KEY20261201.cpr
cp plain/odd.bin tree/a.bin
cp plain/chunks.bin tree/sub/b.bin
win encrypt -q -r -k tree/KEY20261201.cpr tree 2>run.err || fail "encrypt -r: $(last_error)"
win migrate -r -k tree/KEY20261201.cpr --recipient "$recipient" tree 2>run.err || fail "migrate -r: $(last_error)"
for pair in "tree/a.bin odd.bin" "tree/sub/b.bin chunks.bin"; do
    read -r file name <<<"$pair"
    age -d -i age-id.txt "$file" 2>/dev/null | cmp -s - "plain/$name" || fail "migrate -r: $file does not open to its plaintext"
done
cmp -s tree/KEY20261201.cpr KEY20261201.cpr || fail "migrate -r changed the key file in the tree"

# --- age in place both ways; the Linux build opens the Windows build's files and back ---
for name in empty.bin chunks.bin; do
    cp "plain/$name" file.bin
    win encrypt --recipient "$recipient" file.bin 2>run.err || fail "encrypt --recipient in place, $name: $(last_error)"
    age -d -i age-id.txt file.bin 2>/dev/null | cmp -s - "plain/$name" || fail "age does not open $name encrypted in place"
    if [[ -n $linux_cli ]]; then
        lin decrypt --identity age-id.txt --stdout file.bin 2>/dev/null | cmp -s - "plain/$name" ||
            fail "the Linux build does not open $name encrypted in place"
    fi
    win decrypt --identity age-id.txt file.bin 2>run.err || fail "decrypt --identity in place, $name: $(last_error)"
    cmp -s file.bin "plain/$name" || fail "decrypt --identity in place gave other bytes for $name"
done
if [[ -n $linux_cli ]]; then
    cp plain/chunks.bin file.bin
    lin encrypt --recipient "$recipient" --armor file.bin 2>run.err ||
        fail "the Linux build's encrypt --recipient --armor in place: $(last_error)"
    win decrypt --identity age-id.txt file.bin 2>run.err || fail "the Linux build's armoured file in place: $(last_error)"
    cmp -s file.bin plain/chunks.bin || fail "the Linux build's armoured file decrypted to other bytes"
fi

# --- damaged files and a wrong identity replace nothing in place ---
age -r "$recipient" -o good.age plain/chunks.bin
age-keygen -o stranger-id.txt 2>/dev/null
mac_line=$(grep -abo -m 1 '^--- ' good.age | cut -d: -f1)
size=$(stat -c %s good.age)
flip good.age mac.age $((mac_line + 10))
flip good.age chunk.age $((mac_line + 48 + 16 + 65552 + 100))
head -c $((size - 100)) good.age >cut.age
for row in "mac.age age-id.txt" "chunk.age age-id.txt" "cut.age age-id.txt" "good.age stranger-id.txt"; do
    read -r file identity <<<"$row"
    before=$(state "$file")
    status=0
    win decrypt --identity "$identity" "$file" 2>run.err || status=$?
    [[ $status == 1 ]] || fail "$row: decrypt in place exit $status, not 1"
    [[ $(state "$file") == "$before" ]] || fail "$row: decrypt in place changed the file"
done

finish "tresolin-cli.exe migrates, rekeys and undoes both in place, and age opens what it made"
