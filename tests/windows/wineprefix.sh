#!/bin/sh
# Makes the Wine prefix of a test run (create) or takes it away again (remove).
# WINEPREFIX and HOME come from the test's environment.
set -eu

# Ends the Wine processes of this prefix only, such as those left by an aborted run.
stop_prefix() {
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k 2>/dev/null || true
    fi
}

case "${1-}" in
create)
    stop_prefix
    rm -rf "$WINEPREFIX" "$HOME"
    mkdir -p "$HOME"
    # Wine's background programs outlive wineboot; with the output in a file they do
    # not hold the test's output open.
    log="$HOME/wineboot.log"
    if ! wine wineboot --init </dev/null >"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
    ;;
remove)
    stop_prefix
    rm -rf "$WINEPREFIX" "$HOME"
    ;;
*)
    echo "usage: wineprefix.sh create|remove" >&2
    exit 2
    ;;
esac
