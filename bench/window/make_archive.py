#!/usr/bin/env python3
"""Writes a benchmark archive of COUNT small entries in 500 folders: ZIP (deflated, by zipfile),
RAR 4 and ACE (stored entries, written here field by field) or CAB (stored folder, written here;
a cabinet holds at most 65,535 files, so larger counts are capped).

make_archive.py zip|rar|ace|cab COUNT PATH
"""
import struct
import sys
import time
import zipfile
import zlib

BASE = 1_600_000_000


def entries(count):
    for i in range(count):
        yield 'dossier%03d/fichier%07d.txt' % (i % 500, i), (b'ligne %d\n' % i) * 4, BASE + i * 7


def dos_time(t):
    tm = time.localtime(t)
    return ((tm.tm_year - 1980) << 25 | tm.tm_mon << 21 | tm.tm_mday << 16
            | tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec // 2)


def write_zip(count, path):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data, t in entries(count):
            z.writestr(zipfile.ZipInfo(name, time.localtime(t)[:6]), data, zipfile.ZIP_DEFLATED)


def rar_block(kind, flags, body):
    head = struct.pack('<BHH', kind, flags, 7 + len(body)) + body
    return struct.pack('<H', zlib.crc32(head) & 0xFFFF) + head


def write_rar(count, path):
    with open(path, 'wb') as f:
        f.write(b'Rar!\x1a\x07\x00')
        f.write(rar_block(0x73, 0, b'\0' * 6))
        for name, data, t in entries(count):
            raw = name.replace('/', '\\').encode()
            # packed and unpacked size, host (Windows), CRC, DOS time, version 2.0, stored,
            # name length, attributes (archive)
            body = struct.pack('<IIBIIBBHI', len(data), len(data), 2, zlib.crc32(data), dos_time(t), 20, 0x30,
                               len(raw), 0x20) + raw
            f.write(rar_block(0x74, 0x8000, body))
            f.write(data)
        f.write(rar_block(0x7B, 0x4000, b''))


def ace_crc16(body):
    # ACE keeps the CRC-32 register without the final complement; headers carry its low 16 bits.
    return (~zlib.crc32(body)) & 0xFFFF


def ace_block(body):
    return struct.pack('<HH', ace_crc16(body), len(body)) + body


def write_ace(count, path):
    with open(path, 'wb') as f:
        # type 0, flags, "**ACE**", extract version 10, creator 10, host (MS-DOS), volume 0,
        # creation time, 8 reserved bytes
        f.write(ace_block(struct.pack('<BH7sBBBBI8s', 0, 0, b'**ACE**', 10, 10, 0, 0, dos_time(BASE), b'\0' * 8)))
        for name, data, t in entries(count):
            raw = name.replace('/', '\\').encode()
            crc = (~zlib.crc32(data)) & 0xFFFFFFFF
            # type 1, flags (sizes follow), packed, unpacked, DOS time, attributes (archive),
            # CRC, method 0 (stored), quality, parameters, reserved, name length
            body = struct.pack('<BHIIIIIBBHHH', 1, 1, len(data), len(data), dos_time(t), 0x20, crc, 0, 0, 0, 0,
                               len(raw)) + raw
            f.write(ace_block(body))
            f.write(data)


def write_cab(count, path):
    count = min(count, 65535)
    files, blob = [], bytearray()
    for name, data, t in entries(count):
        dt = dos_time(t)
        files.append((name.replace('/', '\\').encode(), len(data), len(blob), dt >> 16, dt & 0xFFFF))
        blob += data
    blocks = [bytes(blob[i:i + 32768]) for i in range(0, len(blob), 32768)] or [b'']
    cffile = b''.join(struct.pack('<IIHHHH', size, off, 0, date, tm, 0x20) + n + b'\0'
                      for n, size, off, date, tm in files)
    header_size = 36
    folder_size = 8
    coff_files = header_size + folder_size
    coff_data = coff_files + len(cffile)
    data = b''.join(struct.pack('<IHH', 0, len(b), len(b)) + b for b in blocks)
    total = coff_data + len(data)
    with open(path, 'wb') as f:
        f.write(struct.pack('<4sIIIIIBBHHHHH', b'MSCF', 0, total, 0, coff_files, 0, 3, 1, 1, len(files), 0, 1, 0))
        f.write(struct.pack('<IHH', coff_data, len(blocks), 0))
        f.write(cffile)
        f.write(data)


if __name__ == '__main__':
    kind, count, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    {'zip': write_zip, 'rar': write_rar, 'ace': write_ace, 'cab': write_cab}[kind](count, path)
