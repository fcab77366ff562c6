#!/usr/bin/env python3
"""Fails when a folder of src/ includes a header of a folder above it.

Usage: layers_test.py <the src folder>

Every #include of every source file is judged: the included header's folder must
be the including file's own, or one of a lower layer. An include that names no
folder of src/ (a standard or system header, a neighbour in the same folder) is
not judged.
"""

import pathlib
import re
import sys

# The layers of src/, lowest first. A folder may include its own headers and those
# of the layers below it; folders that share a line include none of each other.
LAYERS = [
    ["text"],
    ["platform"],
    ["core"],
    ["paths"],
    ["http"],
    ["migrate"],
    ["sidecar"],
    ["state"],
    ["bootpage"],
    ["ui"],
    ["ui/gtk", "ui/win32"],
    ["boot"],
    ["keeper", "app"],
]

# Includes allowed to point up, as (including folder, included header): none. A
# line added here that no longer matches an include is reported as stale.
KNOWN_UPWARD_INCLUDES: set[tuple[str, str]] = set()

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')

RANK = {folder: rank for rank, line in enumerate(LAYERS) for folder in line}


def folder_of(relative: str) -> str | None:
    """The layer folder a path below src/ lies in: the longest that contains it."""
    found = None
    for folder in RANK:
        if relative == folder or relative.startswith(folder + "/"):
            if found is None or len(folder) > len(found):
                found = folder
    return found


def included_header(src: pathlib.Path, source: pathlib.Path, name: str) -> str | None:
    """The included header as a path below src/, or None when it is not one of src/'s."""
    beside = (source.parent / name).resolve()
    if beside.is_file() and beside.is_relative_to(src):
        return beside.relative_to(src).as_posix()
    if name.startswith("../") or name.startswith("./"):
        return None
    return name if folder_of(name) else None


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    src = pathlib.Path(sys.argv[1]).resolve()
    faults = []
    upward_seen = set()
    for source in sorted(src.rglob("*")):
        if not source.is_file() or source.suffix not in SOURCE_SUFFIXES:
            continue
        relative = source.relative_to(src).as_posix()
        own = folder_of(relative)
        if own is None:
            faults.append(f"src/{relative}: its folder is in no layer (add it to LAYERS in {__file__})")
            continue
        for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = included_header(src, source, match.group(1))
            if header is None:
                continue
            other = folder_of(header)
            if other == own or RANK[other] < RANK[own]:
                continue
            if (own, header) in KNOWN_UPWARD_INCLUDES:
                upward_seen.add((own, header))
                continue
            direction = "beside it" if RANK[other] == RANK[own] else "above it"
            faults.append(f"src/{relative}:{number}: src/{own} includes {header} of src/{other}, {direction}")
    for own, header in sorted(KNOWN_UPWARD_INCLUDES - upward_seen):
        faults.append(f"src/{own} no longer includes {header}: remove it from KNOWN_UPWARD_INCLUDES in {__file__}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        order = " < ".join(" = ".join(line) for line in LAYERS)
        print(f"layers, lowest first: {order}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
