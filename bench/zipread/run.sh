#!/usr/bin/env bash
# Lists a 100,000-entry ZIP with the control and with `unzip -Z1`, in one run, pair by pair, and
# prints each ratio beside its goal. Like with like: the headline builds every entry's record and
# prints every name, as `unzip -Z1` prints every name (goal <= 0.5, peak memory <= 40 MB); the
# entry count alone and every record printed in full are shown for information.
# Usage: bench/zipread/run.sh BUILD_DIR [RUNS]   (a release build: scripts/build.sh release)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-7}
prog="$build/bench/zipread/quillbox_list"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/big.zip" <<'PY'
import sys, zipfile, time
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(100000):
        info = zipfile.ZipInfo('dossier%03d/fichier%06d.txt' % (i % 500, i), time.localtime(1_600_000_000 + i * 7)[:6])
        z.writestr(info, ('ligne %d\n' % i) * 4)
PY

python3 - "$prog" "$work/big.zip" "$runs" <<'PY'
import subprocess, sys, time, statistics
prog, archive, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
def run(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t
def peak(cmd):
    r = subprocess.run(['/usr/bin/time', '-f', '%M'] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    return int(r.stderr.strip().splitlines()[-1]) / 1024
names, ref, count, full = [], [], [], []
for _ in range(runs):
    names.append(run([prog, '--names', archive]))
    ref.append(run(['unzip', '-Z1', archive]))
    count.append(run([prog, archive]))
    full.append(run([prog, '--list', archive]))
ours = subprocess.run([prog, '--names', archive], capture_output=True, text=True).stdout.splitlines()
theirs = subprocess.run(['unzip', '-Z1', archive], capture_output=True, text=True).stdout.splitlines()
assert ours == theirs, 'the control lists other names than unzip -Z1'
mn, mr, mc, mf = (statistics.median(x) for x in (names, ref, count, full))
print(f'entries listed: {len(ours)} (the same names as unzip -Z1); runs: {runs}, medians')
print(f'every record built, every name printed: {mn*1000:.1f} ms   unzip -Z1: {mr*1000:.1f} ms   '
      f'ratio: {mn/mr:.2f} (goal <= 0.5)')
print(f'peak memory, every record built: {peak([prog, "--names", archive]):.1f} MB (goal <= 40 MB); '
      f'unzip -Z1: {peak(["unzip", "-Z1", archive]):.1f} MB')
print(f'entry count only: {mc*1000:.1f} ms   ratio: {mc/mr:.2f} (for information)')
print(f'every record printed in full (--list): {mf*1000:.1f} ms   ratio: {mf/mr:.2f} (for information)')
print('(machine shared with other developers building at the same time unless said otherwise)')
PY
