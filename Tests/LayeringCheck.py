#!/usr/bin/env python3
"""Holds the layering as the documents state it against the build and the sources.

LayeringCheck.py FACTS SOURCE_DIR: FACTS is the build's list of its targets, tests and
platform seams (cmake/Layering.cmake, one line each: name|type|folder|direct link libraries).
It fails, naming every disagreement, when
- a library or program in App/, Emulator, Tools or Tests/Support has no row in ARCHITECTURE.md's
  library table, sits in another folder than its row says, or links other kvx targets than its
  row names (kvx_juce and kvx_warnings, which everything links, aside); or a row names a target
  that does not exist;
- a folder that holds a library is missing from README.md's folder table or from ARCHITECTURE.md,
  or a folder either table names does not exist;
- a library of App/Platform links, or a file under App/Platform includes a header of, an
  App/Common library other than the base libraries (the locale table);
- a platform seam (a header whose file each system gives, cmake/Platform.cmake) is missing from
  HACKING.md's recipe for a new platform;
- README.md, ARCHITECTURE.md or HACKING.md names in backticks a path of the tree, or a kvx target
  or test, that does not exist.
"""
import os
import re
import sys

BASE_LIBRARIES = {"kvx_locale"}            # below both layers; App/Platform may use it
LINKED_BY_ALL = {"kvx_juce", "kvx_warnings"}
PRODUCT_FOLDERS = ("App/", "Emulator", "Tools", "Tests/Support")
DOCUMENTS = ("README.md", "ARCHITECTURE.md", "HACKING.md")
TREE_ROOTS = ("App", "Emulator", "Tools", "Tests", "Fuzz", "Benchmarks", "cmake", "scripts", "packaging")


def read_facts(path):
    targets, seams = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, kind, folder, links = line.split("|", 3)
            # CMake marks links made from another folder with ::@ entries; they name nothing.
            linked = {l for l in links.split(";") if l and not l.startswith("::@")}
            if kind == "SEAM":
                seams[name] = folder
            elif kind != "TEST" or name not in targets:
                targets[name] = {"kind": kind, "folder": folder, "links": linked}
    return targets, seams


def table(text, header):
    """The rows (lists of cells) of the markdown table whose header row starts with header."""
    rows, inside = [], False
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else None
        if cells is None:
            if inside:
                break
            continue
        if not inside:
            inside = cells[: len(header)] == list(header)
            continue
        if set(line.replace("|", "").strip()) <= set("-: "):
            continue
        rows.append(cells)
    return rows


def ticked(cell):
    return re.findall(r"`([^`]+)`", cell)


def is_ours(name):
    return re.fullmatch(r"kvx[_-][A-Za-z0-9_-]+", name) is not None


def is_product(folder):
    return folder.startswith(PRODUCT_FOLDERS)


def main():
    facts_path, source = sys.argv[1], sys.argv[2]
    targets, seams = read_facts(facts_path)
    faults = []

    def document(name):
        path = os.path.join(source, name)
        if not os.path.exists(path):
            faults.append(f"{name} is missing")
            return ""
        with open(path, encoding="utf-8") as f:
            return f.read()

    readme, architecture, hacking = document("README.md"), document("ARCHITECTURE.md"), document("HACKING.md")

    # ARCHITECTURE.md's library table against the build's targets.
    rows = table(architecture, ("library", "folder", "links"))
    if not rows:
        faults.append("ARCHITECTURE.md has no table with the columns library | folder | links")
    documented = {}
    for cells in rows:
        folders = ticked(cells[1])
        for name in ticked(cells[0]):
            documented[name] = (folders[0] if folders else "", {l for l in ticked(cells[2]) if is_ours(l)})
    for name, (folder, links) in sorted(documented.items()):
        if name not in targets:
            faults.append(f"ARCHITECTURE.md: the library table names {name}, which the build does not define")
    for name, target in sorted(targets.items()):
        if not is_ours(name) or not is_product(target["folder"]):
            continue
        if name not in documented:
            faults.append(f"ARCHITECTURE.md: {name} ({target['folder']}) has no row in the library table")
            continue
        folder, links = documented[name]
        if folder != target["folder"]:
            faults.append(f"ARCHITECTURE.md: {name} is in {target['folder']}, its row says {folder or 'nothing'}")
        actual = {l for l in target["links"] if is_ours(l) and l in targets} - LINKED_BY_ALL
        if links != actual:
            missing = ", ".join(sorted(actual - links)) or "-"
            extra = ", ".join(sorted(links - actual)) or "-"
            faults.append(f"ARCHITECTURE.md: {name} links {', '.join(sorted(actual)) or 'no kvx library'}; "
                          f"its row leaves out {missing} and names {extra} besides")

    # Every folder that holds a library, in README's folder table and in ARCHITECTURE.md.
    library_folders = {t["folder"] for n, t in targets.items()
                       if t["kind"].endswith("LIBRARY") and is_ours(n) and is_product(t["folder"])}
    readme_rows = table(readme, ("folder", "contents"))
    if not readme_rows:
        faults.append("README.md has no table with the columns folder | contents")
    readme_folders = {name for cells in readme_rows for name in ticked(cells[0])}
    for folder in sorted(library_folders):
        if folder not in readme_folders:
            faults.append(f"README.md: the folder table leaves out {folder}, which holds a library")
        if f"`{folder}`" not in architecture:
            faults.append(f"ARCHITECTURE.md does not name {folder}, which holds a library")
    for folder in sorted(readme_folders):
        if not os.path.isdir(os.path.join(source, folder)):
            faults.append(f"README.md: the folder table names {folder}, which does not exist")

    # App/Platform stays below App/Common, but for the base libraries.
    common_of = {}
    for name, target in targets.items():
        if target["folder"].startswith("App/Common/") and name not in BASE_LIBRARIES:
            common_of[name] = target["folder"]
    for name, target in sorted(targets.items()):
        if target["folder"].startswith("App/Platform/"):
            for linked in sorted(target["links"] & set(common_of)):
                faults.append(f"{name} ({target['folder']}) links {linked} of {common_of[linked]}")
    common_headers = {}
    for folder in set(common_of.values()):
        for entry in os.listdir(os.path.join(source, folder)):
            if entry.endswith(".h"):
                common_headers[entry] = folder
    platform_headers = set()
    for root, _, files in os.walk(os.path.join(source, "App/Platform")):
        platform_headers.update(f for f in files if f.endswith(".h"))
    for root, _, files in os.walk(os.path.join(source, "App/Platform")):
        for entry in sorted(files):
            if not entry.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, entry)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = re.match(r'\s*#\s*include\s*[<"]([^>"]+)[>"]', line)
                    if not m:
                        continue
                    header = m.group(1)
                    base = os.path.basename(header)
                    if "App/Common/" in header or (base in common_headers and base not in platform_headers):
                        faults.append(f"{os.path.relpath(path, source)}:{number} includes {header} "
                                      f"of {common_headers.get(base, 'App/Common')}")

    # Every seam a port must fill, in the platform recipe.
    recipe = hacking.split("## Adding a platform", 1)[-1].split("\n## ", 1)[0] if "## Adding a platform" in hacking else ""
    if not recipe:
        faults.append("HACKING.md has no section \"Adding a platform\"")
    for seam, folder in sorted(seams.items()):
        if recipe and f"`{seam}`" not in recipe:
            faults.append(f"HACKING.md: the platform recipe leaves out the seam {seam} ({folder})")

    # What the documents name in backticks exists.
    for name in DOCUMENTS:
        path = os.path.join(source, name)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for token in sorted(set(re.findall(r"`([^`\s]+)`", text))):
            token = token.rstrip(",.;:")
            if re.search(r"[…*<>{}$]", token):
                continue
            root = token.split("/")[0]
            if root in TREE_ROOTS and "/" in token or token in TREE_ROOTS:
                if not os.path.exists(os.path.join(source, token.split(":")[0])):
                    faults.append(f"{name} names {token}, which does not exist")
            elif is_ours(token) and token not in targets and not token.endswith(".h"):
                faults.append(f"{name} names {token}, which is no target or test of the build")

    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} disagreements between the documents and the code")
        return 1
    print(f"the documents agree with the build: {sum(1 for n, t in targets.items() if is_ours(n) and is_product(t['folder']))} "
          f"libraries and programs, {len(library_folders)} library folders, App/Platform below App/Common")
    return 0


if __name__ == "__main__":
    sys.exit(main())
