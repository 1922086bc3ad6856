#!/usr/bin/env python3
"""Holds every folder to the one platform switch, cmake/Platform.cmake.

PlatformSwitchCheck.py CMAKE SOURCE_DIR WORK_DIR fails, naming each fault, when
- a CMakeLists.txt (or a cmake/ file other than the switch itself and the Windows cross build's)
  asks WIN32 or CMAKE_SYSTEM_NAME, or picks a system file with $<IF:…>;
- a CMakeLists.txt names a _posix, _linux or _windows file outside a block that asks
  KVX_PLATFORM or KVX_POSIX (a system file is a seam's, taken by kvx_platform_sources(), or one
  of a program built for that system alone);
- configuring the tree for a platform that has no files of its own (in WORK_DIR) does not stop,
  or stops without naming every seam whose only file for POSIX systems is Linux's.
"""
import os
import re
import shutil
import subprocess
import sys

SWITCH_FILES = {"cmake/Platform.cmake", "cmake/Windows.cmake", "cmake/toolchains/mingw-w64.cmake"}
SEAM_FOLDERS = ("App/Platform", "Emulator", "Tests/Support")
SYSTEM_FILE = re.compile(r"\b(\w+)_(posix|linux|windows)\.cpp\b")


def cmake_files(source):
    for root, dirs, files in os.walk(source):
        dirs[:] = [d for d in dirs if not d.startswith(("build", "."))]
        for name in files:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                path = os.path.relpath(os.path.join(root, name), source)
                if path not in SWITCH_FILES:
                    yield path


def main():
    cmake, source, work = sys.argv[1:4]
    faults = []
    named_by_hand = set()

    for path in sorted(cmake_files(source)):
        with open(os.path.join(source, path), encoding="utf-8") as f:
            lines = f.read().splitlines()
        blocks = []   # the conditions of the if() blocks around the current line
        for number, line in enumerate(lines, 1):
            code = line.split("#", 1)[0]
            where = f"{path}:{number}"
            opening = re.match(r"\s*if\s*\((.*)\)\s*$", code)
            if opening:
                blocks.append(opening.group(1))
            elif re.match(r"\s*elseif\s*\(", code) and blocks:
                blocks[-1] += " " + code
            elif re.match(r"\s*endif\s*\(", code) and blocks:
                blocks.pop()
            if re.search(r"\bWIN32\s*[)}]|\bif\s*\(\s*(NOT\s+)?WIN32\b|CMAKE_SYSTEM_NAME", code):
                faults.append(f"{where}: asks the system directly; ask KVX_PLATFORM (cmake/Platform.cmake)")
            if "$<IF:" in code and re.search(r"_\$<IF:|windows|linux", code):
                faults.append(f"{where}: picks a system file with $<IF:…>; use kvx_platform_sources()")
            for m in SYSTEM_FILE.finditer(code):
                if not any("KVX_PLATFORM" in b or "KVX_POSIX" in b for b in blocks):
                    faults.append(f"{where}: names {m.group(0)} outside a KVX_PLATFORM block; "
                                  f"a seam's file is taken by kvx_platform_sources()")
                named_by_hand.add(m.group(0))

    # The seams a platform with no files of its own lacks: every one whose POSIX file is Linux's.
    expected = set()
    for folder in SEAM_FOLDERS:
        for root, _, files in os.walk(os.path.join(source, folder)):
            for name in files:
                m = re.fullmatch(r"(\w+)_linux\.cpp", name)
                if m and f"{m.group(1)}_posix.cpp" not in files and name not in named_by_hand:
                    expected.add(os.path.relpath(os.path.join(root, m.group(1)), source))

    shutil.rmtree(work, ignore_errors=True)
    run = subprocess.run([cmake, "-S", source, "-B", work, "-DKVX_PLATFORM=unported"],
                         capture_output=True, text=True)
    shutil.rmtree(work, ignore_errors=True)
    output = run.stdout + run.stderr
    seams_part = output.split("has no file for these seams", 1)[-1].split("HACKING.md", 1)[0]
    listed = set(re.findall(r"^\s+(\S+) \(\S+\)$", seams_part, re.M))
    if run.returncode == 0:
        faults.append("configuring for a platform without files of its own went through")
    elif "has no file for these seams" not in output:
        faults.append("configuring for a platform without files of its own stopped for another reason:\n"
                      + output[-3000:])
    else:
        for seam in sorted(expected - listed):
            faults.append(f"{seam}_linux.cpp is compiled on another platform too: the configure step "
                          f"does not name {seam} among the missing seams")
        for seam in sorted(listed - expected):
            if not os.path.exists(os.path.join(source, seam + "_linux.cpp")):
                faults.append(f"the configure step names {seam} as a seam, but it has no Linux file")

    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} faults against the platform switch")
        return 1
    print(f"every folder chooses its system files through cmake/Platform.cmake; "
          f"a platform without files lacks {len(listed)} seams, each named")
    return 0


if __name__ == "__main__":
    sys.exit(main())
