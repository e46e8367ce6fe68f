#!/usr/bin/env python3
# The layer order of the folders under src/, from the ground up; folders
# joined by a comma share a layer. This line is the one place it is written.
ORDER = "core -> logging -> platform -> manifest, settings, assets -> desktop -> services -> wallpaper, ui, tray -> commands -> app, startup, events -> cli, main.cpp"

USAGE = """Fails when a folder under src/ includes against the layer order.

A folder is a top-level folder under src/ (platform/gtk, platform/linux and
the other adapters count as platform; main.cpp is the file at the root). A
folder may include headers of its own layer or below, never of a higher one;
and no two folders include each other, so two folders of one layer include
each other's headers one way only.

Usage: check_layers.py SRC_DIR"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = (".cpp", ".hpp", ".h", ".cc", ".inc")


def parse_order(order: str) -> dict:
    """Folder -> layer number, from the one-line order."""
    layers = {}
    for number, group in enumerate(order.split("->")):
        for folder in group.split(","):
            layers[folder.strip()] = number
    return layers


LAYERS = parse_order(ORDER)


def folder_of(relative: str) -> str:
    """The top-level folder of a path relative to src/ (or the root file)."""
    return relative.split("/", 1)[0]


def main(argv):
    if len(argv) != 2:
        print(USAGE, file=sys.stderr)
        return 2
    src = pathlib.Path(argv[1]).resolve()
    problems = []
    checked = 0
    # (from folder, to folder) -> the first include that makes the edge.
    edges = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        folder = folder_of(relative)
        own = LAYERS.get(folder)
        if own is None:
            problems.append(f"{relative}: folder {folder} has no layer (add it to the order in scripts/check_layers.py)")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            if not (src / target).is_file():
                continue  # generated, third-party or beside the file
            checked += 1
            line = text.count("\n", 0, match.start()) + 1
            other_folder = folder_of(target)
            other = LAYERS.get(other_folder)
            if other is None:
                problems.append(f"{relative}:{line}: includes {target}, whose folder {other_folder} has no layer")
                continue
            if other > own:
                problems.append(f"{relative}:{line}: {folder} (layer {own}) includes {target} "
                                f"from the higher {other_folder} (layer {other})")
            if other_folder != folder:
                edges.setdefault((folder, other_folder), f"{relative}:{line} includes {target}")
    for (a, b), where in sorted(edges.items()):
        if a < b and (b, a) in edges:
            problems.append(f"{a} and {b} include each other: {where}; {edges[(b, a)]}")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} finding(s) against the layer order", file=sys.stderr)
        return 1
    print(f"layers hold: {checked} includes checked")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
