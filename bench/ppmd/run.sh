#!/usr/bin/env bash
# Runs the PPMd benchmark of an existing build folder (it builds nothing) and prints the ratios.
# Usage: bench/ppmd/run.sh <build-folder> [runs] [size in MB; default 8]
set -euo pipefail
build=${1:?usage: run.sh <build-folder> [runs] [size]}
exe="$build/bench/ppmd/ppmd_bench"
if [ ! -x "$exe" ]; then
  echo "no $exe: build the target ppmd_bench in that folder first (release)" >&2
  exit 1
fi
if grep -Eq 'CMAKE_BUILD_TYPE:STRING=(Release|RelWithDebInfo)' "$build/CMakeCache.txt" 2>/dev/null; then :; else
  echo "note: $build is not a release build; the figures will not mean much" >&2
fi
corpus=$(sed -n 's/^QUILL_CORPUS_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
exec "$exe" --runs "${2:-5}" --size "${3:-8}" --corpus "$corpus/rar"
