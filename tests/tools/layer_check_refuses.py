#!/usr/bin/env python3
"""Runs the layer check on a fixture tree and passes only when the check
refuses it (exit status 1) with a message that names each given text (the
planted file and the reason), so a check that fails for another reason, or
crashes, does not pass.

Usage: layer_check_refuses.py CHECK_SCRIPT SRC_DIR TEXT...
"""
import subprocess
import sys


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    run = subprocess.run([sys.executable, argv[1], argv[2]], capture_output=True, text=True, timeout=60)
    output = run.stdout + run.stderr
    print(output, end="")
    if run.returncode != 1:
        print(f"expected the check to refuse with status 1, got {run.returncode}")
        return 1
    missing = [text for text in argv[3:] if text not in output]
    if missing:
        print(f"the refusal does not name: {', '.join(missing)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
