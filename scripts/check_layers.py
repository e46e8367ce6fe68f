#!/usr/bin/env python3
"""Fails when a folder under src/ includes a header of a higher layer.

Layers, from the ground up (a folder may include from its own layer or
below):
  0 core
  1 platform (ports, portable platform pieces, sim/linux/headless/win32
    adapters), logging, manifest (the manifest's data: facts the shell
    adapters read)
  2 settings, assets, platform/gtk (the real desktop shell adapter serves the
    embedded asset table)
  3 services, wallpaper, ui
  4 commands, tray (its actions reach the commands: quit, install)
  5 app, startup, events
  6 cli and src/main.cpp

Usage: check_layers.py SRC_DIR
"""
import pathlib
import re
import sys

LAYERS = {
    "core": 0,
    "platform": 1,
    "logging": 1,
    "manifest": 1,
    "platform/gtk": 2,
    "settings": 2,
    "assets": 2,
    "services": 3,
    "wallpaper": 3,
    "ui": 3,
    "tray": 4,
    "commands": 4,
    "app": 5,
    "startup": 5,
    "events": 5,
    "cli": 6,
    "main.cpp": 6,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(relative: str):
    """The layer of a path relative to src/: the longest folder prefix wins."""
    parts = relative.split("/")
    for n in range(len(parts), 0, -1):
        key = "/".join(parts[:n])
        if key in LAYERS:
            return key, LAYERS[key]
    return None, None


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    src = pathlib.Path(argv[1]).resolve()
    problems = []
    checked = 0
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".cc", ".inc") or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        folder, own = layer_of(relative)
        if folder is None:
            problems.append(f"{relative}: folder has no layer (add it to scripts/check_layers.py)")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            if not (src / target).exists():
                continue  # generated or third-party headers
            checked += 1
            other_folder, other = layer_of(target)
            if other is None:
                problems.append(f"{relative}: includes {target}, whose folder has no layer")
            elif other > own:
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{relative}:{line}: {folder} (layer {own}) includes {target} "
                                f"from {other_folder} (layer {other})")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) run against the layers", file=sys.stderr)
        return 1
    print(f"layers hold: {checked} includes checked")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
