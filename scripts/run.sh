#!/usr/bin/env bash
# Sets everything up, builds the program and starts it, on the archive named on the command line if any.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
dir=$(bash "$here/scripts/build.sh" release | tail -n 1)
exec "$dir/manager/Quillpak" "$@"
