#!/bin/sh
# The Win32 halves of vlapp's platform layer under Wine: flushing a finished file to the
# disk and replacing its target with it, and the command that opens the network settings.
# Usage: platform_win32.sh <platform_probe.exe>, in the Wine prefix of the test run.
set -eu
probe=$1
# Wine turns file names into Unix names in the locale's encoding: umlauts need UTF-8.
export LC_ALL=C.UTF-8
folder=$(mktemp -d "${TMPDIR:-/tmp}/vlapp-platform-XXXXXX")
holder=""

finish() {
    if [ -n "$holder" ]; then
        kill "$holder" 2>/dev/null || true
        wait "$holder" 2>/dev/null || true
    fi
    rm -rf "$folder"
}
trap finish EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Wine's drive Z: is the Unix root.
windows_path() {
    printf 'Z:%s' "$1" | tr '/' '\\'
}

# probe <arguments>: runs the probe; its output is left in $seen, its exit code in $code.
probe() {
    code=0
    seen=$(wine "$probe" "$@" </dev/null) || code=$?
    seen=$(printf '%s' "$seen" | tr -d '\r')
}

# replace_case <folder name> <file name>: a new file replaces an existing one, and the
# source name is gone afterwards.
replace_case() {
    dir="$folder/$1"
    mkdir -p "$dir"
    printf 'old' >"$dir/$2"
    printf 'new' >"$dir/$2.part"
    probe replace "$(windows_path "$dir/$2.part")" "$(windows_path "$dir/$2")"
    [ "$seen" = "replaced" ] && [ "$code" = 0 ] || fail "replacing $1/$2: $seen (exit code $code)"
    [ "$(cat "$dir/$2")" = "new" ] || fail "replacing $1/$2: the target holds '$(cat "$dir/$2")'"
    [ ! -e "$dir/$2.part" ] || fail "replacing $1/$2: the source is still there"
    echo "ok: replaced $1/$2"
}

replace_case plain document.pdf
replace_case "mit Leerzeichen" "Angebot Müller.pdf"
replace_case "Übersicht äöü ß" "Beratung Jördis Größe.pdf"

# A target that another program holds open without delete sharing cannot be replaced:
# the error comes back and the old file stays as it was.
dir="$folder/held"
mkdir -p "$dir"
printf 'old' >"$dir/target.pdf"
printf 'new' >"$dir/target.pdf.part"
wine "$probe" hold-open "$(windows_path "$dir/target.pdf")" 60 </dev/null >"$folder/holder.out" 2>&1 &
holder=$!
waited=0
until grep -qs open "$folder/holder.out"; do
    kill -0 "$holder" 2>/dev/null || fail "the holder ended early: $(cat "$folder/holder.out")"
    [ "$waited" -lt 300 ] || fail "the holder did not open the file within 30 seconds"
    waited=$((waited + 1))
    sleep 0.1
done
probe replace "$(windows_path "$dir/target.pdf.part")" "$(windows_path "$dir/target.pdf")"
[ "$code" != 0 ] || fail "replacing an open file reported success: $seen"
case "$seen" in
"error "[1-9]*) ;;
*) fail "replacing an open file: expected an error code, saw '$seen'" ;;
esac
[ "$(cat "$dir/target.pdf")" = "old" ] || fail "the open target changed to '$(cat "$dir/target.pdf")'"
[ -e "$dir/target.pdf.part" ] || fail "the source of a failed replace is gone"
echo "ok: an open target is refused with $seen and stays"

# Flushing a finished file to the disk through the descriptor Qt gives for it: a file open
# for writing is flushed; one open for reading only, or a descriptor that is not open, gives
# the system's error back instead of a silent success.
dir="$folder/Übersicht äöü ß"
mkdir -p "$dir"
probe flush "$(windows_path "$dir/Größe.pdf")"
[ "$seen" = "flushed" ] && [ "$code" = 0 ] || fail "flushing a written file: $seen (exit code $code)"
[ "$(cat "$dir/Größe.pdf")" = "flushed data" ] || fail "the flushed file holds '$(cat "$dir/Größe.pdf")'"
echo "ok: a written file is flushed"
probe flush-read-only "$(windows_path "$dir/Größe.pdf")"
[ "$seen" = "error 5" ] || fail "flushing a file open for reading: expected error 5, saw '$seen'"
echo "ok: a file open for reading only is refused with $seen"
probe flush-closed
[ "$seen" = "error 6" ] || fail "flushing a descriptor that is not open: expected error 6, saw '$seen'"
echo "ok: a descriptor that is not open is refused with $seen"

# The network settings command, built from the system folder as vlapp logs it.
probe network-settings
expected=$(printf '%s\n' 'C:\windows\system32\rundll32.exe' \
    'C:\windows\system32\shell32.dll,Control_RunDLL' \
    'C:\windows\system32\inetcpl.cpl,,4')
[ "$seen" = "$expected" ] || fail "network settings command: expected
$expected
saw
$seen"
echo "ok: network settings command from the system folder"
