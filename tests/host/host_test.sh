#!/usr/bin/env bash
# One case of the example host's behaviour as a user meets it: host_test.sh CASE QZ EXAMPLES WORKDIR.
# Each case runs the built qz with arguments and checks its exit status and what it writes.
set -uo pipefail
case_name=$1 qz=$2 examples=$3 work=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

fail() {
    echo "FAIL ($case_name): $*" >&2
    for f in out err; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
    exit 1
}
# expect_status WANT COMMAND...: runs COMMAND with its output in out and err.
expect_status() {
    local want=$1
    shift
    "$@" >out 2>err
    local got=$?
    [ "$got" -eq "$want" ] || fail "'$*' exited with $got, expected $want"
}
contains() { grep -q -- "$2" "$1" || fail "$1 lacks '$2'"; }
empty() { [ ! -s "$1" ] || fail "$1 is not empty"; }

case $case_name in
help)
    for option in --help -h; do
        expect_status 0 "$qz" "$option"
        contains out "usage: qz FILE"
        contains out "qz -"
        contains out "docs/reference.md"
        contains out "relative to the working directory"
        empty err
    done
    ;;
no_arguments)
    expect_status 2 "$qz"
    contains err "usage: qz FILE"
    empty out
    ;;
wrong_calls)
    printf 'NECHO ONE;\n' >p.qz
    expect_status 2 "$qz" p.qz p.qz
    contains err "usage: qz FILE"
    expect_status 2 "$qz" --bogus
    contains err "qz: unknown option --bogus"
    contains err "usage: qz FILE"
    expect_status 2 "$qz" ""
    contains err "usage: qz FILE"
    empty out
    ;;
missing_file)
    expect_status 2 "$qz" no-such-file.qz
    contains err "qz: cannot open no-such-file.qz"
    ;;
failing_line)
    printf 'NECHO ONE;\nGRA XYZ\nNECHO ONE;\n' >p.qz
    expect_status 1 "$qz" p.qz
    [ "$(cat out)" = 1 ] || fail "output before the failing line"
    contains err "qz: line 2: parser error"
    contains err "  GRA XYZ"
    ;;
failing_line_shown)
    # The echo escapes control bytes, C1 controls too (raw, and as UTF-8), and bytes of no UTF-8
    # character, keeps other UTF-8 characters, and shows only the start of a long line.
    printf 'GRA X\xc2\x9b2J\x9b\x1b\xc3\xa9\xe9\n' >p.qz
    expect_status 1 "$qz" p.qz
    contains err '^  GRA X\\xc2\\x9b2J\\x9b\\x1bé\\xe9$'
    { printf 'GRA '; head -c 1048576 /dev/zero | tr '\0' a; printf '\n'; } >long.qz
    expect_status 1 "$qz" long.qz
    contains err "^  GRA aaaa*\.\.\.$"
    [ "$(wc -c <err)" -lt 1000 ] || fail "the echo of a long line is not bounded"
    ;;
interrupt)
    # A fit that would run for hours: SIGINT stops ESTIMATE, which ends normally and keeps its best
    # point, and the program goes on to its last line. qz says it was interrupted and exits with 130.
    cp "$examples/HouseVotes84.csv" .
    cat >long.qz <<'PROGRAM'
SEED 1
DFN 'HouseVotes84.csv'
LDX DPT;
GRA CHAIN
LDX GPT;
MODEL;
ALG GD
STP 0.1
EPO 0
MIO 100000000
TREE true
NECHO ONE;
ESTIMATE;
NECHO RES;
GP0 7
NECHO GP0;
PROGRAM
    "$qz" long.qz >out 2>err &
    pid=$!
    # Waits (up to 120 s) for the line printed just before ESTIMATE, then lets the fit run a moment.
    for _ in $(seq 1200); do
        [ -s out ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -s out ] || { kill "$pid" 2>/dev/null; fail "qz printed nothing before ESTIMATE"; }
    sleep 1
    kill -INT "$pid" || fail "qz ended before the interrupt"
    wait "$pid"
    status=$?
    [ "$status" -eq 130 ] || fail "exited with $status after SIGINT, expected 130"
    contains err "qz: interrupted"
    [ "$(sed -n 3p out)" = 7 ] || fail "the lines after the interrupted ESTIMATE did not run"
    # The objective at the best point: a finite number.
    sed -n 2p out | grep -Eq '^[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?$' || fail "ESTIMATE left no objective in RES"
    ;;
progress_line)
    # With standard error on a terminal (script gives the program one), ESTIMATE's progress line
    # labels its numbers.
    command -v script >/dev/null || fail "script (util-linux) is needed for a terminal"
    cp "$examples/HouseVotes84.csv" .
    printf "DFN 'HouseVotes84.csv'\nLDX DPT;\nGRA CHAIN\nLDX GPT;\nMODEL;\nALG GD\nSTP 0.5\nMIO 20\nEPO 0\nESTIMATE;\n" >p.qz
    expect_status 0 script -qec "'$qz' p.qz" /dev/null
    contains out "ESTIMATE step 1 of 20, objective [0-9.e+-]*, gradient norm [0-9.e+-]*"
    ;;
*)
    fail "unknown case"
    ;;
esac
