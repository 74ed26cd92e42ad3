#!/usr/bin/env bash
# Runs the HE2 benchmark of an existing build folder (it builds nothing) and prints the ratios.
# Usage: bench/huffman/run.sh <build-folder> [runs] [sizes in MB, comma-separated; default 1,16,256]
# Inputs: random text, skewed and binary-like bytes, and the project's own sources.
set -euo pipefail

build=${1:?usage: run.sh <build-folder> [runs] [sizes]}
runs=${2:-7}
sizes=${3:-1,16,256}
exe="$build/bench/huffman/huffman_bench"
if [ ! -x "$exe" ]; then
  echo "no $exe: build the target huffman_bench in that folder first (release)" >&2
  exit 1
fi
src="$(cd "$(dirname "$0")/../.." && pwd)"

if grep -Eq 'CMAKE_BUILD_TYPE:STRING=(Release|RelWithDebInfo)' "$build/CMakeCache.txt" 2>/dev/null; then :; else
  echo "note: $build is not a release build; the figures will not mean much" >&2
fi
exec "$exe" --text-dir "$src" --runs "$runs" --sizes "$sizes"
