"""Every script under scripts/ that configures or builds the program sets
itself up first, as one run from a fresh clone must: it installs the Debian
packages (scripts/install-deps.sh) and fetches the page's fonts, which the
build embeds (scripts/fetch-fonts.sh), before its first CMake call.
scripts/build.sh itself is the one exception: it fetches the fonts and is
called by scripts that install first.

  python3 tests/scripts_check.py SOURCE_DIR
"""
import os
import re
import sys

SETUP = ("scripts/install-deps.sh", "scripts/fetch-fonts.sh")
BUILDS = re.compile(r"^\s*(cmake\b|scripts/build\.sh\b)")


def first_line(lines, pattern):
    for number, line in enumerate(lines):
        if not line.lstrip().startswith("#") and re.search(pattern, line):
            return number
    return None


def problems(root):
    found = []
    folder = os.path.join(root, "scripts")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".sh") or name == "build.sh":
            continue
        with open(os.path.join(folder, name)) as f:
            lines = f.read().splitlines()
        build = next((n for n, line in enumerate(lines) if BUILDS.search(line)), None)
        if build is None:
            continue
        for step in SETUP:
            at = first_line(lines, re.escape(step))
            if at is None or at > build:
                found.append(f"scripts/{name} builds on line {build + 1} without running {step} before")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = problems(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
