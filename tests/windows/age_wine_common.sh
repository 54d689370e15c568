# What the Wine age tests share, sourced with their arguments WINDOWS_CLI_EXE WINE_RUN
# [LINUX_CLI]: the programs, a work folder of their own (with its own state folder) as the
# current one, failures counted by `fail` and reported by `finish`. Without Debian's age and
# script(1) the test is skipped (77).
windows_cli=$(realpath -- "$1")
wine_run=$(realpath -- "$2")
linux_cli=${3:+$(realpath -- "$3")}

if ! command -v age >/dev/null || ! command -v age-keygen >/dev/null || ! command -v script >/dev/null; then
    echo "SKIP: needs Debian's age, age-keygen and script (scripts/setup installs them)" >&2
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tresolin-age-wine-XXXXXX")
export XDG_STATE_HOME="$work/state"
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The programs, each started in the work folder with relative names.
win() { "$wine_run" "$windows_cli" "$@"; }
lin() { "$linux_cli" "$@"; }

# age reads a passphrase from the terminal only: age_on_terminal ANSWERS COMMAND... runs
# COMMAND on a pseudo-terminal of script(1), which types every line of ANSWERS as it is asked;
# the input stays open until COMMAND has ended.
age_on_terminal() {
    local answers=$1
    shift
    local ended="$work/.age-ended"
    rm -f "$ended"
    local status=0
    {
        printf '%s' "$answers"
        for _ in $(seq 300); do
            [[ -e $ended ]] && break
            sleep 0.1
        done
    } | script -qec "$(printf '%q ' "$@"); status=\$?; touch $(printf '%q' "$ended"); exit \$status" \
        /dev/null >/dev/null || status=$?
    return "$status"
}

# Writes $2 as $1 with the byte at offset $3 (from 0) changed.
flip() {
    cp "$1" "$2"
    local byte
    byte=$(od -An -tu1 -j "$3" -N 1 "$1" | tr -d ' ')
    printf "\\$(printf '%03o' $(((byte ^ 1) & 255)))" | dd of="$2" bs=1 seek="$3" conv=notrunc status=none
}

# No run left a new file behind; then the count of failures, or MESSAGE.
finish() {
    local leftovers
    leftovers=$(find . -name '*.TMP' -o -name '.~*' | head -n 5)
    [[ -z $leftovers ]] || fail "left behind: $leftovers"
    if ((failures)); then
        echo "$failures failure(s)" >&2
        exit 1
    fi
    echo "$1"
}
