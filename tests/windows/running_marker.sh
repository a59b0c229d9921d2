#!/bin/sh
# The running marker seen across Windows processes: holders play running vlapps, and
# checks play the update launcher asking whether one still runs.
# Usage: running_marker.sh <marker_probe.exe>, in the Wine prefix of the test run.
set -eu
probe=$1
outputs=$(mktemp -d "${TMPDIR:-/tmp}/vlapp-marker-XXXXXX")
holders=""

finish() {
    for pid in $holders; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$outputs"
}
trap finish EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect <present|absent> <check|check-global> <situation>
expect() {
    code=0
    seen=$(wine "$probe" "$2" </dev/null) || code=$?
    seen=$(printf '%s' "$seen" | tr -d '\r')
    case "$1" in present) want_code=0 ;; *) want_code=1 ;; esac
    if [ "$seen" != "$1" ] || [ "$code" != "$want_code" ]; then
        fail "$3: $2 saw '$seen' (exit code $code), expected '$1' (exit code $want_code)"
    fi
    echo "ok: $3: $2 sees $1"
}

# hold <name> [hold|hold-foreign]: starts a holder and waits until it holds the marker.
# Its process id is left in the variable holder_<name>.
hold() {
    wine "$probe" "${2-hold}" 60 </dev/null >"$outputs/$1" 2>&1 &
    pid=$!
    holders="$holders $pid"
    eval "holder_$1=$pid"
    waited=0
    until grep -q held "$outputs/$1"; do
        kill -0 "$pid" 2>/dev/null || fail "holder $1 ended early: $(cat "$outputs/$1")"
        [ "$waited" -lt 300 ] || fail "holder $1 did not hold the marker within 30 seconds"
        waited=$((waited + 1))
        sleep 0.1
    done
}

# release <name>: ends a holder the way a crash would, and waits until it is gone.
# Its connection to wineserver closes with it, and the server drops its handles before
# it serves the many requests with which the next process starts. So the next check
# runs at once: waiting until the server has gone would let it forget a marker left
# behind, and hide the fault.
release() {
    eval "pid=\$holder_$1"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    remaining=""
    for other in $holders; do
        [ "$other" = "$pid" ] || remaining="$remaining $other"
    done
    holders=$remaining
}

expect absent check "before any holder"
expect absent check-global "before any holder"
expect absent check-others "before any holder"

hold first
expect present check "while one holder runs"
expect present check-global "while one holder runs"

# A second vlapp starts like the first and marks as well; the first one ending
# leaves the second one's marker in place.
expect present check-others "while one holder runs"
hold second
release first
expect present check "after the first of two holders ended"
expect present check-others "after the first of two holders ended"

release second
expect absent check "after every holder ended"
expect absent check-global "after every holder ended"
expect absent check-others "after every holder ended"

# A marker that this account may not open still tells that a vlapp runs.
hold foreign hold-foreign
expect present check "while another account's vlapp runs"
release foreign
expect absent check "after another account's vlapp ended"
