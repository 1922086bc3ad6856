#!/usr/bin/python3
"""Reads back what a built Windows program carries, from the file itself:
   CheckWindowsResources.py VERSION PROGRAM.exe...
The icon (sizes 16 to 256), the version information (numbers and texts from VERSION, the
original file name), the manifest (asInvoker, longPathAware, Windows 10/11, per-monitor v2 DPI
awareness) and the export table (no hidapi functions). One line per check, "ok: ..." or
"FAIL: ..."; exits 1 when any failed."""
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ICON_SIZES = {16, 24, 32, 48, 256}

failures = 0


def check(program, what, good, detail=""):
    global failures
    if good:
        print(f"ok: {program}: {what}")
    else:
        failures += 1
        print(f"FAIL: {program}: {what}" + (f" ({detail})" if detail else ""))


def resources(pe, type_id):
    """(id, bytes) of every resource of one type, each language."""
    found = []
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in root.entries if root else []:
        if entry.id != type_id:
            continue
        for name in entry.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found.append((name.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


def icon_sizes(group):
    """The sizes a group icon lists (0 in its table means 256)."""
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    if kind != 1:
        return set()
    sizes = set()
    for i in range(count):
        width = group[6 + 14 * i]
        sizes.add(width or 256)
    return sizes


def manifest_settings(text):
    tree = ElementTree.fromstring(text)
    found = {}
    for element in tree.iter():
        tag = element.tag.rsplit("}", 1)[-1]
        if tag == "requestedExecutionLevel":
            found["level"] = element.get("level")
        elif tag == "supportedOS":
            found.setdefault("os", set()).add(element.get("Id", "").lower())
        elif tag in ("longPathAware", "dpiAwareness", "dpiAware"):
            found[tag] = (element.text or "").strip()
    return found


def check_program(path, version):
    name = os.path.basename(path)
    pe = pefile.PE(path)

    groups = resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    sizes = icon_sizes(groups[0][1]) if groups else set()
    icons = resources(pe, pefile.RESOURCE_TYPE["RT_ICON"])
    check(name, "icon in " + ", ".join(str(s) for s in sorted(ICON_SIZES)) + " px",
          groups and ICON_SIZES <= sizes and len(icons) >= len(sizes), f"sizes {sorted(sizes)}, {len(icons)} images")

    numbers = tuple(int(n) for n in (version.split(".") + ["0"] * 4)[:4])
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    got = None
    if fixed:
        info = fixed[0]
        got = (info.FileVersionMS >> 16, info.FileVersionMS & 0xFFFF, info.FileVersionLS >> 16, info.FileVersionLS & 0xFFFF)
    check(name, f"file version {'.'.join(map(str, numbers))}", got == numbers, f"found {got}")

    texts = {}
    for file_info in getattr(pe, "FileInfo", []) or []:
        for entry in file_info:
            for table in getattr(entry, "StringTable", []):
                texts.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key, want in (("ProductVersion", version), ("FileVersion", version), ("OriginalFilename", name)):
        check(name, f"{key} {want}", texts.get(key) == want, f"found {texts.get(key)!r}")
    for key in ("FileDescription", "ProductName", "CompanyName", "LegalCopyright"):
        check(name, f"{key} given", bool(texts.get(key, "").strip()), "missing")

    manifests = [data for rid, data in resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"]) if rid == 1]
    settings = {}
    if manifests:
        try:
            settings = manifest_settings(manifests[0])
        except ElementTree.ParseError as error:
            check(name, "manifest is XML", False, str(error))
    check(name, "manifest: asInvoker", settings.get("level") == "asInvoker", f"level {settings.get('level')!r}")
    check(name, "manifest: longPathAware", settings.get("longPathAware") == "true", repr(settings.get("longPathAware")))
    check(name, "manifest: supportedOS Windows 10 and 11", WINDOWS_10_AND_11 in settings.get("os", set()), repr(settings.get("os")))
    check(name, "manifest: per-monitor v2 DPI awareness", settings.get("dpiAwareness", "").lower().startswith("permonitorv2"),
          repr(settings.get("dpiAwareness")))

    exported = []
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        exported = [s.name.decode() for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name]
    hid = [s for s in exported if s.startswith("hid_")]
    check(name, "exports no hidapi function", not hid, f"{len(hid)} exported: {', '.join(hid[:3])}...")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 64
    for path in sys.argv[2:]:
        check_program(path, sys.argv[1])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
