#!/usr/bin/env bash
# tresolin-cli.exe under Wine and Debian's age open each other's files, both ways: X25519
# recipients and scrypt passphrases, binary and armoured (armour with LF and with CRLF), through
# -o, --stdout and -, with identities made by each program used in the other; the Linux build's
# files too, when it is given. Then damaged files: a changed header, header MAC or chunk, a cut
# or lengthened file, a wrong identity or passphrase each exit 1, -o creates nothing, --force
# replaces nothing, and standard output holds only whole chunks that authenticated.
#   age_interop_test.sh WINDOWS_CLI_EXE WINE_RUN [LINUX_CLI]
set -euo pipefail
source "$(dirname -- "$(realpath -- "${BASH_SOURCE[0]}")")/age_wine_common.sh" "$@"
# The first line a command printed, without the line end of either system.
first_line() { "$@" | tr -d '\r' | head -n 1; }

passphrase='Kennwort mit Leerzeichen und ä'
printf '%s\n' "$passphrase" >pass.txt
printf '%s\r\n' "$passphrase" >pass-crlf.txt
printf 'daneben\n' >wrong-pass.txt

# --- Identities: each program's identity works in the other, and both name the same recipient ---
win age-keygen -o win-id.txt 2>/dev/null || fail "tresolin-cli.exe age-keygen -o"
age-keygen -o age-id.txt 2>/dev/null
age-keygen -o stranger-id.txt 2>/dev/null
win_pub=$(first_line win age-keygen -y win-id.txt)
age_pub=$(first_line age-keygen -y age-id.txt)
[[ $win_pub == age1* ]] || fail "tresolin-cli.exe age-keygen -y printed '$win_pub'"
[[ $(first_line age-keygen -y win-id.txt) == "$win_pub" ]] ||
    fail "age-keygen -y reads another recipient from the Windows identity"
[[ $(first_line win age-keygen -y age-id.txt) == "$age_pub" ]] ||
    fail "tresolin-cli.exe age-keygen -y reads another recipient from age-keygen's identity"
grep -q '^AGE-SECRET-KEY-1' win-id.txt || fail "the Windows identity file has no secret key line"
grep -q '^# public key: age1' win-id.txt || fail "the Windows identity file names no public key"
printf '%s\n%s\n' "$win_pub" "$age_pub" >recipients.txt

# Plaintexts that have caught faults: empty, text-mode bytes (CR LF, lone LF, 0x1A), exactly one
# chunk, one byte over, and several chunks with a short last one.
mkdir plain
: >plain/empty.bin
printf 'Zeile 1\r\nZeile 2\nZeile 3\r\n\x1a\x1a Rest\n' >plain/text.txt
head -c 65536 /dev/urandom >plain/chunk.bin
head -c 65537 /dev/urandom >plain/chunk-plus-one.bin
head -c 200000 /dev/urandom >plain/chunks.bin
plains=(empty.bin text.txt chunk.bin chunk-plus-one.bin chunks.bin)

# seal MAKER KIND FORMAT IO PLAIN OUT: OUT encrypted by MAKER (win, lin, age) to both
# recipients or the passphrase; FORMAT bin, armor or crlf (armour with CR LF line ends); IO o,
# stdout or stdin (how tresolin-cli is given its files; age always uses -o).
seal() {
    local maker=$1 kind=$2 format=$3 io=$4 plain=$5 out=$6
    local armor=() recipients=()
    [[ $format == bin ]] || armor=(--armor)
    if [[ $maker == age ]]; then
        [[ $format == bin ]] || armor=(-a)
        if [[ $kind == x25519 ]]; then
            age -r "$win_pub" -r "$age_pub" "${armor[@]}" -o "$out" "$plain"
        else
            age_on_terminal "$passphrase"$'\n'"$passphrase"$'\n' age -p "${armor[@]}" -o "$out" "$plain"
        fi
    else
        if [[ $kind == x25519 ]]; then
            recipients=(--recipient "$win_pub" --recipients-file recipients.txt)
        else
            recipients=(--passphrase-file pass.txt)
        fi
        case $io in
            o) "$maker" encrypt "${recipients[@]}" "${armor[@]}" -o "$out" "$plain" ;;
            stdout) "$maker" encrypt "${recipients[@]}" "${armor[@]}" --stdout "$plain" >"$out" ;;
            stdin) "$maker" encrypt "${recipients[@]}" "${armor[@]}" -o "$out" - <"$plain" ;;
        esac
    fi || return 1
    if [[ $format == crlf ]]; then
        sed 's/$/\r/' "$out" >"$out.crlf" && mv "$out.crlf" "$out"
    fi
}

# unseal OPENER KIND IDENTITY IO FILE OUT: FILE decrypted by OPENER into OUT.
unseal() {
    local opener=$1 kind=$2 identity=$3 io=$4 file=$5 out=$6
    local key=(--identity "$identity")
    if [[ $opener == age ]]; then
        if [[ $kind == x25519 ]]; then
            age -d -i "$identity" -o "$out" "$file"
        else
            age_on_terminal "$passphrase"$'\n' age -d -o "$out" "$file"
        fi
        return
    fi
    [[ $kind == x25519 ]] || key=(--passphrase-file "$identity")
    case $io in
        o) "$opener" decrypt "${key[@]}" -o "$out" "$file" ;;
        stdout) "$opener" decrypt "${key[@]}" --stdout "$file" >"$out" ;;
        stdin) "$opener" decrypt "${key[@]}" - <"$file" >"$out" ;;
    esac
}

# One row a way: MAKER OPENER KIND FORMAT IO IDENTITY (the identity, or the passphrase file, the
# opener uses; IO is the tresolin-cli side's).
cases=(
    "win age x25519 bin o win-id.txt"
    "win age x25519 bin stdout age-id.txt"
    "win age x25519 armor stdin win-id.txt"
    "win age x25519 armor o age-id.txt"
    "win age scrypt bin o pass.txt"
    "win age scrypt armor stdout pass.txt"
    "age win x25519 bin o win-id.txt"
    "age win x25519 bin stdout age-id.txt"
    "age win x25519 bin stdin win-id.txt"
    "age win x25519 armor o age-id.txt"
    "age win x25519 crlf stdout win-id.txt"
    "age win x25519 crlf stdin age-id.txt"
    "age win scrypt bin o pass.txt"
    "age win scrypt armor stdin pass-crlf.txt"
    "win win x25519 crlf o age-id.txt"
)
if [[ -n $linux_cli ]]; then
    cases+=(
        "lin win x25519 bin o win-id.txt"
        "lin win scrypt armor stdout pass.txt"
        "win lin x25519 armor o age-id.txt"
        "win lin scrypt bin stdin pass.txt"
    )
fi

for row in "${cases[@]}"; do
    read -r maker opener kind format io identity <<<"$row"
    # scrypt is slow by design: its rows take two of the plaintexts.
    names=("${plains[@]}")
    [[ $kind == scrypt ]] && names=(text.txt chunk-plus-one.bin)
    for name in "${names[@]}"; do
        rm -f made.age opened
        if ! seal "$maker" "$kind" "$format" "$io" "plain/$name" made.age 2>made.err; then
            fail "$row: $maker could not encrypt $name: $(tr -d '\r' <made.err | tail -n 1)"
            continue
        fi
        if [[ $format == bin ]]; then
            [[ $(head -n 1 made.age) == age-encryption.org/v1 ]] || fail "$row: $name: no age header"
        else
            [[ $(head -n 1 made.age | tr -d '\r') == '-----BEGIN AGE ENCRYPTED FILE-----' ]] ||
                fail "$row: $name: no armour"
            # Armour is written with LF, also on Windows.
            [[ $format != armor ]] || ! grep -q $'\r' made.age || fail "$row: $name: CR in the armour written"
        fi
        if ! unseal "$opener" "$kind" "$identity" "$io" made.age opened 2>open.err; then
            fail "$row: $opener could not decrypt $name: $(tr -d '\r' <open.err | tail -n 1)"
            continue
        fi
        # age creates its -o file at the first byte it writes.
        [[ $opener != age || -e opened ]] || : >opened
        cmp -s opened "plain/$name" || fail "$row: $name decrypted to other bytes"
    done
done

# --- Damage: nothing unauthenticated leaves tresolin-cli.exe ---
head -c 150000 /dev/urandom >three-chunks.bin
age -r "$win_pub" -o good.age three-chunks.bin
age -r "$win_pub" -a -o good.asc three-chunks.bin
age_on_terminal "$passphrase"$'\n'"$passphrase"$'\n' age -p -o good-pass.age three-chunks.bin
# The header ends with its MAC line: "--- ", 43 letters of base64 and LF.
mac_line=$(grep -abo -m 1 '^--- ' good.age | cut -d: -f1)
header_end=$((mac_line + 48))
payload_start=$((header_end + 16))
size=$(stat -c %s good.age)

stanza_line=$(($(head -n 2 good.age | wc -c) + 5))
flip good.age stanza.age "$stanza_line"
flip good.age mac.age $((header_end - 10))
flip good.age nonce.age $((header_end + 3))
flip good.age chunk2.age $((payload_start + 65552 + 100))
flip good.age last-byte.age $((size - 1))
head -c $((payload_start + 2 * 65552)) good.age >cut-at-chunk.age
head -c $((size - 100)) good.age >cut-inside.age
head -c "$header_end" good.age >header-only.age
{ cat good.age; printf 'x'; } >trailing.age
# A letter of the armour's fifth line (inside the header) for another.
awk 'NR == 5 { c = substr($0, 10, 1); $0 = substr($0, 1, 9) (c == "Q" ? "R" : "Q") substr($0, 11) } 1' \
    good.asc >armour-body.asc
sed '$d' good.asc >armour-unended.asc

# FILE KEY-OPTION KEY WHOLE-CHUNKS: WHOLE-CHUNKS is how many chunks --stdout may release before
# the damage (the first ones, whose tags checked).
damaged=(
    "stanza.age --identity win-id.txt 0"
    "mac.age --identity win-id.txt 0"
    "nonce.age --identity win-id.txt 0"
    "chunk2.age --identity win-id.txt 1"
    "last-byte.age --identity win-id.txt 2"
    "cut-at-chunk.age --identity win-id.txt 2"
    "cut-inside.age --identity win-id.txt 2"
    "header-only.age --identity win-id.txt 0"
    "trailing.age --identity win-id.txt 2"
    "armour-body.asc --identity win-id.txt 0"
    "armour-unended.asc --identity win-id.txt 2"
    "good.age --identity stranger-id.txt 0"
    "good-pass.age --passphrase-file wrong-pass.txt 0"
    "good-pass.age --identity win-id.txt 0"
)
for row in "${damaged[@]}"; do
    read -r file option key chunks <<<"$row"
    # The fixture is damaged for age as well.
    if [[ $key == win-id.txt ]] && age -d -i win-id.txt -o /dev/null "$file" 2>/dev/null; then
        fail "$row: age opens it"
    fi
    status=0
    win decrypt "$option" "$key" -o out.bin "$file" 2>/dev/null || status=$?
    [[ $status == 1 ]] || fail "$row: -o exit $status, not 1"
    [[ ! -e out.bin ]] || fail "$row: -o created out.bin"
    rm -f out.bin
    printf 'vorher\n' >kept.bin
    status=0
    win decrypt "$option" "$key" --force -o kept.bin "$file" 2>/dev/null || status=$?
    [[ $status == 1 ]] || fail "$row: --force -o exit $status, not 1"
    [[ $(cat kept.bin) == vorher ]] || fail "$row: --force -o replaced the existing file"
    for io in stdout stdin; do
        status=0
        if [[ $io == stdout ]]; then
            win decrypt "$option" "$key" --stdout "$file" >released 2>/dev/null || status=$?
        else
            win decrypt "$option" "$key" - <"$file" >released 2>/dev/null || status=$?
        fi
        [[ $status == 1 ]] || fail "$row: --$io exit $status, not 1"
        length=$(stat -c %s released)
        ((length <= chunks * 65536)) || fail "$row: --$io released $length bytes, more than $chunks whole chunks"
        ((length % 65536 == 0)) || fail "$row: --$io released $length bytes, not whole chunks"
        cmp -s released <(head -c "$length" three-chunks.bin) || fail "$row: --$io released other bytes"
    done
done
# The untouched files open: the damage above is what was refused.
win decrypt --identity win-id.txt -o whole.bin good.age && cmp -s whole.bin three-chunks.bin ||
    fail "the undamaged file did not open"
win decrypt --identity win-id.txt -o whole-armour.bin good.asc && cmp -s whole-armour.bin three-chunks.bin ||
    fail "the undamaged armoured file did not open"

finish "tresolin-cli.exe and age open each other's files, and damaged files release nothing"
