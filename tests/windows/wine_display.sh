#!/usr/bin/env bash
# One X display for the Windows window's tests under Wine, with Qt's windows platform: under
# Wine a window of the offscreen platform is never exposed, and a real one needs a display.
# The tests share one display because the programs of one Wine prefix share one Wine desktop,
# which stays on the display of the first of them: a display per test, ended with its test,
# took the windows of the tests still running with it.
#   wine_display.sh start STATE_FILE          starts Xvfb (no window manager: the tests need
#                                             none) and notes its display in STATE_FILE
#   wine_display.sh run STATE_FILE [--log FILE] COMMAND [ARG...]
#                                             runs COMMAND on that display; with --log shows
#                                             FILE afterwards (a Qt test's log, which Qt gives
#                                             only to the debugger when there is no console)
#   wine_display.sh stop STATE_FILE PREFIX    waits for the programs of the Wine prefix
#                                             (TRESOLIN_WINEPREFIX, as wine-run, else PREFIX),
#                                             then ends Xvfb
set -euo pipefail

command="$1"
state="$2"
shift 2

case $command in
start)
    # A display left by a run that was stopped.
    if [[ -f $state ]]; then
        read -r _ old_pid <"$state" || true
        [[ -n ${old_pid:-} ]] && kill "$old_pid" 2>/dev/null || true
        rm -f "$state"
    fi
    number_file="$state.number"
    rm -f "$number_file"
    # Xvfb picks a free display itself and writes its number once it accepts clients. It
    # outlives this script: its output goes nowhere, so CTest does not wait for it.
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
        3>"$number_file" </dev/null >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do
        [[ -s $number_file ]] && break
        kill -0 "$xvfb" 2>/dev/null || { echo "wine_display: Xvfb did not start" >&2; exit 1; }
        sleep 0.1
    done
    number="$(tr -d '\n' <"$number_file")"
    rm -f "$number_file"
    if [[ -z $number ]]; then
        kill "$xvfb" 2>/dev/null || true
        echo "wine_display: Xvfb named no display within 10 s" >&2
        exit 1
    fi
    echo "$number $xvfb" >"$state"
    echo "wine_display: Xvfb on :$number"
    ;;
run)
    [[ -f $state ]] || { echo "wine_display: no display noted in $state" >&2; exit 1; }
    read -r number _ <"$state"
    log=""
    if [[ ${1:-} == --log ]]; then
        log="$2"
        shift 2
        rm -f "$log"
    fi
    # The output goes through a file: the Wine desktop that a program starts inherits its
    # output and lives as long as the prefix is in use, and CTest would wait for a pipe until
    # then.
    output="$(mktemp "${TMPDIR:-/tmp}/tresolin-output-XXXXXX")"
    status=0
    DISPLAY=":$number" QT_QPA_PLATFORM=windows "$@" >"$output" 2>&1 || status=$?
    cat "$output"
    rm -f "$output"
    [[ -n $log && -f $log ]] && cat "$log"
    exit "$status"
    ;;
stop)
    prefix="${TRESOLIN_WINEPREFIX:-$1}"
    [[ -f $state ]] || exit 0
    read -r _ xvfb <"$state"
    # The Wine desktop ends with the prefix's last program; ended first, it would die of the
    # lost display.
    timeout 120 env WINEPREFIX="$prefix" wineserver -w || true
    kill "$xvfb" 2>/dev/null || true
    rm -f "$state"
    ;;
*)
    echo "wine_display: start, run or stop" >&2
    exit 2
    ;;
esac
