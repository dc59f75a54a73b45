#!/usr/bin/env python3
"""Makes the file phase's packages: usage OUTDIR KVPACK STUB PROJECT.

PROJECT is packed by kvpack to OUTDIR/plain. A spanning package is written as
OUTDIR/span/pack1.cab, whose continuation OUTDIR/disk2/pack2.cab lies elsewhere:
data\\core\\one.txt in the first cabinet, data\\core\\split.bin running into the second.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "unpack"))
from make_fixtures import Entry, cabinet_set, write  # noqa: E402


def main():
    out, kvpack, stub, project = sys.argv[1:5]
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([kvpack, "build", project, "-o", os.path.join(out, "plain"), "--stub", stub, "--no-wizard"],
                   check=True)
    one = Entry("data\\core\\one.txt", b"in the first cabinet\r\n" * 20)
    split = Entry("data\\core\\split.bin", bytes((i * 7) & 0xFF for i in range(20000)))
    names = ["pack1.cab", "pack2.cab"]
    first, second = cabinet_set([[one, split]], [len(one.data) + 8000], 4096, 0x4646, names)
    write(os.path.join(out, "span", "pack1.cab"), first)
    write(os.path.join(out, "disk2", "pack2.cab"), second)
    write(os.path.join(out, "sources", "one.txt"), one.data)
    write(os.path.join(out, "sources", "split.bin"), split.data)


if __name__ == "__main__":
    main()
