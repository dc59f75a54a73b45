#!/usr/bin/env python3
"""The benchmark's kvpack projects: usage make_project.py SOURCES PROJECT [PLUGIN [FILES]].

Writes PROJECT: one component with a file item for every file under SOURCES (sorted, as the
benchmark lists them), installed into %InstallPath%, which comes from the environment
variable TARVEX_BENCH_TARGET at run time; English messages from the example application.
With PLUGIN, that DLL is the package's user-interface plug-in. With FILES, SOURCES is first
made anew with FILES small text files in 100 folders.
"""
import os
import shutil
import sys
from xml.sax.saxutils import quoteattr


def make_small_files(folder, count):
    shutil.rmtree(folder, ignore_errors=True)
    for i in range(count):
        path = os.path.join(folder, "dir%02d" % (i % 100), "file%05d.txt" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"small file %d\r\n" % i * 4)


def main():
    if len(sys.argv) not in (3, 4, 5):
        sys.exit(__doc__)
    sources, project = os.path.abspath(sys.argv[1]), sys.argv[2]
    plugin = sys.argv[3] if len(sys.argv) > 3 else None
    if len(sys.argv) > 4:
        make_small_files(sources, int(sys.argv[4]))
    names = sorted(os.path.relpath(os.path.join(root, name), sources).replace(os.sep, "/")
                   for root, _, files in os.walk(sources) for name in files)
    language = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "examples", "hello", "lang",
                            "ENU.lng")
    with open(project, "w") as out:
        out.write('<kv2project>\n<variables>\n<var name="AppName" value="Tarvex Bench"/>\n'
                  '<var name="AppID" value="TarvexBench"/>\n'
                  '<var name="InstallPath" value="%TARVEX_BENCH_TARGET%"/>\n</variables>\n')
        out.write('<packages>\n<package id="main" main="1" languages=%s>\n' % quoteattr(os.path.realpath(language)))
        if plugin:
            out.write('<plugins><plugin id="BenchMark" from=%s/></plugins>\n' % quoteattr(plugin))
        out.write('</package>\n</packages>\n<components>\n<component id="payload">\n<files>\n')
        for i, name in enumerate(names):
            src = name.replace("/", "\\")
            out.write('<file id="f%d" src=%s dst=%s from=%s/>\n'
                      % (i, quoteattr(src), quoteattr("%InstallPath%\\" + src), quoteattr(sources + "/" + name)))
        out.write('</files>\n</component>\n</components>\n</kv2project>\n')


if __name__ == "__main__":
    main()
