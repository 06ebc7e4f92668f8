"""Checks the layout's rules on the source tree given as the only argument:

- a folder of core/ includes only the folders below it:
    base <- formats <- checker <- library;  base, formats <- services;
  core/ includes nothing of app/, app/ nothing of app/shell/ and app/ itself
  nothing of app/commands/;
- the operating system's headers (unistd.h, fcntl.h, sys/*, dirent.h,
  dlfcn.h, spawn.h, poll.h, pthread.h) appear only in the platform layer's
  files (core/base/platform_*.cc) and in app/shell/; test code (tests/,
  bench/, fuzz/ and *_test.cc) may use them to make faults happen;
- GTK, GLib and WebKit headers appear only in app/shell/;
- every .cc file of core/ and app/ is named in its folder's CMakeLists.txt,
  so none is silently left out of the build.

Prints every breach and exits 1 when there is one."""
import pathlib
import re
import sys

CORE_MAY_INCLUDE = {
    "base": {"base"},
    "formats": {"base", "formats"},
    "checker": {"base", "formats", "checker"},
    "library": {"base", "formats", "checker", "library"},
    "services": {"base", "formats", "services"},
}
OS_HEADER = re.compile(r"#\s*include\s*<(unistd\.h|fcntl\.h|sys/[^>]+|dirent\.h|dlfcn\.h|spawn\.h|poll\.h|pthread\.h)>")
TOOLKIT_HEADER = re.compile(r"#\s*include\s*<((gtk|gdk|glib|gio|webkit2|JavaScriptCore|libsoup)[^>]*)>")
OWN_HEADER = re.compile(r'#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".cc"}


def is_test_code(rel):
    return rel.parts[0] in {"tests", "bench", "fuzz"} or rel.stem.endswith("_test")


def include_breaches(rel, own_includes):
    parts = rel.parts
    for target in own_includes:
        tparts = pathlib.PurePosixPath(target).parts
        if parts[0] == "core":
            if tparts[0] == "app":
                yield f"{rel}: core includes the application ({target})"
            elif tparts[0] == "core" and len(tparts) > 2 and len(parts) > 2:
                allowed = CORE_MAY_INCLUDE.get(parts[1], set())
                if tparts[1] not in allowed:
                    yield f"{rel}: core/{parts[1]} may not include core/{tparts[1]} ({target})"
        elif parts[0] == "app" and tparts[0] == "app":
            inner = parts[1] if len(parts) > 2 else ""
            target_inner = tparts[1] if len(tparts) > 2 else ""
            if target_inner == "shell" and inner != "shell":
                yield f"{rel}: only the window shell includes the window shell ({target})"
            if target_inner == "commands" and inner == "":
                yield f"{rel}: app/ may not include the commands ({target})"


def header_breaches(rel, text):
    in_shell = rel.parts[:2] == ("app", "shell")
    in_platform = rel.parts[:2] == ("core", "base") and rel.name.startswith("platform_") and rel.suffix == ".cc"
    for match in OS_HEADER.finditer(text):
        if not (in_shell or in_platform or is_test_code(rel)):
            yield f"{rel}: <{match.group(1)}> belongs behind the platform layer"
    for match in TOOLKIT_HEADER.finditer(text):
        if not in_shell:
            yield f"{rel}: <{match.group(1)}> belongs in app/shell"


def unlisted_sources(root):
    for top in ("core", "app"):
        listing = (root / top / "CMakeLists.txt").read_text()
        for path in sorted((root / top).rglob("*.cc")):
            name = path.relative_to(root / top).as_posix()
            if not re.search(r"(^|[\s(])" + re.escape(name) + r"($|[\s)])", listing, re.MULTILINE):
                yield f"{top}/{name}: not named in {top}/CMakeLists.txt"


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    breaches = []
    for top in ("core", "app", "tests", "bench", "fuzz", "tools"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            rel = pathlib.PurePosixPath(path.relative_to(root).as_posix())
            text = path.read_text(errors="replace")
            breaches += include_breaches(rel, OWN_HEADER.findall(text))
            breaches += header_breaches(rel, text)
    breaches += unlisted_sources(root)
    for breach in breaches:
        print(breach)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
