#!/usr/bin/env python3
"""Writes archives whose file entries carry Zip64 fields, made by Python's zipfile.

    make_zip64_archive.py local|full OUT.zip TEXT_LINES TABLE_BYTES
        an archive with a text file of TEXT_LINES lines (deflated), a table of TABLE_BYTES
        bytes (stored), an empty file and a folder; zip_file_zip64_unittest.cc builds the
        same contents
    make_zip64_archive.py --cxx OUT.inc
        small archives of both kinds for the win32 tests (Python does not run under Wine),
        as C++ byte arrays; rerun it when the contents below change

"local": force_zip64=True makes zipfile write the local header of each file the Zip64 way,
both sizes as 0xFFFFFFFF and the real ones in a Zip64 extra field; the central directory
stays plain. "full": zipfile is also told that every size, offset and count is beyond the
32-bit fields, so the central directory carries Zip64 extra fields too and the archive ends
with a Zip64 end record and its locator. That is what a package of more than 4 GiB or 65535
files looks like to a reader, without the test having to write one.
"""

import io
import sys
import zipfile

# The win32 fixtures: small enough to commit, large enough that the text is longer than one
# of the extraction's 32 KiB write pieces once inflated.
FIXTURE_TEXT_LINES = 1000
FIXTURE_TABLE_BYTES = 2000


def text_bytes(lines):
    return "".join("line %d: a package entry with Zip64 sizes\n" % i
                   for i in range(lines)).encode("ascii")


def table_bytes(size):
    return bytes(((i % 251) * 13 + i // 251) & 0xFF for i in range(size))


def archive_bytes(kind, text_lines, table_size):
    if kind == "full":
        zipfile.ZIP64_LIMIT = 0
        zipfile.ZIP_FILECOUNT_LIMIT = 0
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        # Fixed times, so that the same arguments give the same bytes.
        entries = [
            ("zip64/readme.txt", text_bytes(text_lines), zipfile.ZIP_DEFLATED),
            ("zip64/data/table.bin", table_bytes(table_size), zipfile.ZIP_STORED),
            ("zip64/empty.txt", b"", zipfile.ZIP_DEFLATED),
        ]
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = method
            info.external_attr = 0o100644 << 16
            with archive.open(info, "w", force_zip64=True) as entry:
                entry.write(data)
        folder = zipfile.ZipInfo("zip64/sub/", date_time=(2024, 1, 2, 3, 4, 6))
        folder.external_attr = (0o40755 << 16) | 0x10
        archive.writestr(folder, b"")
    return out.getvalue()


def write_cxx(path):
    lines = [
        "// Written by make_zip64_archive.py --cxx; do not edit.",
        "constexpr size_t kZip64FixtureTextLines = %d;" % FIXTURE_TEXT_LINES,
        "constexpr size_t kZip64FixtureTableBytes = %d;" % FIXTURE_TABLE_BYTES,
    ]
    # "local" first: "full" changes zipfile's limits for the rest of the run.
    for kind, array in (("local", "kZip64LocalFixture"), ("full", "kZip64FullFixture")):
        data = archive_bytes(kind, FIXTURE_TEXT_LINES, FIXTURE_TABLE_BYTES)
        lines.append("constexpr unsigned char %s[%d] = {" % (array, len(data)))
        for start in range(0, len(data), 16):
            lines.append("    " + " ".join("0x%02x," % b for b in data[start:start + 16]))
        lines.append("};")
    with open(path, "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


def main(argv):
    if len(argv) == 3 and argv[1] == "--cxx":
        write_cxx(argv[2])
        return 0
    if len(argv) == 5 and argv[1] in ("local", "full"):
        with open(argv[2], "wb") as out:
            out.write(archive_bytes(argv[1], int(argv[3]), int(argv[4])))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
