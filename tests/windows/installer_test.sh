#!/usr/bin/env bash
# The Windows installer as a user meets it, under Wine: a silent install puts the programs in
# %ProgramFiles%\Tresolin and the storage key in %ProgramData%\Tresolin, where the installed
# program finds it for genkey, encrypt and decrypt; a later install keeps a storage key that
# is there; a silent uninstall removes the programs and its registration but leaves the
# storage key and a user's own file in the program folder. The .zip runs where it is unpacked.
# A package with the window installs its Qt beside it, a Start-menu entry and the key files'
# association; the installed window starts (on an Xvfb display of its own) and closes.
# Usage: installer_test.sh BUILD_DIR (a Windows build after scripts/package-windows BUILD_DIR)
set -euo pipefail

build="$(cd "$1" && pwd)"
setups=("$build"/package/tresolin-*-win64-setup.exe)
setup="${setups[0]}"
shipped_key="$build/bin/storage.key"
wine_run="$build/wine-run"
prefix="$build/wineprefix"
[[ -f $setup && -f $shipped_key && -x $wine_run && -d $prefix ]] ||
    { echo "installer_test: no installer, storage key, wine-run or prefix in $build" >&2; exit 1; }

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

work="$(mktemp -d "${TMPDIR:-/tmp}/tresolin-installer-XXXXXX")"
trap 'rm -rf "$work"' EXIT

programs="$prefix/drive_c/Program Files/Tresolin"
data_key="$prefix/drive_c/ProgramData/Tresolin/storage.key"
cli='C:\Program Files\Tresolin\tresolin-cli.exe'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tresolin'

# Waits until every program of the prefix has ended (an uninstaller goes on in a copy of
# itself after the one started has returned); a program that hangs (a box nobody answers) is a
# failure of the step, not a test that never ends.
settle() {
    if ! timeout 120 env WINEPREFIX="$prefix" wineserver -w; then
        fail "a program of the prefix was still running 120 s after: $*"
        WINEPREFIX="$prefix" wineserver -k || true
    fi
}
# The installed program, in $work, with no storage key named by the environment.
installed_cli() { (cd "$work" && env -u TRESOLIN_STORAGE_KEY "$wine_run" "$cli" "$@"); }

# A machine without Tresolin: no program folder, no storage key, no registration left by an
# earlier run that was stopped.
if [[ -e $programs ]]; then
    rm -rf "$programs"
    "$wine_run" reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
fi
rm -f "$data_key"

# --- First install: the storage key goes to %ProgramData%, not beside the programs ---
"$wine_run" "$setup" /S || fail "silent install ended with $?"
settle "the first install"
[[ -f $programs/tresolin-cli.exe ]] || fail "tresolin-cli.exe not installed"
[[ -f $programs/locale/de/LC_MESSAGES/tresolin-cli.mo ]] || fail "message catalogue not installed"
[[ -f $programs/README.txt ]] || fail "README.txt not installed"
[[ -f $programs/uninstall.exe ]] || fail "no uninstaller"
[[ ! -e $programs/storage.key ]] || fail "a storage key beside the installed program"
cmp -s "$data_key" "$shipped_key" || fail "%ProgramData%\\Tresolin\\storage.key is not the shipped key"
"$wine_run" reg query "$uninstall_key" /v UninstallString >/dev/null 2>&1 ||
    fail "the uninstaller is not registered"

# --- The installed program works with that storage key ---
head -c 70000 /dev/urandom >"$work/brief.doc"
cp "$work/brief.doc" "$work/original"
installed_cli genkey key.cpr || fail "genkey from the installed folder"
[[ $(stat -c %s "$work/key.cpr" 2>/dev/null) == 65540 ]] || fail "genkey wrote no key file"
installed_cli encrypt -q -k key.cpr brief.doc || fail "encrypt from the installed folder"
cmp -s "$work/brief.doc" "$work/original" && fail "encrypt left the file as it was"
installed_cli decrypt -q -k key.cpr brief.doc || fail "decrypt from the installed folder"
cmp -s "$work/brief.doc" "$work/original" || fail "decrypt did not give the file back"
# Its German texts come from the installed locale\, and its help names the installed place.
help="$(cd "$work" && env LC_ALL=de_DE.UTF-8 "$wine_run" "$cli" '/?' || true)"
[[ $help == *"Speicherschlüssel"* ]] || fail "the installed program's help is not German: $help"
[[ $help == *'C:\ProgramData\Tresolin\storage.key'* ]] ||
    fail "the installed program's help does not name %ProgramData%: $help"
# Without any storage key the program says where it looked, and those are the places.
mv "$data_key" "$data_key.aside"
message="$(installed_cli genkey other.cpr 2>&1 >/dev/null || true)"
mv "$data_key.aside" "$data_key"
for place in 'C:\Program Files\Tresolin\storage.key' 'C:\ProgramData\Tresolin\storage.key'; do
    [[ $message == *"$place"* ]] || fail "the missing storage key's message lacks $place: $message"
done
[[ $message != *etc* ]] || fail "the missing storage key's message names a Unix place: $message"

# --- The window, when the package has it: its Qt beside it, a Start-menu entry, the key files'
#     association, and it starts from the installed folder ---
window=0
[[ -f $build/package/Tresolin/tresolin.exe ]] && window=1
start_menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tresolin.lnk"
open_command='HKLM\Software\Classes\Tresolin.Schluesseldatei\shell\open\command'
verbs=()
for class in '*' Directory; do
    verbs+=('HKLM\Software\Classes\'"$class"'\shell\Tresolin.Verschluesseln'
            'HKLM\Software\Classes\'"$class"'\shell\Tresolin.Entschluesseln')
done
if ((window)); then
    for file in tresolin.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
        translations/qtbase_de.qm Tresolin.chm; do
        [[ -f $programs/$file ]] || fail "$file not installed with the window"
    done
    [[ -f $start_menu ]] || fail "no Start-menu entry for the window"
    # It starts in the user's documents (the link's working folder, in UTF-16).
    start_in=$(printf '%s' '%USERPROFILE%\Documents' | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n')
    [[ $(od -An -tx1 "$start_menu" | tr -d ' \n') == *"$start_in"* ]] ||
        fail "the Start-menu entry does not start in the user's documents"
    command="$("$wine_run" reg query "$open_command" /ve 2>/dev/null | tr -d '\r' || true)"
    [[ $command == *'"C:\Program Files\Tresolin\tresolin.exe" "%1"'* ]] ||
        fail ".cpr files do not open in the installed window: $command"
    # Explorer's context menu: the two verbs on files and on folders.
    for verb in "${verbs[@]}"; do
        command="$("$wine_run" reg query "$verb\command" /ve 2>/dev/null | tr -d '\r' || true)"
        [[ $command == *'"C:\Program Files\Tresolin\tresolin.exe" "%1"'* ]] ||
            fail "no Explorer verb $verb: $command"
        name="$("$wine_run" reg query "$verb" /v MUIVerb 2>/dev/null | tr -d '\r' || true)"
        [[ $name == *"Mit Tresolin verschlüsseln"* || $name == *"Mit Tresolin entschlüsseln"* ||
            $name == *"Encrypt with Tresolin"* || $name == *"Decrypt with Tresolin"* ]] ||
            fail "the verb $verb has no name: $name"
    done
    # Started as the Start-menu entry starts it, on a display of its own: its main window
    # appears with its title, and closes when asked.
    display=":$((80 + RANDOM % 100))"
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
    DISPLAY=$display openbox >/dev/null 2>&1 &
    manager=$!
    (cd "$work" && DISPLAY=$display "$wine_run" 'C:\Program Files\Tresolin\tresolin.exe' \
        >/dev/null 2>&1) &
    started=""
    for _ in $(seq 90); do
        started="$(DISPLAY=$display xdotool search --name '^Verschlüsseln und Entschlüsseln von Dateien$' 2>/dev/null | head -n 1 || true)"
        [[ -n $started ]] && break
        sleep 1
    done
    if [[ -n $started ]]; then
        # Alt+F4, as a user closes it (Windows turns it into the close command).
        DISPLAY=$display xdotool windowactivate --sync "$started" key alt+F4 || true
    else
        fail "the installed window did not appear within 90 s"
    fi
    if ! timeout 60 env WINEPREFIX="$prefix" wineserver -w; then
        fail "the installed window did not end when closed"
        WINEPREFIX="$prefix" wineserver -k || true
    fi
    kill "$manager" "$xvfb" 2>/dev/null || true
    wait "$manager" "$xvfb" 2>/dev/null || true
fi

# --- A later install keeps the storage key that is there ---
head -c 1028 /dev/urandom >"$work/own.key"
cp "$work/own.key" "$data_key"
"$wine_run" "$setup" /S || fail "second silent install ended with $?"
settle "the second install"
cmp -s "$data_key" "$work/own.key" || fail "a later install replaced the storage key"

# --- Uninstall: programs and registration gone, storage key and the user's file kept ---
echo "mine" >"$programs/meine-notiz.txt"
"$wine_run" 'C:\Program Files\Tresolin\uninstall.exe' /S || fail "silent uninstall ended with $?"
settle "the uninstall"
for gone in tresolin-cli.exe uninstall.exe README.txt locale tresolin.exe Qt6Core.dll platforms; do
    [[ ! -e $programs/$gone ]] || fail "$gone is still there after uninstalling"
done
if ((window)); then
    [[ ! -e $start_menu ]] || fail "the Start-menu entry is still there after uninstalling"
    if "$wine_run" reg query "$open_command" >/dev/null 2>&1; then
        fail "the key files' association is still there after uninstalling"
    fi
    for verb in "${verbs[@]}"; do
        if "$wine_run" reg query "$verb" >/dev/null 2>&1; then
            fail "the Explorer verb $verb is still there after uninstalling"
        fi
    done
fi
[[ $(cat "$programs/meine-notiz.txt" 2>/dev/null) == mine ]] ||
    fail "the uninstaller removed a file it had not installed"
cmp -s "$data_key" "$work/own.key" || fail "the uninstaller removed or changed the storage key"
if "$wine_run" reg query "$uninstall_key" >/dev/null 2>&1; then
    fail "the uninstaller is still registered"
fi

# --- The .zip runs where it is unpacked, with the storage key beside the program ---
rm -f "$data_key"
zips=("$build"/package/tresolin-*-win64.zip)
(cd "$work" && cmake -E tar xf "${zips[0]}")
(cd "$work" && env -u TRESOLIN_STORAGE_KEY "$wine_run" "$work/Tresolin/tresolin-cli.exe" genkey zip.cpr) ||
    fail "genkey from the unpacked .zip"
[[ $(stat -c %s "$work/zip.cpr" 2>/dev/null) == 65540 ]] || fail "the unpacked .zip wrote no key file"

# The prefix as it was, for the other tests.
rm -rf "$programs" "$data_key"
if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "installer: install, use, reinstall and uninstall as expected"
