#!/usr/bin/env python3
"""Makes the cabinets the cabinet component's tests read: usage OUTDIR GCAB.

Plain cabinets come from gcab; the ones gcab cannot make (attributes, chosen
dates, odd names, spanned sets) are written here, stored or MSZIP-compressed.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

SCRAMBLE_KEY = 0x6B   # the component's key
FILTER_KEY = 0x5A     # undone by the test's read filter
WINDOW = 16 * 1024 * 1024  # the signature must lie within this many leading bytes
CHUNK = 64 * 1024           # the component searches in chunks of this size
STORED, MSZIP = 0, 1        # a folder's compression type

# The order gcab stores them in; big.bin spans several data blocks.
SOURCES = ["hello.txt", "empty.txt", "big.bin", "sub/deep.txt", "last.txt"]
SOURCE_TIME = 1560594030  # 2019-06-15 10:20:30 UTC, read back in the test as DOS date and time


def xor(data, key):
    return bytes(b ^ key for b in data)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def source_files(rnd):
    text = b"".join(b"line %05d of a compressible file\r\n" % i for i in range(1500))
    noise = bytes(rnd.getrandbits(8) for _ in range(100000 - len(text)))
    return {
        "hello.txt": b"Hello from the cabinet\r\n",
        "empty.txt": b"",
        "big.bin": text + noise,
        "sub/deep.txt": b"deep inside a folder\r\n" * 7,
        "last.txt": b"the last entry\r\n",
    }


def data_blocks(cab):
    """(offset, compressed size) of every data block of a single plain cabinet."""
    folders, = struct.unpack_from("<H", cab, 26)
    flags, = struct.unpack_from("<H", cab, 30)
    assert flags == 0, "gcab cabinets carry no reserve or set fields"
    blocks = []
    for i in range(folders):
        offset, count, _ = struct.unpack_from("<IHH", cab, 36 + 8 * i)
        for _ in range(count):
            size, = struct.unpack_from("<H", cab, offset + 4)
            blocks.append((offset, size))
            offset += 8 + size
    return blocks


def damaged(cab, how):
    data = bytearray(cab)
    offset, size = data_blocks(cab)[1]  # the second block lies inside big.bin
    payload = offset + 8
    if how == "checksum":
        data[payload + size // 2] ^= 0x01
    elif how == "deflate":
        struct.pack_into("<I", data, offset, 0)  # no checksum, so the decompressor meets it
        data[payload + 2] = 0xFF                 # after "CK": a block of the reserved type
    elif how == "truncated":
        del data[payload + size // 2:]
    return bytes(data)


def filtered(cab):
    data = bytearray(cab)
    for offset, size in data_blocks(cab):
        struct.pack_into("<I", data, offset, 0)
        data[offset + 8:offset + 8 + size] = xor(data[offset + 8:offset + 8 + size], FILTER_KEY)
    return bytes(data)


def dos(year, month, day, hour, minute, second):
    return ((year - 1980) << 9 | month << 5 | day), (hour << 11 | minute << 5 | second // 2)


class Entry:
    def __init__(self, name, data, attributes=0x20, when=(2001, 2, 3, 4, 5, 6)):
        self.name = name.encode("utf-8") if isinstance(name, str) else name
        self.data = data
        self.attributes = attributes
        self.date, self.time = dos(*when)


def packed(block, method):
    if method == STORED:
        return block
    # A deflate stream of the block's own: it refers to nothing in earlier blocks.
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    return b"CK" + deflate.compress(block) + deflate.flush()


def cabinet_set(folders, cuts, block_size, set_id, names, method=STORED):
    """Cabinets for `folders` (lists of Entry), the data split at the given
    stream offsets. Like cabinet writers do, a folder going on in the next
    cabinet holds nothing there but the files it continues. A cut block's
    packed bytes are shared out between its pieces as its data is."""
    streams, starts, position = [], [], 0
    for entries in folders:
        stream = b"".join(e.data for e in entries)
        streams.append(stream)
        starts.append(position)
        position += len(stream)
    bounds = [0] + list(cuts) + [position]
    cabinets = []
    for index in range(len(bounds) - 1):
        low, high = bounds[index], bounds[index + 1]
        cab_folders, cab_files = [], []
        for f, entries in enumerate(folders):
            f_low, f_high = starts[f], starts[f] + len(streams[f])
            if f_high <= low or f_low >= high:
                continue
            local = len(cab_folders)
            pieces = []
            for b in range(0, len(streams[f]), block_size):
                b_low, b_high = f_low + b, f_low + min(b + block_size, len(streams[f]))
                p_low, p_high = max(b_low, low), min(b_high, high)
                if p_low < p_high:
                    payload = packed(streams[f][b_low - f_low:b_high - f_low], method)
                    c_low, c_high = (len(payload) * (p - b_low) // (b_high - b_low) for p in (p_low, p_high))
                    assert c_low < c_high, "every piece of a cut block holds some of its bytes"
                    # a block cut by the cabinet's end records no size until its last piece
                    pieces.append((payload[c_low:c_high], b_high - b_low if p_high == b_high else 0))
            cab_folders.append(pieces)
            offset = 0
            for e in entries:
                e_low, e_high = f_low + offset, f_low + offset + len(e.data)
                if e_high > low and e_low < high or (not e.data and low <= e_low < high):
                    before, after = e_low < low, e_high > high
                    assert not (f_low < low and not before), "a continued folder holds only continued files"
                    code = 0xFFFF if before and after else 0xFFFD if before else 0xFFFE if after else local
                    cab_files.append((e, offset, code))
                offset += len(e.data)
        prev_name = names[index - 1] if index > 0 else None
        next_name = names[index + 1] if index + 1 < len(names) else None
        cabinets.append(cabinet(cab_folders, cab_files, set_id, index, prev_name, next_name, method))
    return cabinets


def cabinet(folders, files, set_id=0, index=0, prev_name=None, next_name=None, method=STORED):
    flags = (1 if prev_name else 0) | (2 if next_name else 0)
    strings = b""
    if prev_name:
        strings += prev_name.encode() + b"\0" + b"disk\0"
    if next_name:
        strings += next_name.encode() + b"\0" + b"disk\0"
    folders_at = 36 + len(strings)
    files_at = folders_at + 8 * len(folders)
    file_table = b"".join(struct.pack("<IIHHHH", len(e.data), offset, code, e.date, e.time, e.attributes) + e.name + b"\0"
                          for e, offset, code in files)
    data_at = files_at + len(file_table)
    folder_table, data = b"", b""
    for pieces in folders:
        folder_table += struct.pack("<IHH", data_at + len(data), len(pieces), method)
        for payload, full in pieces:
            data += struct.pack("<IHH", 0, len(payload), full) + payload
    size = data_at + len(data)
    header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, size, 0, files_at, 0, 3, 1,
                         len(folders), len(files), flags, set_id, index)
    return header + strings + folder_table + file_table + data


def single(entries):
    stream = b"".join(e.data for e in entries)
    pieces = [(stream[i:i + 32768], len(stream[i:i + 32768])) for i in range(0, len(stream), 32768)] or [(b"", 0)]
    files, offset = [], 0
    for e in entries:
        files.append((e, offset, 0))
        offset += len(e.data)
    return cabinet([pieces], files)


def main():
    out, gcab = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    rnd = random.Random(20240601)
    src = os.path.join(out, "src")
    for name, data in source_files(rnd).items():
        path = os.path.join(src, name)
        write(path, data)
        os.utime(path, (SOURCE_TIME, SOURCE_TIME))

    env = dict(os.environ, TZ="UTC")
    for cab, options in (("stored.cab", ["-c"]), ("mszip.cab", ["-c", "-z"])):
        subprocess.run([gcab, *options, os.path.join(out, cab), *SOURCES], cwd=src, env=env, check=True)
    stored, mszip = read(os.path.join(out, "stored.cab")), read(os.path.join(out, "mszip.cab"))

    # What lies in front of a package: a program, with these bytes in its code.
    decoys = b"MSCF" + bytes(32) + b"MSCF" + struct.pack("<IIIIIBBHH", 0, 4000, 0, 60, 0, 3, 1, 0, 1)
    prefix = bytes(rnd.getrandbits(8) for _ in range(40000)).replace(b"MSCF", b"MSCX")
    prefix = prefix[:1000] + decoys + prefix[1000:]
    tail = b"trailer and signature bytes after the cabinet"
    write(os.path.join(out, "decoys.bin"), prefix + tail)
    write(os.path.join(out, "prefixed.bin"), prefix + mszip + tail)
    write(os.path.join(out, "scrambled-all.bin"), xor(prefix + mszip + tail, SCRAMBLE_KEY))
    write(os.path.join(out, "scrambled-cab.bin"), prefix + xor(mszip, SCRAMBLE_KEY) + tail)
    write(os.path.join(out, "window-edge.bin"), bytes(WINDOW - 4) + stored)
    write(os.path.join(out, "window-past.bin"), bytes(WINDOW - 3) + stored)
    write(os.path.join(out, "chunk-edge.bin"), bytes(CHUNK - 2) + stored)

    write(os.path.join(out, "damaged-checksum-stored.cab"), damaged(stored, "checksum"))
    write(os.path.join(out, "damaged-checksum-mszip.cab"), damaged(mszip, "checksum"))
    write(os.path.join(out, "damaged-deflate.cab"), damaged(mszip, "deflate"))
    write(os.path.join(out, "truncated.cab"), damaged(stored, "truncated"))
    write(os.path.join(out, "filtered.cab"), filtered(stored))

    write(os.path.join(out, "attributes.cab"), single([
        Entry("readonly.txt", b"read-only\r\n", 0x01, (1999, 12, 31, 23, 59, 58)),
        Entry("hidden.txt", b"hidden\r\n", 0x02, (2001, 2, 3, 4, 5, 6)),
        Entry("system.txt", b"system\r\n", 0x04, (2020, 2, 29, 12, 0, 0)),
        Entry("archive.txt", b"archive\r\n", 0x20, (1980, 1, 1, 0, 0, 0)),
        Entry("all.txt", b"all four and exec\r\n", 0x27 | 0x40, (2038, 1, 19, 3, 14, 8)),
        Entry("hidden-archive.txt", b"hidden, to be archived\r\n", 0x22, (2012, 12, 12, 12, 12, 12)),
        Entry("plain.txt", b"no attributes\r\n", 0x00, (2010, 10, 10, 10, 10, 10)),
        Entry("caf\u00e9.txt", b"utf-8 name\r\n", 0x20 | 0x80, (2005, 5, 5, 5, 5, 4)),
    ]))
    write(os.path.join(out, "names.cab"), single([
        Entry("n" * 251 + ".txt", b"longest name\r\n"),
        Entry("..\\up.txt", b"tries to climb\r\n"),
        Entry("C:\\rooted.txt", b"tries a drive\r\n"),
        Entry("stream.txt:hidden", b"tries a stream\r\n"),
    ]))

    # A set of three: split.bin runs from the first through the second into
    # the third; the second and third lie in a folder of their own.
    one, split, two = Entry("one.txt", b"first cabinet only\r\n" * 15), \
        Entry("split.bin", bytes(rnd.getrandbits(8) for _ in range(20000))), Entry("two.txt", b"third cabinet\r\n" * 33)
    names = ["span1.cab", "span2.cab", "span3.cab"]
    span = cabinet_set([[one, split], [two]], [len(one.data) + 5000, len(one.data) + 15000], 4096, 0x4242, names)
    write(os.path.join(out, "span1.cab"), span[0])
    write(os.path.join(out, "disk2", "span2.cab"), span[1])
    write(os.path.join(out, "disk2", "span3.cab"), span[2])
    for name, data in (("one.txt", one.data), ("split.bin", split.data), ("two.txt", two.data)):
        write(os.path.join(src, "span", name), data)

    # A set whose shared block goes on in the next cabinet: second.txt and third.txt
    # end in the last block of shared1.cab, where continued.bin starts and runs on
    # into shared2.cab.
    shared = [Entry("first.txt", b"whole blocks\r\n" * 285), Entry("second.txt", b"across the blocks\r\n" * 15),
              Entry("third.txt", b"in the shared block\r\n" * 23),
              Entry("continued.bin", bytes(rnd.getrandbits(8) for _ in range(5000)))]
    names = ["shared1.cab", "shared2.cab"]
    for name, data in zip(names, cabinet_set([shared], [6000], 4096, 0x5353, names)):
        write(os.path.join(out, name), data)
    for e in shared:
        write(os.path.join(src, "shared", e.name.decode()), e.data)

    # The same layout MSZIP-compressed, in blocks of the usual 32 KB: second.txt and
    # third.txt end in the second block, whose packed bytes are cut between
    # shared-mszip1.cab and shared-mszip2.cab; continued.bin starts there. The first
    # block packs to well under the decoder's 32 KB input buffer, so the decoder's
    # first read, for first.txt, already takes in the cut block.
    def records(count):  # lines of random hex: deflate halves them, no more
        return b"".join(b"record %05d: %s\r\n" % (i, b"%040x" % rnd.getrandbits(160)) for i in range(count))
    zipped = [Entry("first.txt", records(530)), Entry("second.txt", records(90)),
              Entry("third.txt", records(140)), Entry("continued.bin", records(900))]
    names = ["shared-mszip1.cab", "shared-mszip2.cab"]
    for name, data in zip(names, cabinet_set([zipped], [50000], 32768, 0x5A5A, names, MSZIP)):
        write(os.path.join(out, name), data)
    for e in zipped:
        write(os.path.join(src, "shared-mszip", e.name.decode()), e.data)

    # Names itself as its successor.
    write(os.path.join(out, "loop.cab"),
          cabinet([[(b"looping\r\n", 9)]], [(Entry("loop.txt", b"looping\r\n"), 0, 0)], 7, 0, None, "loop.cab"))


if __name__ == "__main__":
    main()
