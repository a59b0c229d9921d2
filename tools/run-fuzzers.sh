#!/bin/sh
# Builds the libFuzzer targets in their own build folder and runs each one briefly.
#
# Usage: tools/run-fuzzers.sh [seconds per target]   (default 30)
# The folder is build-fuzz beside the sources, or $VLAPP_FUZZ_BUILD. Each target starts
# from its committed seeds in fuzz/corpus/<name without "fuzz_">, with the dictionary
# fuzz/<name>.dict where there is one, and keeps what it finds in the build folder; a crash
# leaves its input in the build folder's artifacts. Memory is limited, so that an input whose
# memory grows without bound is a finding: a process of more than 512 MB, or one allocation
# of more than 256 MB. AddressSanitizer's quarantine of freed memory is held to 64 MB (its
# default of 256 MB took half of that limit on long runs).
set -eu

ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=64"
export ASAN_OPTIONS

seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VLAPP_FUZZ_BUILD:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" \
  -DVLAPP_FUZZ=ON -DVLAPP_BENCH=OFF -DVLAPP_WINDOWS_TESTS=OFF >/dev/null

targets=$(sed -n 's/^[[:space:]]*vlapp_add_fuzzer(\([A-Za-z0-9_]*\).*/\1/p' "$root/fuzz/CMakeLists.txt")
if [ -z "$targets" ]; then
  echo "no fuzz targets in $root/fuzz/CMakeLists.txt" >&2
  exit 1
fi
for target in $targets; do
  cmake --build "$build" --target "$target" -j2
done

failed=
for target in $targets; do
  name=${target#fuzz_}
  work=$build/corpus/$name
  artifacts=$build/artifacts
  mkdir -p "$work" "$artifacts"
  set --
  if [ -f "$root/fuzz/$name.dict" ]; then
    set -- -dict="$root/fuzz/$name.dict"
  fi
  if [ -d "$root/fuzz/corpus/$name" ]; then
    set -- "$@" "$work" "$root/fuzz/corpus/$name"
  else
    set -- "$@" "$work"
  fi
  echo "== $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=512 -malloc_limit_mb=256 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$@"; then
    failed="$failed $target"
  fi
done

if [ -n "$failed" ]; then
  echo "fuzz targets that failed:$failed" >&2
  exit 1
fi
