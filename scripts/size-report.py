#!/usr/bin/env python3
"""size-report.py BUILD: what setup.exe costs, part by part, from the linker's maps.

BUILD is a Windows tree (build/win32) in which setup and unpack are built; their maps lie
beside them in BUILD/bin. Each input section the linker kept is charged to a part: our
code by the folder its source file is in, unpack.dll's own code, libmspack, the C++ and C
runtimes, import stubs, resources. unpack.dll is itself a resource of setup.exe and shows
as its own parts. What no input section holds (headers, alignment, relocations) is shown
apart, so that the parts add up to the file's size.
"""
import os
import re
import sys
from collections import defaultdict

TARGET = 300 * 1024
SECTIONS = ['.text', '.rdata', '.eh_frame', '.data', 'other']
# Our folders, in the order of the layers.
OWN = ['src/engine', 'src/install', 'src/plugins', 'src/expr', 'src/database', 'src/lib', 'unpack']


def repo_sources(repo):
    """Object name (Foo.cpp.obj) -> folder of its source, for our own units."""
    found = {}
    for folder in OWN:
        for root, _dirs, files in os.walk(os.path.join(repo, folder)):
            for name in files:
                if name.endswith(('.cpp', '.c', '.rc')):
                    found[name + '.obj'] = folder
    return found


def part_of(source, units):
    """The part an input file of the link belongs to."""
    member = re.search(r'([^/\\]+)\(([^)]+)\)$', source)
    archive, obj = (member.group(1), member.group(2)) if member else ('', os.path.basename(source))
    if obj in units:
        return units[obj]
    if obj.endswith('.rc.res'):
        return 'resources'
    if archive.startswith('libmspack'):
        return 'libmspack'
    if archive in ('libstdc++.a', 'libsupc++.a', 'libgcc_eh.a'):
        return 'C++ runtime'
    if archive in ('libgcc.a', 'libmingw32.a', 'libmingwex.a', 'libmsvcrt.a') or \
            obj in ('crt2.o', 'dllcrt2.o', 'crtbegin.o', 'crtend.o'):
        # The imports of msvcrt.dll are counted with the C runtime that makes them.
        return 'C runtime'
    if archive.startswith('lib') and archive.endswith('.a'):
        return 'Windows libraries'  # import stubs of Windows' DLLs, GUIDs
    return 'linker'


def read_map(path, units):
    """{part: {section: bytes}} of the input sections that the link kept."""
    costs = defaultdict(lambda: defaultdict(int))
    output = None
    pending = None
    in_map = False
    with open(path) as lines:
        for line in lines:
            line = line.rstrip('\n')
            if line.startswith('Linker script and memory map'):
                in_map = True
                continue
            if not in_map:
                continue
            head = re.match(r'^(\.[\w$.]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+', line)
            if head:
                output = head.group(1)
                pending = None
                continue
            # An input section: " name addr size file", or its name alone on one line
            # and the rest on the next.
            whole = re.match(r'^ (\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$', line)
            rest = re.match(r'^\s{8,}0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$', line)
            if whole:
                size, source = int(whole.group(2), 16), whole.group(3)
            elif rest and pending:
                size, source = int(rest.group(1), 16), rest.group(2)
            else:
                alone = re.match(r'^ (\.\S+)$', line)
                pending = alone.group(1) if alone else None
                continue
            pending = None
            if not output or output.startswith('.debug') or output == '.bss' or size == 0:
                continue  # not in the stripped file
            if source.startswith(('LONG', 'BYTE', 'SHORT')) or source == 'dll stuff':
                source = 'linker'  # relocations, exports, fillers
            section = output if output in SECTIONS else 'other'
            if output == '.rsrc':
                section = 'other'
            costs[part_of(source, units)][section] += size
    return costs


def table(title, size, costs, order):
    print(f'{title}: {size:,} bytes')
    print(f'  {"part":<26}{"text":>9}{"rdata":>9}{"eh_frame":>9}{"data":>8}{"other":>9}{"total":>10}')
    shown = 0
    for part in order + sorted(p for p in costs if p not in order):
        if part not in costs:
            continue
        row = costs[part]
        total = sum(row.values())
        shown += total
        cells = ''.join(f'{row.get(s, 0):>{w},}' for s, w in zip(SECTIONS, (9, 9, 9, 8, 9)))
        print(f'  {part:<26}{cells}{total:>10,}')
    print(f'  {"headers, alignment":<26}{"":>44}{size - shown:>10,}')


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: size-report.py BUILD')
    binary = os.path.join(sys.argv[1], 'bin')
    repo = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    units = repo_sources(repo)
    setup_size = os.path.getsize(os.path.join(binary, 'setup.exe'))
    unpack_size = os.path.getsize(os.path.join(binary, 'unpack.dll'))
    setup = read_map(os.path.join(binary, 'setup.map'), units)
    unpack = read_map(os.path.join(binary, 'unpack.map'), units)

    # The component is one resource of setup.exe; the table shows it by its parts.
    setup['resources']['other'] -= unpack_size
    setup['unpack.dll (resource)']['other'] = unpack_size
    order = OWN[:-1] + ['unpack.dll (resource)', 'C++ runtime', 'C runtime', 'Windows libraries', 'resources', 'linker']
    table('setup.exe before a package is appended', setup_size, setup, order)
    print()
    table('unpack.dll, inside it', unpack_size, unpack, ['unpack', 'libmspack', 'C++ runtime', 'C runtime', 'Windows libraries',
                                                          'linker'])
    print()
    verdict = 'within' if setup_size <= TARGET else 'over'
    print(f'setup.exe: {setup_size:,} bytes, {verdict} the target of {TARGET:,} bytes '
          f'({setup_size - TARGET:+,})')


if __name__ == '__main__':
    main()
