#!/usr/bin/env bash
# Extracts the largest compressed RAR files of the shared corpus with the engine and with
# `bsdtar -xf`, in one run, and prints the time ratio (goal: <= 1.2) and the decoders the engine
# used (rar29: our own decoder of the 2.9 method), with libunarr's own time on the 1.5-4.x files
# for reference; then the AES decryption speed (goal: >= 500 MB/s, so that decryption never
# dominates an extraction).
# Usage: bench/rar/run.sh BUILD_DIR   (a release build: scripts/build.sh release)
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/../.." && pwd)
prog="$build/bench/rar/rar_extract"
corpus=$(sed -n 's/^QUILL_CORPUS_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$prog" "$corpus/rar" "$work" <<'PY'
import os, shutil, statistics, subprocess, sys, time
prog, corpus, work = sys.argv[1:4]
# Compressed archives that bsdtar also unpacks whole (it reads no solid 2.9 archive). bsdtar's
# output of the PPMd file fails its CRC (libarchive mis-decodes it from byte 32,769 on): that
# ratio compares our checked output with a faster wrong one.
files = ['test_read_format_rar_ppmd_lzss_conversion.rar', 'test_read_format_rar_filter.rar',
         'test_read_format_rar5_arm.rar', 'test_read_format_rar_compress_normal.rar',
         'test_read_format_rar5_multiple_files.rar']
def run(cmd, dest):
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t
total_ours = total_ref = 0.0
for name in files:
    arc = os.path.join(corpus, name)
    # libunarr alone on the 1.5-4.x files, for reference: the decoder the engine used before.
    alone = 'rar5' not in name
    shutil.rmtree(os.path.join(work, 'a'), ignore_errors=True)
    os.makedirs(os.path.join(work, 'a'))
    route = subprocess.run([prog, arc, os.path.join(work, 'a')], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True).stderr.strip().replace('decoders: ', '')
    ours, ref, lib = [], [], []
    for _ in range(7):
        ours.append(run([prog, arc, os.path.join(work, 'a')], os.path.join(work, 'a')))
        ref.append(run(['bsdtar', '-xf', arc, '-C', os.path.join(work, 'b')], os.path.join(work, 'b')))
        if alone:
            lib.append(run([prog, '--unarr', arc, os.path.join(work, 'c')], os.path.join(work, 'c')))
    mo, mr = statistics.median(ours), statistics.median(ref)
    total_ours += mo
    total_ref += mr
    extra = ''
    if alone:
        ml = statistics.median(lib)
        extra = (f'   libunarr alone {ml*1000:.1f} ms (engine / libunarr {mo/ml:.2f}, '
                 f'libunarr / bsdtar {ml/mr:.2f})')
    print(f'{name}: engine ({route}) {mo*1000:.1f} ms   bsdtar -xf {mr*1000:.1f} ms   ratio {mo/mr:.2f}'
          f' (goal <= 1.2){extra}')
print(f'all files: engine {total_ours*1000:.1f} ms   bsdtar -xf {total_ref*1000:.1f} ms   '
      f'ratio {total_ours/total_ref:.2f} (goal <= 1.2)')
PY
"$prog" --aes 512 | sed 's/$/ (goal >= 500 MB\/s)/'
