#!/bin/sh
# A demo installer for vlapp's update, as docs/installer-contract.md asks of one: it reads the
# answer file named by /LOADINF=, unpacks the program files that follow this script into the
# folder that Dir= of its section [Setup] names, and ends with 0 (1 when it cannot).
# make-demo-installer.sh appends the files.
set -eu
answer=""
for argument in "$@"; do
    case "$argument" in
    /LOADINF=*) answer=${argument#/LOADINF=} ;;
    esac
done
if [ -z "$answer" ] || [ ! -r "$answer" ]; then
    echo "demo installer: no answer file given with /LOADINF=" >&2
    exit 1
fi
# Latin-1 text with CR LF line ends; the folder is in double quotes.
folder=$(iconv -f LATIN1 -t UTF-8 "$answer" | tr -d '\r' |
    sed -n '/^\[Setup\]$/,/^\[/s/^Dir="\(.*\)"$/\1/p' | head -n 1)
if [ ! -d "$folder" ]; then
    echo "demo installer: the folder \"$folder\" does not exist" >&2
    exit 1
fi
line=$(grep -an '^__PAYLOAD__$' "$0" | head -n 1 | cut -d: -f1)
tail -n +"$((line + 1))" "$0" | tar -xzf - -C "$folder"
exit 0
__PAYLOAD__
