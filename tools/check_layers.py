#!/usr/bin/env python3
"""Holds every project include to the folder layers.

Each folder of the tree is one library and may include only its own headers
and those of the folders below it (LAYERS, the same order CMakeLists.txt links
in). An include that runs upward, between two folders in both directions or
between two folders on no common road fails the check; so does a folder with
sources that the table does not name. tests/ and bench/ stand on top and may
include anything; nothing may include them back.

Usage: tools/check_layers.py [ROOT]   (exit 0 when clean, 1 with one line per
offending include)
"""
import os
import re
import sys

# folder -> the folders it builds on directly. Keep in step with the
# brindle_folder_library calls of CMakeLists.txt and docs/ARCHITECTURE.md.
LAYERS = {
    "host/base": [],
    "platform": [],
    "core/machine": ["host/base"],
    "core/cpu": ["core/machine"],
    "core/cart": ["core/machine"],
    "core/ppu": ["core/machine"],
    "core/sound": ["core/machine"],
    "core/bus": ["core/cpu", "core/cart", "core/ppu", "core/sound"],
    "core/bridge": ["core/bus"],
    "core/console": ["core/bridge"],
    "coprocessors": ["core/cart", "core/cpu"],
    "mods": ["host/base"],
    "host/config": ["host/base"],
    "host/input": ["host/config"],
    "host/pacing": ["host/config"],
    "host/audio": ["core/sound"],
    "game": ["core/console", "coprocessors", "mods", "platform"],
    "host/diag": ["core/bridge", "coprocessors"],
    "host/app": ["game", "platform"],
    "host/video": ["game", "host/config", "host/diag"],
    "host/saves": ["core/console", "host/diag"],
    "host/overlay": ["host/video", "host/saves", "host/input"],
    "host/desktop": ["host/app", "host/video", "host/saves", "host/input", "host/pacing", "host/audio",
                     "host/overlay"],
    "tools/headless": ["game"],
    "tools/romshot": ["tools/headless"],
}
TOP = ("tests", "bench")
SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def closure(layers):
    """Every folder each folder may include, itself included; fails on a cycle."""
    reach = {}
    visiting = set()

    def visit(folder, road):
        if folder in reach:
            return reach[folder]
        if folder in visiting:
            raise SystemExit("check_layers: the layer table has a cycle: " + " -> ".join(road + [folder]))
        visiting.add(folder)
        below = {folder}
        for dep in layers[folder]:
            if dep not in layers:
                raise SystemExit(f"check_layers: {folder} builds on {dep}, which the table does not name")
            below |= visit(dep, road + [folder])
        visiting.discard(folder)
        reach[folder] = below
        return below

    for folder in layers:
        visit(folder, [])
    return reach


def folder_of(path):
    """The layer folder a repository path belongs to, or the top folder."""
    parts = path.split("/")
    if parts[0] in TOP:
        return parts[0]
    for n in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in LAYERS:
            return candidate
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    reach = closure(LAYERS)
    problems = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
        dirnames[:] = [d for d in dirnames if not d.startswith(".") and not d.startswith("build")]
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = name if rel_dir == "." else f"{rel_dir}/{name}"
            here = folder_of(rel)
            if here is None:
                problems.append(f"{rel}: its folder is not in the layer table of tools/check_layers.py")
                continue
            with open(os.path.join(dirpath, name), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    if "/" not in target:
                        continue  # a header beside the including file
                    there = folder_of(target)
                    if there is None or not os.path.exists(os.path.join(root, target)):
                        continue  # not one of ours
                    if here in TOP:
                        continue
                    if there in TOP or there not in reach[here]:
                        way = "back" if there not in TOP and here in reach.get(there, ()) else "across"
                        if there in TOP or way == "back":
                            way = "upward"
                        problems.append(f"{rel}:{number}: {here} includes {target} ({there}): {way}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
