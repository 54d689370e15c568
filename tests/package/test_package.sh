#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build, unpacked into a scratch
# root (dpkg -x, so the machine stays as it is), the unpacked tresolin-cli run through genkey,
# encrypt, probe and decrypt with the storage key from the unpacked etc/, and the installed
# desktop entry, metainfo, man pages and completion checked with the tools Debian uses.
# The package is also checked by lintian (errors and warnings fail), and installed and purged
# in a scratch dpkg root (maintainer scripts without chroot) to see a changed storage key kept.
# Usage: test_package.sh BUILD_DIR VERSION
set -euo pipefail

build=$1
version=$2
scratch=$(mktemp -d /tmp/tresolin-package-XXXXXX)
# The records of the decryptions stay with the test, not in the user's state folder.
export XDG_STATE_HOME="$scratch/state"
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
    usr/share/man/man1/tresolin-cli.1.gz usr/share/man/man1/tresolin.1.gz
    usr/share/man/de/man1/tresolin-cli.1.gz usr/share/man/de/man1/tresolin.1.gz
    usr/share/bash-completion/completions/tresolin-cli
    usr/share/zsh/vendor-completions/_tresolin-cli usr/share/fish/vendor_completions.d/tresolin-cli.fish
    usr/share/applications/tresolin.desktop usr/share/metainfo/de.tresolin.tresolin.metainfo.xml
    usr/share/mime/packages/tresolin.xml usr/share/icons/hicolor/scalable/apps/tresolin.svg
    usr/share/locale/de/LC_MESSAGES/tresolin-cli.mo
    usr/share/doc/tresolin/copyright usr/share/doc/tresolin/changelog.Debian.gz
    usr/share/kio/servicemenus/tresolin.desktop usr/share/nemo/actions/tresolin-encrypt.nemo_action
    usr/share/nemo/actions/tresolin-decrypt.nemo_action
    usr/share/nautilus-python/extensions/tresolin.py
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/tresolin.png")
done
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
for size in 16 48 256; do
    kind=$(file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/tresolin.png")
    [[ $kind == "PNG image data, $size x $size,"* ]] || fail "${size}px icon: $kind"
done

# Hardened and without the compiler's notes.
for program in tresolin tresolin-cli; do
    headers=$(readelf -d -S -W "$root/usr/bin/$program")
    grep -q 'BIND_NOW' <<<"$headers" || fail "$program: not bound at start (-z now)"
    grep -q ' \.comment ' <<<"$headers" && fail "$program has a .comment section"
    segments=$(readelf -l -W "$root/usr/bin/$program")
    grep -q GNU_RELRO <<<"$segments" || fail "$program: no RELRO"
    symbols=$(readelf -W --dyn-syms "$root/usr/bin/$program")
    grep -Eq '__[a-z]+_chk@' <<<"$symbols" || fail "$program: no fortified calls"
done

# --- What Debian's own checker says: errors and warnings fail, information does not ---
if command -v lintian >/dev/null; then
    # Exit status 0: it ran and found no error or warning (overridden tags are listed apart).
    lintian --tag-display-limit 0 --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 ||
        fail "lintian: $(cat "$scratch/lintian")"
    grep -E '^[EW]: ' "$scratch/lintian" && fail "lintian: $(grep -E '^[EW]: ' "$scratch/lintian")"
else
    fail "lintian is not installed (scripts/setup installs it)"
fi

# --- Purge: a changed storage key is copied to /var/backups first, and the purge says where;
#     the shipped one is not. A scratch dpkg root, its scripts run without chroot. ---
purge_root=$scratch/dpkgroot
dpkg_scratch() {
    dpkg --root="$purge_root" --force-script-chrootless --force-not-root --force-depends \
        --force-unsafe-io --log=/dev/null "$@"
}
for changed in yes no; do
    rm -rf "$purge_root"
    mkdir -p "$purge_root/var/lib/dpkg/info" "$purge_root/var/lib/dpkg/updates"
    touch "$purge_root/var/lib/dpkg/status"
    dpkg_scratch -i "$deb" >"$scratch/dpkg-install" 2>&1 ||
        { fail "install into a scratch root: $(cat "$scratch/dpkg-install")"; break; }
    cmp -s "$purge_root/etc/tresolin/storage.key" "$root/etc/tresolin/storage.key" ||
        fail "installed storage key differs from the shipped one"
    [[ $changed == yes ]] && head -c 1028 /dev/urandom >"$purge_root/etc/tresolin/storage.key"
    cp "$purge_root/etc/tresolin/storage.key" "$scratch/key-before-purge"
    dpkg_scratch --purge tresolin >"$scratch/dpkg-purge" 2>&1 ||
        fail "purge: $(cat "$scratch/dpkg-purge")"
    [[ -e $purge_root/etc/tresolin/storage.key ]] && fail "purge left the storage key"
    copies=("$purge_root"/var/backups/tresolin-storage.key.*)
    if [[ $changed == yes ]]; then
        if [[ ${#copies[@]} != 1 || ! -f ${copies[0]} ]]; then
            fail "changed storage key not in /var/backups: ${copies[*]}"
        else
            cmp -s "${copies[0]}" "$scratch/key-before-purge" || fail "backup differs from the key"
            [[ $(stat -c %a "${copies[0]}") == 600 ]] || fail "backup not 0600"
            grep -qF "/var/backups/${copies[0]##*/}" "$scratch/dpkg-purge" ||
                fail "purge does not say where: $(cat "$scratch/dpkg-purge")"
        fi
    else
        [[ -e ${copies[0]} ]] && fail "unchanged storage key copied: ${copies[*]}"
    fi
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
# Extended, short header: 2, or 4 where the body byte at offset 20 happens to be 0xFF.
probe_code() { [[ $(od -An -tx1 -j20 -N1 "$1" | tr -d ' ') == ff ]] && echo 4 || echo 2; }
[[ $(run probe photo.jpg note.txt photo.orig) == "$(probe_code photo.jpg)"$'\tphoto.jpg\n'"$(probe_code note.txt)"$'\tnote.txt\n0\tphoto.orig' ]] ||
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

# The German catalogue is found in the unpacked share/locale; without a German locale, English.
first_help_line() { env -u LANGUAGE -u LC_MESSAGES -u LANG "$@" "$cli" --help | head -n 1; }
[[ $(first_help_line LC_ALL=de_DE.UTF-8) == "tresolin-cli: Dateien an ihrem Platz"* ]] ||
    fail "German help: $(first_help_line LC_ALL=de_DE.UTF-8)"
[[ $(first_help_line LC_ALL=C) == "tresolin-cli: encrypt and decrypt files in place"* ]] ||
    fail "English help: $(first_help_line LC_ALL=C)"

# --- Desktop entry, metainfo, man pages ---
# Hints count too: the entry is to pass without any.
if ! hints=$(desktop-file-validate "$root/usr/share/applications/tresolin.desktop" 2>&1) ||
    [[ -n $hints ]]; then
    fail "desktop-file-validate: $hints"
fi
# Key files open in Tresolin: the entry names their type, which the package defines.
grep -qx 'MimeType=application/x-tresolin-key;' "$root/usr/share/applications/tresolin.desktop" ||
    fail "desktop entry without the key files' MimeType"
grep -q 'type="application/x-tresolin-key"' "$root/usr/share/mime/packages/tresolin.xml" ||
    fail "MIME type not defined"
mimedb=$scratch/mime
mkdir -p "$mimedb/packages"
cp "$root/usr/share/mime/packages/tresolin.xml" "$mimedb/packages/"
update-mime-database "$mimedb" >/dev/null 2>&1 || fail "update-mime-database"
grep -q '^application/x-tresolin-key:\*\.cpr$' "$mimedb/globs" ||
    fail "*.cpr not known as a key file: $(cat "$mimedb/globs")"
# The file managers' actions open the window with the files.
for action in usr/share/kio/servicemenus/tresolin.desktop usr/share/nemo/actions/tresolin-encrypt.nemo_action \
    usr/share/nemo/actions/tresolin-decrypt.nemo_action; do
    grep -qx 'Exec=tresolin %F' "$root/$action" || fail "$action: no Exec=tresolin %F"
done
grep -qx 'Name\[de\]=Mit Tresolin verschlüsseln' "$root/usr/share/nemo/actions/tresolin-encrypt.nemo_action" ||
    fail "Nemo action name"
grep -q 'Mit Tresolin entschlüsseln' "$root/usr/share/kio/servicemenus/tresolin.desktop" ||
    fail "Dolphin action name"
python3 -m py_compile "$root/usr/share/nautilus-python/extensions/tresolin.py" 2>"$scratch/py" ||
    fail "Nautilus extension: $(cat "$scratch/py")"
find "$root/usr/share/nautilus-python" -name __pycache__ -exec rm -rf {} +
appstreamcli validate --no-net "$root/usr/share/metainfo/de.tresolin.tresolin.metainfo.xml" \
    >"$scratch/appstream" 2>&1 || fail "appstreamcli: $(cat "$scratch/appstream")"
for page in man1/tresolin-cli man1/tresolin de/man1/tresolin-cli de/man1/tresolin; do
    text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$root/usr/share/man/$page.1.gz" \
        2>"$scratch/man.err") || fail "man -l $page"
    [[ -s $scratch/man.err ]] && fail "man -l $page: $(cat "$scratch/man.err")"
    name=${page##*/}
    grep -Eq "^ +$name +- " <<<"$text" || fail "man -l $page: no name line"
done

# --- Completion: what bash offers after each of these command lines ---
completions() {
    bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        _tresolin_cli
        ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
    ' completion "$root/usr/share/bash-completion/completions/tresolin-cli" "$@"
}
mkdir keys
touch keys/A.cpr notes.doc
declare -A cases=(
    ["tresolin-cli "]="age-keygen clean copykey decrypt encrypt genkey migrate probe rekey undo which-key "
    ["tresolin-cli which-key -"]="--help --key-dir --plain-key --recursive --storage-key --unchecked-key -K -h -r "
    ["tresolin-cli decrypt -K "]="keys "
    ["tresolin-cli probe -"]="--help --long --recursive -h -l -r "
    ["tresolin-cli clean -"]="--help --recursive --verbose -h -r -v "
    ["tresolin-cli clean "]="keys "
    ["tresolin-cli undo -"]="--help --identity --passphrase --passphrase-file --quiet --storage-key --verbose -h -q -v "
    ["tresolin-cli migrate --re"]="--recipient --recipients-file --recursive "
    ["tresolin-cli rekey --new-key "]="KEY20261215.cpr keys "
    ["tresolin-cli en"]="encrypt "
    ["tresolin-cli --"]="--help --version "
    ["tresolin-cli encrypt --z"]="--zero-positions "
    ["tresolin-cli decrypt --pos"]=""
    ["tresolin-cli genkey --f"]="--force "
    ["tresolin-cli decrypt --st"]="--stdout --storage-key "
    ["tresolin-cli encrypt --key-version 1"]="100 111 120 130 "
    ["tresolin-cli encrypt -k "]="KEY20261215.cpr keys "
    ["tresolin-cli decrypt --key keys/"]="keys/A.cpr "
)
for line in "${!cases[@]}"; do
    read -ra words <<<"$line"
    [[ $line == *" " ]] && words+=("")
    got=$(completions "${words[@]}")
    [[ $got == "${cases[$line]}" ]] || fail "completion of '$line': '$got', expected '${cases[$line]}'"
done

((failures == 0)) || exit 1
echo "package $deb: $(stat -c %s "$deb") bytes, all checks passed"
