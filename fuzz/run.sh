#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into build/fuzz and
# runs one: fuzz/run.sh [seconds]  (default 60).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$here/build/fuzz"
mkdir -p "$out/corpus"
sources=("$here"/src/url/url.cpp "$here"/src/url/idna.cpp "$here"/src/url/punycode.cpp "$here"/src/url/unicode.cpp
         "$here"/src/url/unicode_tables.cpp "$here"/src/base/utf.cpp)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/src" "$here/fuzz/url_fuzzer.cpp" "${sources[@]}" -o "$out/url_fuzzer"
"$out/url_fuzzer" -max_total_time="${1:-60}" -max_len=256 "$out/corpus"
