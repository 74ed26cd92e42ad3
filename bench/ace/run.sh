#!/usr/bin/env bash
# Decodes the same content as ACE 1.0, as ACE 2.0 (x86 mode) and as a deflated ZIP entry
# (`unzip -p`), in one run, and prints each speed and its ratio to inflate (goal: >= 0.7 for
# both ACE methods) and the reader's peak memory (goal: bounded by the 4 MiB dictionary, a few
# MB above a run that decodes nothing).
# The ACE archives are written by the benchmark itself (greedy LZ77, flat Huffman tables: no ACE
# writer exists here); the content is the project's sources and a program of the build.
# Usage: bench/ace/run.sh BUILD_DIR   (a release build: scripts/build.sh release)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
prog="$build/bench/ace/ace_bench"
[ -x "$prog" ] || { echo "no $prog: build the target ace_bench first" >&2; exit 1; }
src="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# About 16 MB: text and machine code, as archives hold.
find "$src" -path "$src/build*" -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.md' \) -print0 \
  | sort -z | xargs -0 cat > "$work/text"
elf=$(find "$build" -type f -perm -u+x -size +1M | head -n 1)
{ [ -n "$elf" ] && head -c 6000000 "$elf"; for _ in 1 2 3 4 5 6; do cat "$work/text"; done; } | head -c 16000000 > "$work/data"
"$prog" --make "$work/data" "$work"
(cd "$work" && zip -q -6 data.zip data)

python3 - "$prog" "$work" <<'PY'
import subprocess, sys, time, statistics, os
prog, work = sys.argv[1], sys.argv[2]
size = os.path.getsize(os.path.join(work, 'data'))
def ace(name):
    # Timed from outside, process start included, as unzip is.
    t = time.perf_counter()
    subprocess.run([prog, '--decode', os.path.join(work, name)], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t
def inflate():
    t = time.perf_counter()
    subprocess.run(['unzip', '-p', os.path.join(work, 'data.zip')], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t
v10, v20, ref = [], [], []
for _ in range(9):
    v10.append(ace('v10.ace'))
    v20.append(ace('v20.ace'))
    ref.append(inflate())
m10, m20, mr = statistics.median(v10), statistics.median(v20), statistics.median(ref)
mb = size / 1e6
print(f'content: {mb:.1f} MB; packed ACE 1.0 {os.path.getsize(os.path.join(work, "v10.ace"))/1e6:.1f} MB, '
      f'ACE 2.0 {os.path.getsize(os.path.join(work, "v20.ace"))/1e6:.1f} MB, zip {os.path.getsize(os.path.join(work, "data.zip"))/1e6:.1f} MB')
print(f'unzip -p (inflate): {mb/mr:.0f} MB/s')
print(f'ACE 1.0: {mb/m10:.0f} MB/s   ratio to inflate: {mr/m10:.2f} (goal >= 0.7)')
print(f'ACE 2.0: {mb/m20:.0f} MB/s   ratio to inflate: {mr/m20:.2f} (goal >= 0.7)')
def rss(args):
    r = subprocess.run(['/usr/bin/time', '-f', '%M'] + args, capture_output=True, text=True)
    return int(r.stderr.strip().splitlines()[-1]) / 1024
base = rss([prog, '--decode', '/nonexistent'])
print(f'peak memory: ACE 1.0 {rss([prog, "--decode", os.path.join(work, "v10.ace")]):.1f} MB, '
      f'ACE 2.0 {rss([prog, "--decode", os.path.join(work, "v20.ace")]):.1f} MB, '
      f'doing nothing {base:.1f} MB (goal: within the 4 MiB dictionary and fixed buffers of it)')
PY
