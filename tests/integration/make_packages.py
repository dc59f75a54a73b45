#!/usr/bin/env python3
"""Builds the end-to-end tests' packages: usage OUTDIR KVPACK STUB PROJECT FLOW INSTALL PLUGIN [PROJECT...].

Makes the generated sources (pre-setup pictures, a tool and a large application file)
in OUTDIR/sources, then packs PROJECT with the real setup program STUB three times:
OUTDIR/plain, OUTDIR/scrambled (--scramble) and OUTDIR/quiet (--no-presetup-window
--no-presetup-display). FLOW, the project of the driver's flow, is packed to OUTDIR/flow
with three copies of the test plug-in PLUGIN (ui.dll, helper.dll, extras_ui.dll).
INSTALL, the project of a real installation, is packed to OUTDIR/install.
Further PROJECTs after PLUGIN are packed to OUTDIR/<project name> (and the variants that
VARIANTS names).
"""
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys


def noise(size, seed):
    """Bytes that do not compress, the same on every run."""
    out = bytearray()
    block = seed.encode()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def bitmap(width, height):
    """A 24-bit bottom-up bitmap with a colour gradient."""
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes((x * 255 // width, y * 255 // height, 128))
        pixels += row + b"\0" * (stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + bytes(pixels)


def region(rectangles):
    """Region data of rectangles (left, top, right, bottom), rows from top to bottom."""
    left = min(r[0] for r in rectangles)
    top = min(r[1] for r in rectangles)
    right = max(r[2] for r in rectangles)
    bottom = max(r[3] for r in rectangles)
    data = struct.pack("<IIIIiiii", 32, 1, len(rectangles), 16 * len(rectangles), left, top, right, bottom)
    for r in rectangles:
        data += struct.pack("<iiii", *r)
    return data


def solid_bitmap(width, height, rgb, tail=b"", corner=0):
    """A 24-bit bottom-up bitmap of one colour, its corners of `corner` pixels magenta,
    followed by `tail`."""
    stride = (width * 3 + 3) & ~3
    pixels = b""
    for y in reversed(range(height)):
        row = b""
        for x in range(width):
            cut = (y < corner or y >= height - corner) and (x < corner or x >= width - corner)
            row += b"\xff\x00\xff" if cut else bytes((rgb[2], rgb[1], rgb[0]))
        pixels += row + b"\0" * (stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels + tail


def window_pictures():
    """The shaped windows' pictures: a splash of 200 x 100 (3 seconds, 50 % opacity) whose
    magenta corners kvpack cuts away (splash.rgn is the same shape worked out by hand) and a
    pre-setup bitmap of 300 x 220 with its region file, each in one colour, and a large
    pre-setup file that keeps the windows up while it unpacks."""
    return {
        "splash.bmp": solid_bitmap(200, 100, (30, 160, 60), struct.pack("<II", 3, 50), corner=10),
        "splash.rgn": region([(10, 0, 190, 10), (0, 10, 200, 90), (10, 90, 190, 100)]),
        "shaped.bmp": solid_bitmap(300, 220, (200, 120, 40)),
        "shaped.rgn": region([(20, 0, 280, 20), (0, 20, 300, 200), (20, 200, 280, 220)]),
        "slow.bin": random.Random(7).randbytes(64 * 1024 * 1024),
    }


# Extra builds of a further project, by its name: the packed name and kvpack's options.
VARIANTS = {
    "presetup": [("presetup-splashonly", ["--no-presetup-window"]),
                 ("presetup-nodisplay", ["--no-presetup-display"])],
}


# Projects that get the standard wizard, naming no plug-in of their own; the others run
# without dialogs.
STANDARD_WIZARD = {"wizard"}


MANY_FILES = 20000


def wizard_option(name):
    return [] if name in STANDARD_WIZARD else ["--no-wizard"]


# A real TrueType font (Debian's fonts-dejavu-core, installed by scripts/install-deps.sh).
DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def renamed_font(font, name):
    """The font renamed `name` (six letters, as "DejaVu" has) in its name table (single-byte
    and UTF-16 texts): a font that Wine, which lists the machine's DejaVu fonts, does not
    know yet."""
    return font.replace(b"DejaVu", name.encode()).replace("DejaVu".encode("utf-16-be"), name.encode("utf-16-be"))


def main():
    out, kvpack, stub, project, flow, install, plugin = sys.argv[1:8]
    more_projects = sys.argv[8:]
    shutil.rmtree(out, ignore_errors=True)
    sources = os.path.join(out, "sources")
    os.makedirs(sources)
    generated = {
        "presetup.bmp": bitmap(64, 32),
        "presetup.rgn": region([(4, 0, 60, 4), (0, 4, 64, 28), (4, 28, 60, 32)]),
        # More than one data block of pre-setup bytes, so damage can be placed inside them:
        # packed as Uninstall.exe, under a name of its own that the standard uninstaller in
        # the build's bin folder does not answer to.
        "noise-uninstall.exe": b"MZ" + noise(80 * 1024, "uninstall"),
        # Several data blocks of application bytes after the pre-setup files.
        "big.bin": noise(100 * 1024, "application"),
        # The installation's own files: one of several cabinet blocks, and a folder tree.
        "app.bin": noise(300 * 1024, "installed application"),
        "guide.txt": b"A guide in a nested folder.\r\n",
        os.path.join("assets", "logo.txt"): b"logo\r\n",
        os.path.join("assets", "sounds", "start.wav"): noise(5000, "sound"),
        os.path.join("assets", "sounds", "deep", "README"): b"no extension\r\n",
    }
    generated.update(window_pictures())
    for name, data in generated.items():
        os.makedirs(os.path.dirname(os.path.join(sources, name)), exist_ok=True)
        with open(os.path.join(sources, name), "wb") as f:
            f.write(data)
    for name in ("ui.dll", "helper.dll", "extras_ui.dll"):
        shutil.copyfile(plugin, os.path.join(sources, name))
    variants = {"plain": [], "scrambled": ["--scramble"], "quiet": ["--no-presetup-window", "--no-presetup-display"]}
    for name, options in variants.items():
        subprocess.run([kvpack, "build", project, "-o", os.path.join(out, name), "--stub", stub, "-I", sources,
                        "--no-wizard", *options], check=True)
    for name, source in (("flow", flow), ("install", install)):
        subprocess.run([kvpack, "build", source, "-o", os.path.join(out, name), "--stub", stub, "-I", sources,
                        "--no-wizard"], check=True)
    # Further projects, each packed to OUTDIR/<its name>; they may take the test programs
    # built beside the plug-in and the fonts made here.
    # Small files enough to keep a file phase busy for seconds.
    for i in range(MANY_FILES):
        folder = os.path.join(sources, "many", "%02d" % (i % 50))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
            f.write(b"%d\r\n" % i)
    with open(DEJAVU_SANS, "rb") as f:
        font = f.read()
    # "Tarvex Sans" for the registrations, "Tarvun Sans" for the uninstaller's tests.
    for name in ("Tarvex", "Tarvun"):
        with open(os.path.join(sources, name + "Sans.ttf"), "wb") as f:
            f.write(renamed_font(font, name))
    # A project as "kvpack new" makes it, with the example's program, packed as it stands.
    made = os.path.join(out, "new-project")
    subprocess.run([kvpack, "new", made, "--name", "Tarvex New", "--program",
                    os.path.join(os.path.dirname(plugin), "Hello.exe")], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([kvpack, "build", os.path.join(made, "project.kvproj"), "-o", os.path.join(out, "new"),
                    "--stub", stub, "--werror"], check=True)
    for source in more_projects:
        name = os.path.splitext(os.path.basename(source))[0]
        for packed, options in [(name, [])] + VARIANTS.get(name, []):
            subprocess.run([kvpack, "build", source, "-o", os.path.join(out, packed), "--stub", stub, "-I", sources,
                            "-I", os.path.dirname(plugin), *wizard_option(name), *options], check=True)


if __name__ == "__main__":
    main()
