#!/usr/bin/env bash
# Lists a 100,000-entry ZIP with the control and with `unzip -Z1`, in one run, and prints the
# time ratio (goal: <= 1.0) and the control's peak memory (goal: < 64 MB).
# Usage: bench/zipread/run.sh BUILD_DIR   (a release build: scripts/build.sh release)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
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

python3 - "$prog" "$work/big.zip" <<'PY'
import subprocess, sys, time, statistics, resource
prog, archive = sys.argv[1], sys.argv[2]
def run(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t
ours, ref, full = [], [], []
for _ in range(7):
    ours.append(run([prog, archive]))
    ref.append(run(['unzip', '-Z1', archive]))
    full.append(run([prog, '--list', archive]))
count = subprocess.run([prog, archive], capture_output=True, text=True).stdout.strip()
rss = subprocess.run(['/usr/bin/time', '-f', '%M', prog, archive], capture_output=True, text=True).stderr.strip().splitlines()[-1]
mo, mr = statistics.median(ours), statistics.median(ref)
print(f'entries listed: {count}')
print(f'quillbox_list: {mo*1000:.1f} ms   unzip -Z1: {mr*1000:.1f} ms   ratio: {mo/mr:.2f} (goal <= 1.0)')
mf = statistics.median(full)
print(f'every record built and printed (--list): {mf*1000:.1f} ms   ratio: {mf/mr:.2f} (for information)')
print(f'peak memory: {int(rss)/1024:.1f} MB (goal < 64 MB)')
PY
