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

# Every spelling the preprocessor takes: blanks before and after the "#"
# ("  #  include"), none before the name ("#include<x>"), quotes or angle
# brackets.
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]+)"|<([^>\n]+)>)', re.MULTILINE)
# Everything that is compiled or included: sources, headers and the inline
# or template parts that headers pull in.
SOURCES = (".cpp", ".cc", ".cxx", ".c", ".hpp", ".hh", ".hxx", ".h", ".inc", ".inl", ".ipp", ".tpp", ".tcc")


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


def resolve(src: pathlib.Path, including: pathlib.Path, target: str, quoted: bool):
    """The file under src/ that an include names, as the compiler finds it:
    a quoted name first beside the including file, then (both spellings)
    under src/, the one include folder of the build. None when it names
    nothing under src/ (the standard library, other libraries, generated
    files)."""
    bases = [including.parent, src] if quoted else [src]
    for base in bases:
        candidate = pathlib.Path(base, target)
        if candidate.is_file():
            resolved = candidate.resolve()
            return resolved if resolved.is_relative_to(src) else None
    return None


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
            quoted = match.group(1) is not None
            written = match.group(1) if quoted else match.group(2)
            found = resolve(src, path, written, quoted)
            if found is None:
                continue  # the standard library, another library or generated
            target = found.relative_to(src).as_posix()
            spelled = f'"{written}"' if quoted else f"<{written}>"
            shown = target if written == target and quoted else f"{target} (as {spelled})"
            checked += 1
            line = text.count("\n", 0, match.start()) + 1
            other_folder = folder_of(target)
            other = LAYERS.get(other_folder)
            if other is None:
                problems.append(f"{relative}:{line}: includes {shown}, whose folder {other_folder} has no layer")
                continue
            if other > own:
                problems.append(f"{relative}:{line}: {folder} (layer {own}) includes {shown} "
                                f"from the higher {other_folder} (layer {other})")
            if other_folder != folder:
                edges.setdefault((folder, other_folder), f"{relative}:{line} includes {shown}")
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
