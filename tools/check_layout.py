#!/usr/bin/env python3
"""Checks that every folder of src/ includes only itself and the folders its
library may use (the list CMake writes, one "folder: deps" line each), and
that src/ holds no file outside a folder.

Run: python3 tools/check_layout.py SRC_DIR LAYOUT_FILE
"""
import pathlib
import re
import sys


def main() -> int:
    src = pathlib.Path(sys.argv[1])
    allowed = {}
    for line in pathlib.Path(sys.argv[2]).read_text().splitlines():
        folder, _, deps = line.partition(":")
        allowed[folder.strip()] = set(deps.replace(";", " ").split()) | {folder.strip()}
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    faults = []
    for path in sorted(src.iterdir()):
        if path.is_file():
            faults.append(f"{path.name}: a file outside the subsystem folders")
    for path in sorted(src.glob("*/*")):
        folder = path.parent.name
        if folder not in allowed:
            faults.append(f"{folder}/: a folder without a library")
            continue
        if path.suffix not in (".cpp", ".hpp", ".h", ".rc"):
            continue
        for name in include.findall(path.read_text(encoding="utf-8")):
            target = name.split("/")[0] if "/" in name else None
            if target is None:
                faults.append(f"{folder}/{path.name}: includes \"{name}\" without its folder")
            elif target not in allowed[folder]:
                faults.append(f"{folder}/{path.name}: includes \"{name}\", but {folder} may use only "
                              f"{', '.join(sorted(allowed[folder]))}")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} layout faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
