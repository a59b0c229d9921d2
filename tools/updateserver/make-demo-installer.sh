#!/bin/sh
# Makes a demo installer: demo-installer.sh followed by the given files of a folder, as a
# gzip-compressed tar archive that the installer unpacks into the installation folder.
# Usage: make-demo-installer.sh <output> <folder> <file or folder>...
set -eu
if [ $# -lt 3 ]; then
    echo "usage: $0 <output> <folder> <file or folder>..." >&2
    exit 2
fi
output=$1
folder=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
cat "$here/demo-installer.sh" >"$output.part"
tar -czf - -C "$folder" "$@" >>"$output.part"
chmod 700 "$output.part"
mv "$output.part" "$output"
