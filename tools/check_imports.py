#!/usr/bin/env python3
"""Fails when a Windows program imports any of the named DLLs the ordinary
way, that is resolved by the loader before the program's first line.

usage: check_imports.py OBJDUMP PROGRAM.exe DLL...   (DLL without ".dll")

The ordinary imports are the "DLL Name:" lines of `objdump -p`; delay-load
imports are not among them (their thunks name the DLL only as a string).
"""

import re
import subprocess
import sys


def main() -> int:
    objdump, program, *dlls = sys.argv[1:]
    listing = subprocess.run([objdump, "-p", program], check=True, capture_output=True, text=True).stdout
    imported = {m.group(1).lower() for m in re.finditer(r"^\s*DLL Name:\s*(\S+)\s*$", listing, re.M)}
    if not imported:
        print(f"{program}: no import table found in the objdump listing", file=sys.stderr)
        return 1
    wrong = sorted(f"{dll.lower()}.dll" for dll in dlls if f"{dll.lower()}.dll" in imported)
    print("ordinary imports: " + ", ".join(sorted(imported)))
    if wrong:
        print("imported before the program's first line: " + ", ".join(wrong), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
