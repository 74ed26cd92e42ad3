#!/usr/bin/env bash
# Times the control's Add, Extract and Delete against zip and unzip, in one run, on 2,000 files of
# 8 KiB, and prints the ratios. Goals: add <= 2.0, extract <= 1.5, delete <= 3.0.
#   Add: one folder pattern, one engine call per file, level 6 (zip's default), against zip -q -r.
#   Extract: every entry (pattern "*") with paths, overwriting, against unzip -q -o.
#   Delete: 200 entries by pattern, against zip -d with the same pattern.
# Usage: bench/zipops/run.sh BUILD_DIR   (a release build: scripts/build.sh release)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
prog="$build/bench/zipops/quillzip"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/files" <<'PY'
import os, random, sys
random.seed(7)
root = sys.argv[1]
os.makedirs(root)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 9))) for _ in range(3000)]
for i in range(2000):
    text = []
    size = 0
    while size < 8192:
        w = random.choice(words)
        text.append(w)
        size += len(w) + 1
    with open(os.path.join(root, 'f%04d.txt' % i), 'w') as f:
        f.write(' '.join(text)[:8192])
PY

python3 - "$prog" "$work" <<'PY'
import os, shutil, subprocess, sys, time, statistics
prog, work = sys.argv[1], sys.argv[2]
files = os.path.join(work, 'files')

def timed(cmd, cwd=None):
    t = time.perf_counter()
    out = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, check=True).stdout
    return time.perf_counter() - t, out.decode().strip()

def fresh(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)

ours_zip, ref_zip = os.path.join(work, 'ours.zip'), os.path.join(work, 'ref.zip')
results = {k: ([], []) for k in ('add', 'extract', 'delete')}
counts = {}
for _ in range(5):
    fresh(ours_zip); fresh(ref_zip)
    t, counts['add'] = timed([prog, 'add', ours_zip, '6', files + '/*.*'])
    results['add'][0].append(t)
    results['add'][1].append(timed(['zip', '-q', '-r', ref_zip, 'files'], cwd=work)[0])

    for name in ('out-ours', 'out-ref'):
        fresh(os.path.join(work, name)); os.mkdir(os.path.join(work, name))
    t, counts['extract'] = timed([prog, 'extract', ours_zip, os.path.join(work, 'out-ours'), '*'])
    results['extract'][0].append(t)
    results['extract'][1].append(timed(['unzip', '-q', '-o', ref_zip, '-d', os.path.join(work, 'out-ref')])[0])

    # f0000..f0199: 200 entries in both archives.
    t, counts['delete'] = timed([prog, 'delete', ours_zip, 'f0[01]??.txt'])
    results['delete'][0].append(t)
    results['delete'][1].append(timed(['zip', '-q', '-d', ref_zip, 'files/f0[01]??.txt'])[0])

left = subprocess.run(['unzip', '-Z1', ours_zip], capture_output=True, text=True).stdout.split()
assert len(left) == 1800, len(left)
assert subprocess.run(['unzip', '-tq', ours_zip], capture_output=True).returncode == 0
goals = {'add': 2.0, 'extract': 1.5, 'delete': 3.0}
refs = {'add': 'zip -q -r', 'extract': 'unzip -q -o', 'delete': 'zip -d'}
for k in ('add', 'extract', 'delete'):
    o, r = statistics.median(results[k][0]), statistics.median(results[k][1])
    print(f'{k:8s} quillzip: {o*1000:7.1f} ms ({counts[k]} files)   {refs[k]}: {r*1000:7.1f} ms   '
          f'ratio: {o/r:.2f} (goal <= {goals[k]})')
PY
