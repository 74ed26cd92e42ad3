#!/usr/bin/env bash
# Times the control's Add, Extract and Delete against zip and unzip, in one run, pair by pair
# (each figure the median of several runs), and prints each ratio beside its goal:
#   add 2,000 files of 8 KiB, level 6 (zip's default), one engine call per file, vs zip -q -r
#   extract the 2,000 files into an empty folder, and again over the files already there, with
#     paths, overwriting, vs unzip -q -o
#   delete 200 entries by pattern, vs zip -d with the same pattern, also net of copying the archive
#     (both tools rewrite the whole archive; the copy is timed with cp), and without starting the
#     process: Qt and its libraries load in tens of milliseconds, a cost the program pays once and
#     not per deletion. quillzip times its operation inside the process (from opening the archive
#     to the end of the deletion); zip's start is timed as "zip -h" and taken off its wall time.
#     Both starts are printed as well (quillzip's: run without arguments).
#   add one file to, and delete one entry from, an archive of 100,000 entries, vs zip / zip -d,
#     with the peak memory of both; then delete 200 entries of it by pattern, net of copying it
#     (there the archive, not the start of a process, sets the cost)
# Usage: bench/zipops/run.sh BUILD_DIR [RUNS]   (a release build: scripts/build.sh release)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [RUNS]}
runs=${2:-5}
prog="$build/bench/zipops/quillzip"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, random, sys, time, zipfile
random.seed(7)
work = sys.argv[1]
root = os.path.join(work, 'files')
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
# The large archive: 100,000 small deflated entries in 500 folders, and the one file to add.
with zipfile.ZipFile(os.path.join(work, 'big.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(100000):
        info = zipfile.ZipInfo('dossier%03d/fichier%06d.txt' % (i % 500, i), time.localtime(1_600_000_000 + i * 7)[:6])
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, ('ligne %d\n' % i) * 4)
with open(os.path.join(work, 'nouveau.txt'), 'w') as f:
    f.write(' '.join(random.choice(words) for _ in range(2000)))
PY

python3 - "$prog" "$work" "$runs" <<'PY'
import os, shutil, subprocess, sys, time, statistics
prog, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = os.path.join(work, 'files')

inside = {'ms': 0.0}

def timed(cmd, cwd=None):
    """Wall time and output of one command (the time quillzip reports for its own operation goes
    to inside['ms'])."""
    t = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = p.communicate()
    wall = time.perf_counter() - t
    if p.returncode != 0:
        sys.exit(f'{cmd[0]} failed ({p.returncode}): {err.decode().strip()}')
    for line in err.decode().splitlines():
        if line.startswith('op-ms '):
            inside['ms'] = float(line.split()[1])
    return wall, out.decode().strip()

def peak_mb(cmd, cwd=None):
    r = subprocess.run(['/usr/bin/time', '-f', '%M'] + cmd, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f'{cmd[0]} failed: {r.stderr.strip()}')
    return int(r.stderr.strip().splitlines()[-1]) / 1024

def fresh(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)

ours_zip, ref_zip = os.path.join(work, 'ours.zip'), os.path.join(work, 'ref.zip')
keys = ('add', 'extract', 'overwrite', 'delete', 'copy', 'start', 'deleteop', 'add1', 'delete1', 'bigcopy', 'delete200big',
        'qstart')
t = {k: ([], []) for k in keys}
counts = {}
for _ in range(runs):
    fresh(ours_zip); fresh(ref_zip)
    w, counts['add'] = timed([prog, 'add', ours_zip, '6', files + '/*.*'])
    t['add'][0].append(w)
    t['add'][1].append(timed(['zip', '-q', '-r', ref_zip, 'files'], cwd=work)[0])

    outs, outr = os.path.join(work, 'out-ours'), os.path.join(work, 'out-ref')
    for d in (outs, outr):
        fresh(d); os.mkdir(d)
    w, counts['extract'] = timed([prog, 'extract', ours_zip, outs, '*'])
    t['extract'][0].append(w)
    t['extract'][1].append(timed(['unzip', '-q', '-o', ref_zip, '-d', outr])[0])
    # The same again: every file is there already and gets replaced.
    w, counts['overwrite'] = timed([prog, 'extract', ours_zip, outs, '*'])
    t['overwrite'][0].append(w)
    t['overwrite'][1].append(timed(['unzip', '-q', '-o', ref_zip, '-d', outr])[0])

    # f0000..f0199: 200 entries in both archives; the copy is what any rewrite costs at least.
    t['copy'][0].append(timed(['cp', ours_zip, ours_zip + '.copy'])[0])
    t['copy'][1].append(timed(['cp', ref_zip, ref_zip + '.copy'])[0])
    t['start'][1].append(timed(['zip', '-h'])[0])
    # What starting quillzip costs before any work: its libraries loaded, its usage refused.
    begin = time.perf_counter()
    subprocess.run([prog], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t['qstart'][0].append(time.perf_counter() - begin)
    t['qstart'][1].append(t['start'][1][-1])
    w, counts['delete'] = timed([prog, 'delete', ours_zip, 'f0[01]??.txt'])
    t['delete'][0].append(w)
    t['deleteop'][0].append(inside['ms'] / 1000)
    t['delete'][1].append(timed(['zip', '-q', '-d', ref_zip, 'files/f0[01]??.txt'])[0])

    # One change in a 100,000-entry archive.
    big = os.path.join(work, 'big.zip')
    bigs, bigr = os.path.join(work, 'big-ours.zip'), os.path.join(work, 'big-ref.zip')
    shutil.copyfile(big, bigs); shutil.copyfile(big, bigr)
    t['bigcopy'][0].append(timed(['cp', big, big + '.copy'])[0])
    t['bigcopy'][1].append(t['bigcopy'][0][-1])
    w, counts['add1'] = timed([prog, 'add', bigs, '6', os.path.join(work, 'nouveau.txt')])
    t['add1'][0].append(w)
    t['add1'][1].append(timed(['zip', '-q', bigr, 'nouveau.txt'], cwd=work)[0])
    w, counts['delete1'] = timed([prog, 'delete', bigs, 'fichier054321.txt'])
    t['delete1'][0].append(w)
    t['delete1'][1].append(timed(['zip', '-q', '-d', bigr, 'dossier321/fichier054321.txt'])[0])
    # fichier001200..fichier001399: 200 entries spread over 200 folders.
    w, counts['delete200big'] = timed([prog, 'delete', bigs, 'fichier001[23]??.txt'])
    t['delete200big'][0].append(w)
    t['delete200big'][1].append(timed(['zip', '-q', '-d', bigr, 'dossier*/fichier001[23]??.txt'])[0])

left = subprocess.run(['unzip', '-Z1', ours_zip], capture_output=True, text=True).stdout.split()
assert len(left) == 1800, len(left)
assert subprocess.run(['unzip', '-tq', ours_zip], capture_output=True).returncode == 0
bigs, bigr = os.path.join(work, 'big-ours.zip'), os.path.join(work, 'big-ref.zip')
names = subprocess.run(['unzip', '-Z1', bigs], capture_output=True, text=True).stdout.split()
refnames = subprocess.run(['unzip', '-Z1', bigr], capture_output=True, text=True).stdout.split()
assert len(refnames) == 99800, len(refnames)
assert len(names) == 99800 and 'nouveau.txt' in names and 'dossier250/fichier001250.txt' not in names and 'dossier321/fichier054321.txt' not in names, len(names)

# Peak memory of the single changes, on fresh copies.
big = os.path.join(work, 'big.zip')
shutil.copyfile(big, bigs); shutil.copyfile(big, bigr)
mem = {
    'add1': (peak_mb([prog, 'add', bigs, '6', os.path.join(work, 'nouveau.txt')]),
             peak_mb(['zip', '-q', bigr, 'nouveau.txt'], cwd=work)),
    'delete1': (peak_mb([prog, 'delete', bigs, 'fichier054321.txt']),
                peak_mb(['zip', '-q', '-d', bigr, 'dossier321/fichier054321.txt'])),
}

med = {k: (statistics.median(a), statistics.median(b)) for k, (a, b) in t.items() if a and b}
rows = [
    ('add', '2,000 x 8 KiB', 'zip -q -r', 1.3),
    ('extract', '2,000 files, new folder', 'unzip -q -o', 1.3),
    ('overwrite', '2,000 files over existing', 'unzip -q -o', 1.3),
    ('delete', '200 entries of 2,000', 'zip -d', None),
    ('add1', 'one file to 100,000', 'zip', 1.2),
    ('delete1', 'one entry of 100,000', 'zip -d', 1.2),
]
print(f'runs: {runs} (median of each), pairs run back to back')
for k, what, ref, goal in rows:
    o, r = med[k]
    g = f'(goal <= {goal})' if goal else '(see net figure)'
    print(f'{k:9s} {what:27s} quillzip {o*1000:8.1f} ms ({counts[k]})   {ref:11s} {r*1000:8.1f} ms   '
          f'ratio {o/r:5.2f} {g}')
o, r = med['delete']
co, cr = med['copy']
print(f'{"delete":9s} {"net of copying the archive":27s} quillzip {(o-co)*1000:8.1f} ms   {"zip -d":11s} '
      f'{(r-cr)*1000:8.1f} ms   ratio {(o-co)/max(r-cr, 1e-6):5.2f} (goal <= 1.5; copy {co*1000:.1f} / {cr*1000:.1f} ms)')
med['start'] = (0.0, statistics.median(t['start'][1]))
med['deleteop'] = (statistics.median(t['deleteop'][0]), 0.0)
op, sr = med['deleteop'][0], med['start'][1]
print(f'{"delete":9s} {"200, without process start":27s} quillzip {op*1000:8.1f} ms   {"zip -d":11s} '
      f'{(r-sr)*1000:8.1f} ms   ratio {op/max(r-sr, 1e-6):5.2f} (goal <= 1.5; zip -h {sr*1000:.1f} ms taken off)')
qs, zs = med['qstart']
print(f'{"start":9s} {"no operation":27s} quillzip {qs*1000:8.1f} ms   {"zip -h":11s} {zs*1000:8.1f} ms   '
      f'(what each pays before its work; part of every wall time above)')
o, r = med['delete200big']
bc = med['bigcopy'][0]
print(f'{"delete":9s} {"200 of 100,000, net of copy":27s} quillzip {(o-bc)*1000:8.1f} ms   {"zip -d":11s} '
      f'{(r-bc)*1000:8.1f} ms   ratio {(o-bc)/max(r-bc, 1e-6):5.2f} (goal <= 1.5; copy {bc*1000:.1f} ms; '
      f'{counts["delete200big"]})')
for k in ('add1', 'delete1'):
    mo, mr = mem[k]
    print(f'{k:9s} peak memory: quillzip {mo:6.1f} MB   reference {mr:6.1f} MB   ratio {mo/mr:4.2f} (goal <= 2.0)')
print('(machine shared with other developers building at the same time unless said otherwise)')
PY
