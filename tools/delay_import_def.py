#!/usr/bin/env python3
"""Writes the module-definition file of a system DLL from MinGW's import
library of it, for `dlltool --output-delaylib`.

usage: delay_import_def.py NM IMPORT_LIBRARY DLL_NAME OUT.def

Every function the import library names (a code thunk beside its __imp_
pointer) becomes an export; data exports are left out, since a delay-loaded
import can only be a function.
"""

import subprocess
import sys


def main() -> int:
    nm, library, dll, out = sys.argv[1:5]
    listing = subprocess.run([nm, library], check=True, capture_output=True, text=True).stdout
    thunks, pointers = set(), set()
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) != 3:
            continue
        kind, name = parts[1], parts[2]
        if kind == "T":
            thunks.add(name)
        elif kind == "I" and name.startswith("__imp_"):
            pointers.add(name[len("__imp_"):])
    functions = sorted(thunks & pointers)
    if not functions:
        print(f"{library}: no functions found", file=sys.stderr)
        return 1
    text = f"LIBRARY \"{dll}\"\nEXPORTS\n" + "".join(f"  {name}\n" for name in functions)
    try:
        with open(out, encoding="ascii") as existing:
            if existing.read() == text:
                return 0
    except FileNotFoundError:
        pass
    with open(out, "w", encoding="ascii") as file:
        file.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
