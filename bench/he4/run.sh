#!/usr/bin/env bash
# Runs the HE4 benchmark of an existing build folder (it builds nothing) and prints the ratios.
# Usage: bench/he4/run.sh <build-folder> [runs]
# Text: the project's own sources; binary: the largest ELF in the build folder.
set -euo pipefail

build=${1:?usage: run.sh <build-folder> [runs]}
runs=${2:-9}
exe="$build/bench/he4/he4_bench"
if [ ! -x "$exe" ]; then
  echo "no $exe: build the target he4_bench in that folder first (Release)" >&2
  exit 1
fi
src="$(cd "$(dirname "$0")/../.." && pwd)"

binary=""
while read -r _ path; do
  if [ "$(head -c 4 "$path" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    binary=$path
    break
  fi
done < <(find "$build" -type f -perm -u+x -size +64k -printf '%s %p\n' | sort -rn)

if grep -Eq 'CMAKE_BUILD_TYPE:STRING=(Release|RelWithDebInfo)' "$build/CMakeCache.txt" 2>/dev/null; then :; else
  echo "note: $build is not a Release build; the figures will not mean much" >&2
fi
exec "$exe" --text-dir "$src" --binary "${binary:-$exe}" --runs "$runs"
