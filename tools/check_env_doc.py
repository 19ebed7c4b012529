#!/usr/bin/env python3
"""Holds docs/ENVIRONMENT.md to the code that reads each variable.

Every variable is read through host/base/env_switch.h, whose three calls are
the three kinds the page names: env_presence (presence switch),
env_value_switch (value switch) and env_text (value). host_env("NAME") reads
the host's variable BRINDLE_NAME as a value (its game-prefixed twin is
described in the page's prose). The check fails when a
variable the code reads is missing from the page, when the page names a
variable the code does not read, when the page gives a kind other than the
call the code makes, when the code reads it in a file the page's "Read in"
column does not name, or when a read cannot be followed (a name that is not a
string literal, a getenv outside env_switch.cpp).

Usage: tools/check_env_doc.py [ROOT]   (exit 0 when the page matches, 1 with
one line per difference)
"""
import os
import re
import sys

PAGE = "docs/ENVIRONMENT.md"
KINDS = {"presence switch": "env_presence", "value switch": "env_value_switch", "value": "env_text"}
SKIPPED_TOP = ("tests", "bench")
SOURCE_SUFFIXES = (".h", ".cpp")
ENV_SWITCH = ("host/base/env_switch.h", "host/base/env_switch.cpp")
# A row of one of the page's tables: | `NAME` | kind | what it does | read in |
ROW = re.compile(r"^\|\s*`([A-Z][A-Z0-9_]*)`\s*\|\s*([a-z ]+?)\s*\|.*\|(.*)\|\s*$")
CALL = re.compile(r"\b(env_presence|env_value_switch|env_text|host_env)\s*\(\s*([^)]*?)\s*\)")
LITERAL = re.compile(r'^"([A-Za-z0-9_]+)"$')
GETENV = re.compile(r"\bgetenv\s*\(")
FILE_NAME = re.compile(r"`([A-Za-z0-9_]+\.(?:cpp|h))`")


def read_page(root, problems):
    """name -> (call the kind stands for, file names of the Read in column)."""
    documented = {}
    with open(os.path.join(root, PAGE), encoding="utf-8") as page:
        for number, line in enumerate(page, 1):
            match = ROW.match(line)
            if not match:
                continue
            name, kind, read_in = match.groups()
            if kind not in KINDS:
                problems.append(f"{PAGE}:{number}: {name} has the kind \"{kind}\", not one of {', '.join(KINDS)}")
                continue
            if name in documented:
                problems.append(f"{PAGE}:{number}: {name} is listed twice")
            documented[name] = (KINDS[kind], set(FILE_NAME.findall(read_in)), number)
    return documented


def read_sources(root, problems):
    """name -> set of (call, path) of every read in the sources."""
    reads = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
        dirnames[:] = [d for d in dirnames if not d.startswith(".") and not d.startswith("build")
                       and not (rel_dir == "." and d in SKIPPED_TOP)]
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = name if rel_dir == "." else f"{rel_dir}/{name}"
            if rel in ENV_SWITCH:
                continue
            with open(os.path.join(dirpath, name), encoding="utf-8") as source:
                text = source.read()
            for match in GETENV.finditer(text):
                number = text.count("\n", 0, match.start()) + 1
                problems.append(f"{rel}:{number}: getenv outside env_switch.cpp: read it through env_switch.h")
            for match in CALL.finditer(text):
                call, argument = match.groups()
                number = text.count("\n", 0, match.start()) + 1
                literal = LITERAL.match(argument)
                if not literal:
                    problems.append(f"{rel}:{number}: {call}({argument}): name the variable as a string literal")
                    continue
                name = literal.group(1)
                if call == "host_env":
                    name, call = "BRINDLE_" + name, "env_text"
                reads.setdefault(name, set()).add((call, rel))
    return reads


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    documented = read_page(root, problems)
    reads = read_sources(root, problems)
    kind_of = {call: kind for kind, call in KINDS.items()}
    for name in sorted(set(documented) | set(reads)):
        if name not in reads:
            problems.append(f"{PAGE}:{documented[name][2]}: {name} is listed but no source reads it")
            continue
        if name not in documented:
            where = ", ".join(sorted(path for _, path in reads[name]))
            problems.append(f"{where}: {name} is read but {PAGE} does not list it")
            continue
        call, files, number = documented[name]
        for read_call, path in sorted(reads[name]):
            if read_call != call:
                problems.append(f"{PAGE}:{number}: {name} is listed as a {kind_of[call]}, but {path} reads it "
                                f"with {read_call} (a {kind_of[read_call]})")
            if os.path.basename(path) not in files:
                problems.append(f"{PAGE}:{number}: {name} is read in {path}, which its row does not name")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_env_doc: {len(problems)} difference(s) between {PAGE} and the code", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
