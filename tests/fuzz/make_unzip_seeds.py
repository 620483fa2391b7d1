#!/usr/bin/env python3
"""Writes the seed archives of unzip_fuzzer into corpus/unzip (rerun it after changing them).

Small archives of the kinds the extraction meets or must refuse: an ordinary package, names that
climb out of the destination, absolute and drive names, Zip64 fields, an executable stub before
the first entry, an archive without entries and one with a bad CRC, and a delta package's
zstd patch (made with the zstd program's --patch-from) against the file the fuzzer installs.
"""

import binascii
import io
import os
import struct
import subprocess
import tempfile
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "unzip")
TIME = (2024, 1, 2, 3, 4, 6)


def entry(name, method=zipfile.ZIP_DEFLATED, mode=0o100644, extra=b""):
    info = zipfile.ZipInfo(name, date_time=TIME)
    info.compress_type = method
    info.external_attr = mode << 16
    if name.endswith("/"):
        info.compress_type = zipfile.ZIP_STORED
        info.external_attr |= 0x10
    info.extra = extra
    return info


def archive(entries, out=None, **kwargs):
    out = out or io.BytesIO()
    with zipfile.ZipFile(out, "a" if out.getbuffer().nbytes else "w", **kwargs) as z:
        for info, data in entries:
            z.writestr(info, data)
    return out.getvalue()


def text(lines):
    return "".join("line %d of a text\r\n" % i for i in range(lines)).encode("ascii")


# The installed file and the file its patch makes: unzip_fuzzer.cc writes and plans the same.
PATCH_BASE = b"the installed file a patch is made against\n" * 64
PATCH_RESULT = PATCH_BASE.replace(b"made", b"MADE", 3) + b"and a new last line\n"


def zstd_patch(base, result):
    with tempfile.TemporaryDirectory() as work:
        paths = [os.path.join(work, n) for n in ("base", "result", "frame")]
        for path, data in zip(paths, (base, result)):
            with open(path, "wb") as f:
                f.write(data)
        subprocess.run(["zstd", "-q", "-19", "--patch-from=" + paths[0], paths[1], "-o", paths[2]],
                       check=True)
        with open(paths[2], "rb") as f:
            return f.read()


def patch_archive():
    """An ordinary entry and p.bin as a patch (method 93): stored first, then its method, CRC-32
    and size turned into the patch's in both headers."""
    frame = zstd_patch(PATCH_BASE, PATCH_RESULT)
    data = bytearray(archive([(entry("new.txt"), text(3)),
                              (entry("p.bin", zipfile.ZIP_STORED), frame)]))
    crc = binascii.crc32(PATCH_RESULT)
    local = data.rindex(b"PK\x03\x04", 0, data.index(b"p.bin") + 1)
    struct.pack_into("<H", data, local + 8, 93)
    struct.pack_into("<I", data, local + 14, crc)
    struct.pack_into("<I", data, local + 22, len(PATCH_RESULT))
    central = data.rindex(b"PK\x01\x02")
    struct.pack_into("<H", data, central + 10, 93)
    struct.pack_into("<I", data, central + 16, crc)
    struct.pack_into("<I", data, central + 24, len(PATCH_RESULT))
    return bytes(data)


def seeds():
    # An extended timestamp field (flags: modification time) as our own writer adds one.
    timestamp = b"UT\x05\x00\x01\x00\x00\x00\x60"
    plain = [
        (entry("app/"), b""),
        (entry("app/readme.txt", extra=timestamp), text(40)),
        (entry("app/bin/tool", zipfile.ZIP_STORED, 0o100755), bytes(range(256))),
        (entry("app/empty.dat"), b""),
        (entry("app/sub/"), b""),
    ]
    yield "plain.zip", archive(plain)

    yield "traversal.zip", archive([
        (entry("ok.txt"), b"inside"),
        (entry("../escaped.txt"), b"outside"),
        (entry("a/../../escaped2.txt"), b"outside"),
        (entry("..\\escaped3.txt"), b"outside"),
        (entry("a/./b/../c.txt"), b"inside"),
        (entry("a/.. ./. ../escaped4.txt"), b"outside on Windows"),
    ])

    yield "absolute.zip", archive([
        (entry("/escaped-absolute.txt"), b"outside"),
        (entry("C:/drive.txt"), b"outside"),
        (entry("C:drive-relative.txt"), b"outside"),
        (entry("\\\\server\\share\\unc.txt"), b"outside"),
        (entry("//double.txt"), b"outside"),
    ])

    zipfile.ZIP64_LIMIT, limit = 0, zipfile.ZIP64_LIMIT
    zipfile.ZIP_FILECOUNT_LIMIT, count_limit = 0, zipfile.ZIP_FILECOUNT_LIMIT
    try:
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as z:
            for info, data in plain:
                if info.filename.endswith("/"):
                    z.writestr(info, data)
                else:
                    with z.open(info, "w", force_zip64=True) as f:
                        f.write(data)
        yield "zip64.zip", out.getvalue()
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limit, count_limit

    stub = b"MZ" + bytes(126)
    # Offsets counted from the start of the file, as a self-extracting archive has them...
    yield "stub.zip", archive(plain[:3], io.BytesIO(stub))
    # ...and from the start of the archive, as after `cat stub archive`.
    yield "stub_cat.zip", stub + archive(plain[:3])

    yield "empty.zip", b"PK\x05\x06" + bytes(18)

    bad = bytearray(archive([(entry("bad.bin", zipfile.ZIP_STORED), b"the stored bytes")]))
    bad[bad.index(b"stored")] ^= 0x20
    yield "bad_crc.zip", bytes(bad)

    yield "patch.zip", patch_archive()


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
