#!/usr/bin/env bash
# The archive window, offscreen, on ZIP, RAR, CAB and ACE archives of 10,000 / 100,000 / 1,000,000
# entries made here, against the listers a user would pick instead, in the same run:
#   list shown and idle vs `7z l` and `bsdtar -tf` (ACE: neither reads it; `7z l` of the ZIP of the
#   same entries is shown for scale), peak memory, sort by name, the archive listed again while
#   sorted (RAR, ACE, CAB), delete one row (ZIP, vs `zip -d`; the list is read and sorted again)
#   and extract all, with the longest time the window could not repaint while listing, sorting,
#   listing again, deleting and extracting, and of that the longest while the new rows were
#   sorted again (from their hand-over to the list to their order shown), and the peak memory of
#   the extraction; then the growth from the smallest to the largest size, which must stay linear.
# A cabinet holds at most 65,535 files: its sizes are capped there. A run that passes the time
# limit is shown as such.
# Usage: bench/window/run.sh BUILD_DIR [SIZES] [KINDS] [TIME_LIMIT_SECONDS]
#   SIZES default 10000,100000,1000000; KINDS default zip,rar,cab,ace; limit default 600.
#   QUILL_BENCH_CACHE=DIR keeps the generated archives between runs.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [SIZES] [KINDS] [TIME_LIMIT]}
sizes=${2:-10000,100000,1000000}
kinds=${3:-zip,rar,cab,ace}
limit=${4:-600}
here=$(cd "$(dirname "$0")" && pwd)
prog="$build/bench/window/window_bench"
[ -x "$prog" ] || { echo "no $prog: build the target window_bench (release)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cache=${QUILL_BENCH_CACHE:-$work/cache}
mkdir -p "$cache" "$work/home"

QT_QPA_PLATFORM=offscreen HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/home" \
python3 - "$prog" "$here/make_archive.py" "$work" "$cache" "$sizes" "$kinds" "$limit" <<'PY'
import os, shutil, subprocess, sys, time
prog, maker, work, cache, sizes, kinds, limit = sys.argv[1:8]
sizes = [int(s) for s in sizes.split(',')]
kinds = kinds.split(',')
limit = float(limit)
seven = shutil.which('7z') or shutil.which('7zz')

def archive(kind, count):
    path = os.path.join(cache, f'{count}.{kind}')
    if not os.path.exists(path):
        subprocess.run(['python3', maker, kind, str(count), path + '.part'], check=True)
        os.rename(path + '.part', path)
    return path

def timed(cmd):
    """Wall seconds and peak MB of a reference command, its output thrown away."""
    t = time.perf_counter()
    r = subprocess.run(['/usr/bin/time', '-f', '%M'] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True, timeout=limit)
    wall = time.perf_counter() - t
    if r.returncode != 0:
        return None, None
    return wall, int(r.stderr.strip().splitlines()[-1]) / 1024

def ours(kind, path, steps):
    out = os.path.join(work, 'out')
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    timeout = False
    try:
        r = subprocess.run([prog, kind, path, out, steps], capture_output=True, text=True, timeout=limit)
        text, code = r.stdout, r.returncode
    except subprocess.TimeoutExpired as e:
        # The steps done by then were printed as they ended.
        text = e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or '')
        timeout, code = True, 0
    shutil.rmtree(out, ignore_errors=True)
    vals = {'timeout': timeout and 'list' not in text, 'cut': timeout}
    for kv in text.split():
        k, _, v = kv.partition('=')
        try:
            vals[k] = float(v)
        except ValueError:
            pass
    if code != 0:
        vals['failed'] = code
    return vals

def fmt(x, unit='s'):
    return '—' if x is None else (f'{x:.2f}{unit}' if unit == 's' else f'{x:.0f}{unit}')

def ratio(a, b):
    return '—' if a is None or b is None or b <= 0 else f'{a / b:.2f}'

print('machine shared with other developers building at the same time unless said otherwise')
print(f'time limit per window run: {limit:.0f} s; wall times; memory = peak resident set\n')
results = {}
for kind in kinds:
    counts = sorted({min(s, 65535) if kind == 'cab' else s for s in sizes})
    for count in counts:
        src = archive(kind, count)
        path = os.path.join(work, 'a.' + kind)
        shutil.copyfile(src, path)
        scale = archive('zip', count) if kind == 'ace' else path
        t7, m7 = timed([seven, 'l', scale]) if seven else (None, None)
        tb, mb = timed(['bsdtar', '-tf', scale])
        w = ours(kind, path, 'list,sort,relist,delete,extract')
        tz = None
        if kind == 'zip':
            copy = os.path.join(work, 'ref.zip')
            shutil.copyfile(src, copy)
            tz, _ = timed(['zip', '-q', '-d', copy, 'dossier000/fichier0000000.txt'])
        results[(kind, count)] = (w, t7, tb)
        tag = f'{kind.upper():3s} {count:>9,}'
        if w.get('timeout'):
            print(f'{tag}  window: no list after {limit:.0f} s   7z l {fmt(t7)}   bsdtar -tf {fmt(tb)}')
            continue
        lst = w.get('list')
        rows = int(w.get('rows', 0))
        print(f'{tag}  list {fmt(lst)} ({rows:,} rows)   7z l {fmt(t7)}{" (ZIP, for scale)" if kind == "ace" else ""}'
              f'   bsdtar -tf {fmt(tb)}{" (ZIP, for scale)" if kind == "ace" else ""}   '
              f'ratio {ratio(lst, t7)} / {ratio(lst, tb)}   peak {fmt(w.get("peak_mb"), " MB")} '
              f'(after listing {fmt(w.get("list_mb"), " MB")})   longest freeze {fmt(w.get("list_freeze"))}')
        xmb = w.get('extract_mb')
        extra = (f'      sort {fmt(w.get("sort"))} (longest freeze {fmt(w.get("sort_freeze"))})   '
                 f'extract all {fmt(w.get("extract"))} '
                 f'(peak {"below the earlier steps" if xmb == 0 else fmt(xmb, " MB")}, '
                 f'longest freeze {fmt(w.get("extract_freeze"))})')
        # "sorted again": from the new rows handed to the list to their order shown.
        if kind == 'zip':
            extra += (f'   delete one row {fmt(w.get("delete"))} vs zip -d {fmt(tz)} ratio {ratio(w.get("delete"), tz)} '
                      f'(longest freeze {fmt(w.get("delete_freeze"))}, of that sorted again '
                      f'{fmt(w.get("delete_resort_freeze"))})')
        else:
            if kind == 'rar':  # the RAR list has no sort
                extra += f'   listed again {fmt(w.get("relist"))} (longest freeze {fmt(w.get("relist_freeze"))})'
            else:
                extra += (f'   listed again while sorted {fmt(w.get("relist"))} (longest freeze '
                          f'{fmt(w.get("relist_freeze"))}, of that sorted again {fmt(w.get("relist_resort_freeze"))})')
        if w.get('cut'):
            extra += f'   (steps without a figure did not end within {limit:.0f} s)'
        if 'failed' in w:
            extra += f'   (window program ended with {int(w["failed"])})'
        print(extra)
        if kind == 'zip' and count == 100_000:
            print(f'      goals at 100,000: list <= 0.6 x 7z l and <= 0.9 x bsdtar -tf; memory <= 64 MB; '
                  f'delete one row <= 1.3 x zip -d')
        if kind == 'zip' and count == 1_000_000:
            print(f'      goals at 1,000,000: list <= 0.4 x 7z l; memory <= 300 MB (extract all included); '
                  f'no freeze of the window while extracting')
        if kind == 'rar' and count <= 100_000:
            print(f'      goal at 60,000 (run with SIZES 60000): list <= 1.5 x bsdtar -tf; memory <= 64 MB')
        print(f'      goal at every size: longest freeze of the sort and of the sort again after a change <= 0.10s')

print('\ngrowth from the smallest to the largest size (linear: time grows by the size factor or less, '
      'within 25% for a shared machine; memory includes the window itself)')
for kind in kinds:
    done = sorted((c, w) for (k, c), (w, _, _) in results.items() if k == kind and not w.get('timeout') and 'list' in w)
    if len(done) < 2:
        print(f'{kind.upper():3s} not enough finished runs')
        continue
    (c0, w0), (c1, w1) = done[0], done[-1]
    f = c1 / c0
    tg = w1['list'] / max(w0['list'], 1e-3)
    mg = w1['list_mb'] / max(w0['list_mb'], 1e-3)
    print(f'{kind.upper():3s} {c0:,} -> {c1:,} entries (x{f:.0f}): list time x{tg:.1f}, memory after listing x{mg:.1f} '
          f'({"linear" if tg <= f * 1.25 else "worse than linear"})')
PY
