#!/bin/sh
# Runs a test with its own HOME, XDG folders and TMPDIR, removed afterwards.
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/vlapp-test-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/tmp" "$root/runtime"
chmod 700 "$root/runtime"
HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp" \
  "$@"
