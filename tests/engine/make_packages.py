#!/usr/bin/env python3
"""Makes the cabinets of the package tests: usage OUTDIR GCAB PDBDIR.

PDBDIR holds the enciphered databases db.pdb, main.pdb, broken.pdb and runtime.pdb. Every
cabinet lists its pre-setup files first and its "data\\" files last, as a
package does.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "unpack"))
from make_fixtures import damaged, read, write  # noqa: E402


def cabinet(out, gcab, name, files):
    src = os.path.join(out, "src-" + name)
    for path, data in files:
        write(os.path.join(src, path), data)
    subprocess.run([gcab, "-c", "-z", os.path.join(out, name), *[path for path, _ in files]], cwd=src, check=True)
    return read(os.path.join(out, name))


def main():
    out, gcab, pdbs = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(out, ignore_errors=True)
    db, main_db, broken, runtime = (
        read(os.path.join(pdbs, n)) for n in ("db.pdb", "main.pdb", "broken.pdb", "runtime.pdb"))
    presetup = [
        ("db.pdb", db),
        ("main.pdb", main_db),
        ("lng/en.lng", b"[Strings]\r\n21=Another instance of %s setup is running.\r\n"),
        ("presetup/note.txt", b"unpacked before the wizard\r\n" * 2000),
    ]
    data = [("data/app.txt", b"an application file, unpacked at installation\r\n")]
    good = cabinet(out, gcab, "package.cab", presetup + data)
    write(os.path.join(out, "damaged.cab"), damaged(good, "checksum"))
    cabinet(out, gcab, "broken-db.cab", [("db.pdb", broken), ("main.pdb", main_db)] + data)
    cabinet(out, gcab, "broken-main.cab", [("db.pdb", db), ("main.pdb", broken)] + data)
    # Its main database names its own AppID and a variable whose condition asks the user.
    cabinet(out, gcab, "runtime.cab", [("db.pdb", db), ("main.pdb", runtime)] + data)
    # For the pre-setup tests: a few hundred bytes before the data, and only data.
    cabinet(out, gcab, "small.cab", [("lng/en.lng", b"[Strings]\r\n1=small\r\n")] + data)
    cabinet(out, gcab, "data-only.cab", data)


if __name__ == "__main__":
    main()
