#!/usr/bin/env python3
"""Keeps a program's --help, its man page source and the README from drifting apart.

    CheckOptions.py PROGRAM MAN_SOURCE README

Fails, naming what differs, when
  - the options --help lists differ from those of the man page's OPTIONS section (both ways),
  - the exit statuses --help lists differ from those of the man page's EXIT STATUS section,
  - the README shows the program with an option its --help does not list,
  - the man page's EMULATOR OPTIONS (where it has them) name other options than the README's
    emulator table, or other fault actions.
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w/=-])(--[a-z][a-z0-9-]*|-[a-zA-Z])(?![\w-])")


def options_in(text):
    return set(OPTION.findall(text))


def man_section(source, title):
    """The text of one '# TITLE' section of an scdoc source, without scdoc's emphasis marks."""
    match = re.search(r"^# %s\n(.*?)(?=^# |\Z)" % re.escape(title), source, re.M | re.S)
    if not match:
        sys.exit("%s: no section '# %s'" % (sys.argv[2], title))
    return match.group(1).replace("*", "").replace("\\", "")


def help_exit_statuses(help_text):
    at = help_text.lower().find("exit status")
    if at < 0:
        sys.exit("--help lists no exit statuses")
    section = help_text[at + len("exit status"):]
    return set(re.findall(r"(?m)(?:^\s*|[:,]\s+)(\d{1,3})\s+\S", section))


def readme_options(readme, program):
    """Options in every place the README shows the program being run: from its name to the
    end of the line, a pipe, a comment or the end of the code span."""
    found = set()
    name = re.compile(r"(?<![\w-])%s(?![\w-])" % re.escape(program))
    for line in readme.splitlines():
        for m in name.finditer(line):
            rest = re.split(r"[`|#;]", line[m.end():], maxsplit=1)[0]
            found |= options_in(rest)
    return found


def man_emulator_options(source):
    """Option names and fault actions of the EMULATOR OPTIONS section, or None without one."""
    if not re.search(r"^# EMULATOR OPTIONS$", source, re.M):
        return None
    section = man_section(source, "EMULATOR OPTIONS")
    names = set()
    for line in section.splitlines():
        if line and not line[0].isspace():
            names |= set(re.findall(r"(?:^|, )([a-z]+)(?==|,|$)", line))
    return names, fault_actions(section)


def fault_actions(text):
    """The ACTION words of the fault entry: "ACTION: silent, code=XX, unplug or replug (...)"."""
    match = re.search(r"ACTION_?: (.*?)\.(?:\s|$)", " ".join(text.split()))
    if not match:
        return set()
    items = re.split(r",| or ", re.sub(r"\([^)]*\)", "", match.group(1)))
    return {re.match(r"\s*([a-z]*)", item).group(1) for item in items} - {""}


def readme_emulator_options(readme):
    match = re.search(r"^### Emulator options\n(.*?)(?=^#)", readme, re.M | re.S)
    if not match:
        return None
    names = set()
    actions = set()
    for row in match.group(1).splitlines():
        if not row.startswith("| `"):
            continue
        first = row.split("|")[1]
        names |= set(re.findall(r"`([a-z]+)", first))
        if "fault=" in first:
            actions = set(re.findall(r"`([a-z]+)(?:=[A-Z]+)?`", row.split("|")[2]))
    return names, actions


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    program_path, man_path, readme_path = sys.argv[1:]
    program = program_path.rsplit("/", 1)[-1]
    run = subprocess.run([program_path, "--help"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        sys.exit("%s --help exited with %d: %s" % (program, run.returncode, run.stderr))
    help_text = run.stdout
    with open(man_path, encoding="utf-8") as f:
        source = f.read()
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()

    problems = []
    in_help = options_in(help_text)
    in_man = options_in(man_section(source, "OPTIONS"))
    for option in sorted(in_help - in_man):
        problems.append("--help lists %s, the man page does not" % option)
    for option in sorted(in_man - in_help):
        problems.append("the man page lists %s, --help does not" % option)

    help_statuses = help_exit_statuses(help_text)
    man_statuses = set(re.findall(r"(?m)^(\d{1,3})$", man_section(source, "EXIT STATUS")))
    for status in sorted(help_statuses ^ man_statuses, key=int):
        where = "--help" if status in help_statuses else "the man page"
        problems.append("exit status %s is only in %s" % (status, where))

    for option in sorted(readme_options(readme, program) - in_help):
        problems.append("the README runs %s with %s, which --help does not list" % (program, option))

    in_man_emulator = man_emulator_options(source)
    if in_man_emulator is not None:
        in_readme_emulator = readme_emulator_options(readme)
        if in_readme_emulator is None:
            problems.append("the README has no emulator options table")
        else:
            for what, man_set, readme_set in (("emulator option", in_man_emulator[0], in_readme_emulator[0]),
                                              ("fault action", in_man_emulator[1], in_readme_emulator[1])):
                for name in sorted(man_set ^ readme_set):
                    where = "the man page" if name in man_set else "the README"
                    problems.append("%s %s is only in %s" % (what, name, where))

    if problems:
        print("%s: help, man page and README disagree:" % program)
        for p in problems:
            print("  " + p)
        return 1
    print("%s: --help, man page and README agree on %d options and %d exit statuses"
          % (program, len(in_help), len(help_statuses)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
