#!/usr/bin/env python3
"""Builds the typefaces the updater draws its languages with, and writes them as C++ arrays.

The language resource names macOS fonts ("Arial", "Heiti SC", ...) that Linux does not have, and
the toolkit can neither see the .ttc collections of Debian's CJK fonts nor fill a typeface's
missing glyphs from a fallback font. So for every font name, in plain and bold, this script takes
the installed faces with the named face's metrics first (the texts were laid out for those widths:
fontconfig's first guess for "Helvetica Neue" is DejaVu Sans, about 15 % wider), then the fonts
fontconfig suggests for the language(s) using that name, and keeps the first one that holds every
character those languages' texts need (their strings, their language names and
printable ASCII for the numbers and model names filled in at run time), and keeps a subset of it
with just those characters, plus the other languages' names where the font has them. The program
then carries its fonts inside itself and draws the same on any machine.

Usage: MakeFontSubsets.py <output.cpp> <language.txt> <FONTCONFIG-LANG=language resource, one per language in locale order>"""
import concurrent.futures
import io
import logging
import subprocess
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

ASCII = set(range(0x20, 0x7F))
# Kept where the font has them, for texts the program puts together itself (punctuation, accented
# Latin, Cyrillic, CJK punctuation); the resources need none of them.
EXTRA = set(range(0xA0, 0x180)) | set(range(0x400, 0x460)) | set(range(0x2010, 0x2027)) | set(range(0x3000, 0x3020))
# Installed faces with the same advance widths as a named face, best first. Helvetica, Helvetica
# Neue and Arial share their widths; Liberation Sans (fonts-liberation2) and Nimbus Sans
# (fonts-urw-base35) are drawn to them and hold Cyrillic. fontconfig knows Arial's metric aliases
# but not Helvetica Neue's.
METRIC_COMPATIBLE = {
    "Helvetica Neue": ["Liberation Sans", "Nimbus Sans", "Arimo"],
    "Helvetica": ["Liberation Sans", "Nimbus Sans", "Arimo"],
    "Arial": ["Liberation Sans", "Arimo", "Nimbus Sans"],
}
# The name under which the typeface for the toolkit's default sans-serif font is filed.
DEFAULT_SANS = "<Sans-Serif>"
ESCAPES = {"r": "\r", "n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def fail(message):
    sys.stderr.write("MakeFontSubsets: %s\n" % message)
    sys.exit(1)


def read_sections(path):
    """The entries of every section of a text resource, in the loader's reading."""
    sections = {}
    current = None
    text = open(path, "rb").read().decode("utf-8")
    for line in text.replace("\r\n", "\n").replace("\r", "\n").split("\n"):
        if line == "" or line.startswith("#"):
            continue
        if line.startswith(":"):
            if "EOF" in line:
                break
            current = next((n for n in ("FONT_MAC", "LANG", "STR") if n in line), None)
            continue
        quote = line.find('"')
        entry, i = "", quote + 1
        while quote >= 0 and i < len(line) and line[i] != '"':
            if line[i] == "\\" and i + 1 < len(line) and line[i + 1] in ESCAPES:
                entry += ESCAPES[line[i + 1]]
                i += 2
            else:
                entry += line[i]
                i += 1
        sections.setdefault(current, []).append(entry)
    return sections


def code_points(strings):
    return {ord(c) for s in strings for c in s if ord(c) >= 0x20}


def fc_match(family, fc_lang, bold, sort):
    """fontconfig's faces for a family, language and weight: (file, index, family) rows."""
    pattern = "%s:lang=%s:weight=%s" % (family, fc_lang, "bold" if bold else "regular")
    result = subprocess.run(["fc-match"] + (["-s"] if sort else []) +
                            ["-f", "%{file}\t%{index}\t%{family[0]}\t%{fontformat}\n", pattern],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail("fc-match failed for '%s': %s" % (pattern, result.stderr.strip()))
    for row in result.stdout.splitlines():
        parts = row.split("\t")
        if len(parts) == 4 and parts[3] in ("TrueType", "CFF"):
            yield parts[0], int(parts[1] or 0), parts[2]


def candidates(font_name, fc_lang, bold):
    # The metric-compatible faces, each only if it is installed itself: fc-match answers every
    # family with its closest face, which for a missing one is just another guess.
    for family in METRIC_COMPATIBLE.get(font_name, []):
        for path, index, found in fc_match(family, fc_lang, bold, sort=False):
            if found.lower() == family.lower():
                yield path, index, found
    family = "sans-serif" if font_name == DEFAULT_SANS else font_name
    yield from fc_match(family, fc_lang, bold, sort=True)


def fit_line_height(font):
    """The toolkit sizes a font by its ascent plus descent. The CJK faces installed here reserve
    almost half an em more than the faces the texts were laid out for (about one em, ascent 0.88
    and descent 0.12), which draws their glyphs a quarter smaller than intended; such a face
    gets those proportions."""
    upm = font["head"].unitsPerEm
    hhea = font["hhea"]
    if (hhea.ascent - hhea.descent) / upm <= 1.25:
        return
    ascent, descent = round(0.88 * upm), round(0.12 * upm)
    hhea.ascent, hhea.descent, hhea.lineGap = ascent, -descent, 0
    if "OS/2" in font:
        os2 = font["OS/2"]
        os2.sTypoAscender, os2.sTypoDescender, os2.sTypoLineGap = ascent, -descent, 0
        os2.usWinAscent, os2.usWinDescent = ascent, descent


def give_own_name(font, face_name, bold):
    """Systems that look a font up by name (Windows' GDI) would otherwise take any face of the
    same family for this one: the installed font it was cut from, the other weight, or the other
    subsets of that family here. Each built-in face gets a family name of its own."""
    style = "Bold" if bold else "Regular"
    names = font["name"]
    # Every language's version of the names goes, and the typographic family and style names,
    # which would group the faces again.
    for name_id in (1, 2, 3, 4, 6, 16, 17, 21, 22):
        names.removeNames(nameID=name_id)
    for name_id, value in ((1, face_name), (2, style), (3, face_name + " " + style), (4, face_name),
                           (6, face_name.replace(" ", "-"))):
        names.setName(value, name_id, 3, 1, 0x409)
        names.setName(value, name_id, 1, 0, 0)


def build(job):
    number, font_name, bold, fc_lang, needed, wanted = job
    for path, index, family in candidates(font_name, fc_lang, bold):
        try:
            font = TTFont(path, fontNumber=index, lazy=True)
            cmap = font.getBestCmap() or {}
        except Exception:
            continue
        if not needed.issubset(cmap):
            continue
        font = TTFont(path, fontNumber=index)
        options = subset.Options()
        options.hinting = False          # the toolkit draws outlines and never hints them
        options.name_IDs = ["*"]
        # An empty .notdef: a character the subset lacks draws nothing rather than a box, and a
        # glyph with an outline always means the character is really there.
        options.notdef_outline = False
        subsetter = subset.Subsetter(options)
        subsetter.populate(unicodes=sorted(wanted & set(cmap)))
        subsetter.subset(font)
        fit_line_height(font)
        # At most 31 characters: the longest face name Windows keeps.
        face_name = ("KVX %02d %s" % (number, family))[:31].rstrip()
        give_own_name(font, face_name, bold)
        out = io.BytesIO()
        font.save(out)
        return font_name, bold, family, face_name, path, index, out.getvalue()
    fail("no installed font holds every character of '%s' (%s, %s); install the fonts the setup "
         "script names" % (font_name, fc_lang, "bold" if bold else "plain"))


def literal(data):
    lines = []
    for i in range(0, len(data), 32):
        lines.append('    "' + "".join("\\x%02x" % b for b in data[i:i + 32]) + '"')
    return "\n".join(lines) if lines else '    ""'


def main():
    logging.getLogger("fontTools").setLevel(logging.ERROR)
    # The languages and their order come from the build, one "fontconfig-tag=resource" each.
    if len(sys.argv) < 4 or not all("=" in arg for arg in sys.argv[3:]):
        fail("usage: " + __doc__.splitlines()[-1].split(": ", 1)[1])
    output, language_path = sys.argv[1], sys.argv[2]
    fc_langs, text_paths = zip(*(arg.split("=", 1) for arg in sys.argv[3:]))
    language = read_sections(language_path)
    fonts, names = language.get("FONT_MAC", []), language.get("LANG", [])
    if len(fonts) != len(text_paths) or len(names) != len(text_paths):
        fail("%s: expected %d fonts and %d names, one per language" % (language_path, len(text_paths), len(text_paths)))
    needed_by_font, first_lang = {}, {}
    for index, path in enumerate(text_paths):
        strings = read_sections(path).get("STR", [])
        needed_by_font.setdefault(fonts[index], set()).update(code_points(strings + [names[index]]) | ASCII)
        first_lang.setdefault(fonts[index], fc_langs[index])
    all_names = code_points(names)
    jobs = [(name, bold, first_lang[name], needed, needed | all_names | EXTRA)
            for name, needed in needed_by_font.items() for bold in (False, True)]
    # The toolkit's default font draws whatever language is current, and the toolkit keeps the
    # typeface it got for a name, so the default gets one typeface that holds every language.
    every_text = set().union(*needed_by_font.values())
    jobs += [(DEFAULT_SANS, bold, "ja", every_text, every_text | EXTRA) for bold in (False, True)]
    jobs = [(number,) + job for number, job in enumerate(jobs)]
    with concurrent.futures.ProcessPoolExecutor() as pool:
        results = list(pool.map(build, jobs))

    source = ["// Generated by App/Binary/MakeFontSubsets.py from the installed fonts; do not edit.",
              '#include "EmbeddedFonts.h"', ""]
    table = []
    for number, (name, bold, family, face_name, path, index, data) in enumerate(results):
        source.append("// %s%s: %s, face %d of %s" % (name, " bold" if bold else "", family, index, path))
        source.append("static const char font%d[] =\n%s;\n" % (number, literal(data)))
        table.append('    { "%s", %s, "%s", "%s", font%d, %d },' % (name, "true" if bold else "false", family, face_name,
                                                         number, len(data)))
    source.append("const EmbeddedFont embeddedFonts[] = {\n%s\n};\n" % "\n".join(table))
    source.append("const int numEmbeddedFonts = %d;" % len(table))
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(source) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
