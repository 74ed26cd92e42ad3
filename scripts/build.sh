#!/usr/bin/env bash
# Configures and builds one flavour of the tree: "release" (the program) or "asan" (the tests).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
jobs=$(nproc)
case "$flavour" in
  release) dir="$here/build"; opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    dir="$here/build-asan"; opts=(-DCMAKE_BUILD_TYPE=Debug -DQUILL_SANITIZE=ON -DQUILL_WERROR=ON) ;;
  *) echo "usage: $0 [release|asan]" >&2; exit 2 ;;
esac
cmake -S "$here" -B "$dir" -G Ninja "${opts[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
echo "$dir"
