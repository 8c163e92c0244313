#!/usr/bin/env python3
"""Generates src/url/unicode_tables.cpp from Debian's Unicode Character Database.

Inputs (Debian packages, installed by scripts/install-deps.sh):
  unicode-data  /usr/share/unicode/*.txt (Unicode 15.0.0): UnicodeData,
                SpecialCasing, PropList, DerivedCoreProperties,
                DerivedNormalizationProps, DerivedAge, extracted/DerivedBidiClass,
                extracted/DerivedJoiningType
  python3-idna  /usr/lib/python3/dist-packages/idna/uts46data.py: the IDNA
                mapping table (its version is 14.0.0). Code points that
                Unicode 15.0 added are classified here from the 15.0 data:
                letters, marks and digits that NFKC_Casefold leaves alone are
                valid, others with an NFKC_Casefold mapping are mapped to it,
                the rest disallowed.

Run: python3 tools/gen_unicode_tables.py > src/url/unicode_tables.cpp
Every table is a sorted array searched by binary search, so the whole set
stays small (well under 200 KB).
"""
import ast
import re
import sys

UCD = "/usr/share/unicode"
UTS46 = "/usr/lib/python3/dist-packages/idna/uts46data.py"
MAX = 0x110000


def lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [x.strip() for x in line.split(";")]


def cp_range(text):
    if ".." in text:
        a, b = text.split("..")
        return int(a, 16), int(b, 16)
    return int(text, 16), int(text, 16)


def ucd_version():
    with open(f"{UCD}/UnicodeData.txt", encoding="utf-8"):
        pass
    with open(f"{UCD}/DerivedAge.txt", encoding="utf-8") as f:
        m = re.search(r"DerivedAge-([\d.]+)\.txt", f.readline())
        return m.group(1)


# --- UnicodeData ---------------------------------------------------------
GC = ["Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps",
      "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs",
      "Co", "Cn"]
gc = [GC.index("Cn")] * MAX
ccc = [0] * MAX
decomp = {}   # canonical decompositions only
lower = {}
first = None
for f in lines(f"{UCD}/UnicodeData.txt"):
    cp = int(f[0], 16)
    name = f[1]
    if name.endswith(", First>"):
        first = cp
        continue
    start = first if name.endswith(", Last>") else cp
    first = None
    for c in range(start, cp + 1):
        gc[c] = GC.index(f[2])
        ccc[c] = int(f[3])
    if f[5] and not f[5].startswith("<"):
        decomp[cp] = [int(x, 16) for x in f[5].split()]
    if f[13]:
        lower[cp] = [int(f[13], 16)]

for f in lines(f"{UCD}/SpecialCasing.txt"):
    if len(f) >= 5 and f[4]:
        continue  # conditional mappings (final sigma, languages) are not applied
    cp = int(f[0], 16)
    low = [int(x, 16) for x in f[1].split()]
    if low != [cp]:
        lower[cp] = low


def prop_set(path, name):
    s = set()
    for f in lines(path):
        if f[1] == name:
            a, b = cp_range(f[0])
            s.update(range(a, b + 1))
    return s


white = prop_set(f"{UCD}/PropList.txt", "White_Space")
alpha = prop_set(f"{UCD}/DerivedCoreProperties.txt", "Alphabetic")
alnum = alpha | {c for c in range(MAX) if GC[gc[c]] in ("Nd", "Nl", "No")}
excl = prop_set(f"{UCD}/DerivedNormalizationProps.txt", "Full_Composition_Exclusion")
nfkc_cf = {}
for f in lines(f"{UCD}/DerivedNormalizationProps.txt"):
    if len(f) >= 3 and f[1] == "NFKC_CF":
        a, b = cp_range(f[0])
        m = [int(x, 16) for x in f[2].split()]
        for c in range(a, b + 1):
            nfkc_cf[c] = m
age15 = set()
for f in lines(f"{UCD}/DerivedAge.txt"):
    if f[1] == "15.0":
        a, b = cp_range(f[0])
        age15.update(range(a, b + 1))

# --- Bidi class and joining type ------------------------------------------
BIDI = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON",
        "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
BIDI_LONG = {"Left_To_Right": "L", "Right_To_Left": "R", "Arabic_Letter": "AL",
             "European_Terminator": "ET", "Boundary_Neutral": "BN"}
bidi = [0] * MAX
with open(f"{UCD}/extracted/DerivedBidiClass.txt", encoding="utf-8") as fh:
    for line in fh:
        m = re.match(r"#\s*@missing:\s*([0-9A-F.]+)\s*;\s*(\w+)", line)
        if m:
            a, b = cp_range(m.group(1))
            v = BIDI.index(BIDI_LONG[m.group(2)])
            for c in range(a, b + 1):
                bidi[c] = v
for f in lines(f"{UCD}/extracted/DerivedBidiClass.txt"):
    a, b = cp_range(f[0])
    for c in range(a, b + 1):
        bidi[c] = BIDI.index(f[1])

JT = ["U", "C", "D", "L", "R", "T"]
jt = [0] * MAX
for f in lines(f"{UCD}/extracted/DerivedJoiningType.txt"):
    a, b = cp_range(f[0])
    for c in range(a, b + 1):
        jt[c] = JT.index(f[1])

# --- IDNA mapping ---------------------------------------------------------
ST_VALID, ST_MAPPED, ST_IGNORED, ST_DEVIATION, ST_DISALLOWED, ST_STD3_VALID, ST_STD3_MAPPED = range(7)
src = open(UTS46, encoding="utf-8").read()
uts46_version = re.search(r"__version__ = '([\d.]+)'", src).group(1)
rows = []
for tup in re.finditer(r"\((0x[0-9A-Fa-f]+), '(\w)'(?:, (u?'(?:[^'\\]|\\.)*'|u?\"(?:[^\"\\]|\\.)*\"))?\)", src):
    mapping = ast.literal_eval(tup.group(3)) if tup.group(3) else None
    rows.append((int(tup.group(1), 16), tup.group(2), mapping))
rows.sort()
idna_status = [ST_DISALLOWED] * MAX
idna_map = [None] * MAX
for i, (start, st, mapping) in enumerate(rows):
    end = rows[i + 1][0] if i + 1 < len(rows) else MAX
    for c in range(start, end):
        if st == "V":
            s = ST_VALID
        elif st == "M":
            s = ST_MAPPED
        elif st == "I":
            s = ST_IGNORED
        elif st == "D":
            s = ST_DEVIATION
        elif st == "3":
            s = ST_STD3_MAPPED if mapping is not None else ST_STD3_VALID
        else:
            s = ST_DISALLOWED
        idna_status[c] = s
        idna_map[c] = tuple(ord(ch) for ch in mapping) if mapping is not None else None
for c in sorted(age15):
    if idna_status[c] != ST_DISALLOWED:
        continue
    m = nfkc_cf.get(c, [c])
    if m == [c] and GC[gc[c]][0] in "LMN":
        idna_status[c] = ST_VALID
    elif m != [c]:
        idna_status[c] = ST_MAPPED if m else ST_IGNORED
        idna_map[c] = tuple(m) if m else None

# Later versions of the mapping table (15.1, 16.0) changed a few statuses
# that follow from the 15.0 data alone; the URL Standard follows the current
# table, so do the same here:
# - characters that were disallowed although NFKC_Casefold maps them to
#   valid text without a full stop (Georgian capitals U+10A0.., U+04C0,
#   U+2132, U+2183, some CJK compatibility ideographs) are mapped to it;
# - U+1E9E capital sharp s maps to U+00DF, not "ss";
# - the Hangul fillers, the Khmer inherent vowels and the musical format
#   characters, all default ignorable, are ignored.
def all_valid(m):
    return all(idna_status[x] in (ST_VALID, ST_DEVIATION) for x in m)


for c in range(MAX):
    m = nfkc_cf.get(c)
    if (idna_status[c] == ST_DISALLOWED and GC[gc[c]] != "Cn" and m and m != [c]
            and 0x2E not in m and all_valid(m)):
        idna_status[c] = ST_MAPPED
        idna_map[c] = tuple(m)
idna_status[0x1E9E] = ST_MAPPED
idna_map[0x1E9E] = (0xDF,)
for c in [0x115F, 0x1160, 0x3164, 0xFFA0, 0x17B4, 0x17B5] + list(range(0x1D173, 0x1D17B)):
    idna_status[c] = ST_IGNORED
    idna_map[c] = None

# --- Output helpers -------------------------------------------------------
out = []


def emit(s=""):
    out.append(s)


def packed_ranges(name, values, bits=8):
    """Run starts of a per-code-point value: start << 8 | value."""
    starts = []
    prev = None
    for c in range(MAX):
        if values[c] != prev:
            starts.append((c << bits) | values[c])
            prev = values[c]
    emit(f"extern const uint32_t {name}[] = {{")
    for i in range(0, len(starts), 8):
        emit("  " + ", ".join(f"0x{x:08X}" for x in starts[i:i + 8]) + ",")
    emit("};")
    emit(f"extern const size_t {name}_SIZE = {len(starts)};")
    emit()


def set_ranges(name, s):
    pairs = []
    c = 0
    cps = sorted(s)
    i = 0
    while i < len(cps):
        a = cps[i]
        while i + 1 < len(cps) and cps[i + 1] == cps[i] + 1:
            i += 1
        pairs.append((a, cps[i]))
        i += 1
    emit(f"extern const uint32_t {name}[][2] = {{")
    for i in range(0, len(pairs), 6):
        emit("  " + ", ".join(f"{{0x{a:X}, 0x{b:X}}}" for a, b in pairs[i:i + 6]) + ",")
    emit("};")
    emit(f"extern const size_t {name}_SIZE = {len(pairs)};")
    emit()


version = ucd_version()
emit(f"// Generated by tools/gen_unicode_tables.py from the Unicode Character")
emit(f"// Database {version} (Debian package unicode-data) and the IDNA mapping")
emit(f"// table {uts46_version} (Debian package python3-idna), extended to {version} and")
emit("// brought in line with the later table's changes (see the script).")
emit("// Do not edit by hand: run the script again.")
emit('#include "unicode_tables.hpp"')
emit()
emit("namespace vantro::unicode_data {")
emit()
emit(f'extern const char UNICODE_VERSION[] = "{version}";')
emit()
packed_ranges("GENERAL_CATEGORY", gc)
packed_ranges("BIDI_CLASS", bidi)
packed_ranges("JOINING_TYPE", jt)
packed_ranges("COMBINING_CLASS", ccc)
set_ranges("WHITE_SPACE", white)
set_ranges("ALPHANUMERIC", alnum)

# Simple one-to-one lower-case mappings, and the few longer ones.
singles = sorted((c, m[0]) for c, m in lower.items() if len(m) == 1 and m[0] != c)
multi = sorted((c, m) for c, m in lower.items() if len(m) > 1)
emit("extern const uint32_t LOWER_SIMPLE[][2] = {")
for i in range(0, len(singles), 6):
    emit("  " + ", ".join(f"{{0x{a:X}, 0x{b:X}}}" for a, b in singles[i:i + 6]) + ",")
emit("};")
emit(f"extern const size_t LOWER_SIMPLE_SIZE = {len(singles)};")
assert all(len(m) <= 3 for _, m in multi)
emit("extern const uint32_t LOWER_MULTI[][4] = {")
for c, m in multi:
    m = m + [0] * (3 - len(m))
    emit(f"  {{0x{c:X}, " + ", ".join(f"0x{x:X}" for x in m) + "},")
emit("};")
emit(f"extern const size_t LOWER_MULTI_SIZE = {len(multi)};")
emit()

# Canonical decompositions (one or two code points) and compositions.
dec = sorted(decomp.items())
assert all(len(v) <= 2 for _, v in dec)
emit("extern const uint32_t DECOMPOSITION[][3] = {")
for i in range(0, len(dec), 4):
    emit("  " + ", ".join(f"{{0x{c:X}, 0x{v[0]:X}, 0x{v[1] if len(v) > 1 else 0:X}}}"
                          for c, v in dec[i:i + 4]) + ",")
emit("};")
emit(f"extern const size_t DECOMPOSITION_SIZE = {len(dec)};")
comp = sorted((v[0], v[1], c) for c, v in dec if len(v) == 2 and c not in excl)
emit("extern const uint32_t COMPOSITION[][3] = {")
for i in range(0, len(comp), 4):
    emit("  " + ", ".join(f"{{0x{a:X}, 0x{b:X}, 0x{c:X}}}" for a, b, c in comp[i:i + 4]) + ",")
emit("};")
emit(f"extern const size_t COMPOSITION_SIZE = {len(comp)};")
emit()

# IDNA: run starts with status and a slice of the mapping pool.
pool = []
pool_index = {}
entries = []
prev = None
for c in range(MAX):
    key = (idna_status[c], idna_map[c])
    if key == prev and key[1] is None:
        continue
    prev = key
    st, m = key
    off = 0
    n = 0
    if m is not None and len(m) > 0:
        if m not in pool_index:
            pool_index[m] = len(pool)
            pool.extend(m)
        off, n = pool_index[m], len(m)
    assert n < 32 and off < (1 << 21)
    if entries and entries[-1][1] == (st | (n << 3) | (off << 8)) and m is not None:
        continue  # same mapping as the run before (rare)
    entries.append((c, st | (n << 3) | (off << 8)))
emit("extern const uint32_t IDNA_RUNS[][2] = {")
for i in range(0, len(entries), 6):
    emit("  " + ", ".join(f"{{0x{a:X}, 0x{b:X}}}" for a, b in entries[i:i + 6]) + ",")
emit("};")
emit(f"extern const size_t IDNA_RUNS_SIZE = {len(entries)};")
emit("extern const char32_t IDNA_POOL[] = {")
for i in range(0, len(pool), 12):
    emit("  " + ", ".join(f"0x{x:X}" for x in pool[i:i + 12]) + ",")
emit("};")
emit()
emit("}  // namespace vantro::unicode_data")
sys.stdout.write("\n".join(out) + "\n")
