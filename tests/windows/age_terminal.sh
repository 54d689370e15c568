# Sourced by the Wine age tests. age reads a passphrase from the terminal only: age_on_terminal
# ANSWERS COMMAND... runs COMMAND on a pseudo-terminal of script(1), which types every line of
# ANSWERS as it is asked; the input stays open until COMMAND has ended. Uses $work.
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
