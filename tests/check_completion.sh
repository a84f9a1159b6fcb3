#!/usr/bin/env bash
# qmr-cli's bash completion as bash runs it: bash-completion's functions, the completion script,
# and the built qmr-cli first on PATH.
#   check_completion.sh QMR_CLI COMPLETION_SCRIPT
set -uo pipefail
cli=$1
script=$2

for functions in /usr/share/bash-completion/bash_completion /etc/bash_completion; do
    [ -r "$functions" ] && break
done
[ -r "$functions" ] || { echo "bash-completion is not installed: scripts/install-deps.sh test"; exit 1; }
# shellcheck disable=SC1090
source "$functions"
# shellcheck disable=SC1090
source "$script"

bin=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$bin" "$work"' EXIT
ln -s "$(realpath "$cli")" "$bin/qmr-cli"
PATH="$bin:$PATH"
cd "$work" || exit 1
mkdir saved
touch drive.csv line_7.csv
export QMR_EXTRA_PORTS="$work/qmr-drive:$work/second drive"

# Outside a real completion bash refuses compopt; what it would set is not checked here.
compopt() { :; }

failures=0
# expect "WORDS..." "EXPECTED, one a line" ["LINE"]: the words as bash splits the line, the last
# being the one completed ('' for a new word), and the line as typed when it is not the words
# joined by spaces (bash splits "--port=x" into "--port" "=" "x").
expect() {
    local -a words
    read -r -a words <<<"$1"
    [[ $1 == *" " ]] && words+=("")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=${3:-$1}
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _qmr_cli qmr-cli "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort)
    local want
    want=$(printf '%s' "$2" | sed '/^$/d' | LC_ALL=C sort)
    if [[ $got != "$want" ]]; then
        echo "FAIL: «$1»"
        echo "  expected: $(echo "$want" | tr '\n' ' ')"
        echo "  got:      $(echo "$got" | tr '\n' ' ')"
        failures=$((failures + 1))
    fi
}

# The commands are those qmr-cli --help lists, and the general options.
commands=$(qmr-cli --help | sed -n '/^Команды:/,/^$/p' | awk 'NF > 1 {print $1}')
[ "$(echo "$commands" | wc -l)" -ge 7 ] || { echo "FAIL: commands from --help: $commands"; exit 1; }
expect "qmr-cli " "$commands
--help
--help-all
--version"
expect "qmr-cli re" "read
report
reset"
expect "qmr-cli --v" "--version"

# A command's options come from its own --help; those taking a value end in "=".
read_options=$(qmr-cli read --help | grep -oE '^ +(-[a-z], +)?--[a-z-]+( <)?' |
    sed -E 's/^ +(-[a-z], +)?//; s/ <$/=/')
echo "$read_options" | grep -qx -- '--output=' || { echo "FAIL: read's options: $read_options"; exit 1; }
expect "qmr-cli read --" "$read_options"
expect "qmr-cli read --p" "--parity=
--port="
expect "qmr-cli diff --fa" "--factory"
expect "qmr-cli read --fa" ""

# Values: ports from /dev (none on this machine) and QMR_EXTRA_PORTS, the line's settings,
# files for -o; nothing for a number.
ports=$(for p in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*; do [ -e "$p" ] && echo "$p"; done)
expect "qmr-cli read --port " "$ports
$work/qmr-drive
$work/second drive"
expect "qmr-cli monitor --address 3 --port $work/q" "$work/qmr-drive"
expect "qmr-cli monitor --port = $work/s" "$work/second drive" "qmr-cli monitor --port=$work/s"
expect "qmr-cli read --parity = " "N
E
O" "qmr-cli read --parity="
expect "qmr-cli read --parity " "N
E
O"
expect "qmr-cli write drive.csv --stop-bits " "1
2"
expect "qmr-cli read --baud 1" "1200
19200
115200"
expect "qmr-cli monitor --interval " ""
expect "qmr-cli read -o " "drive.csv
line_7.csv
saved"
expect "qmr-cli read --output l" "line_7.csv"

# Positional arguments: files for write and diff, the direction for run, once.
expect "qmr-cli write " "drive.csv
line_7.csv
saved"
expect "qmr-cli diff drive.csv l" "line_7.csv"
expect "qmr-cli run " "fwd
rev
stop"
expect "qmr-cli run --port $work/qmr-drive r" "rev"
expect "qmr-cli run fwd " ""
expect "qmr-cli run fwd --y" "--yes"
expect "qmr-cli report --cu" "--customer="
expect "qmr-cli plant " "backup
diff
faults
report
restore
scan
serve"
expect "qmr-cli plant sc" "scan"
expect "qmr-cli plant serve --backup" "--backup-every="
expect "qmr-cli plant backup --o" "--output="
expect "qmr-cli plant restore --r" "--replacement"
expect "qmr-cli plant backup l" "line_7.csv"
expect "qmr-cli monitor " ""

if [ "$failures" -ne 0 ]; then
    echo "$failures completions wrong"
    exit 1
fi
echo "qmr-cli completion: all as expected"
