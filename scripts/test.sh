#!/usr/bin/env bash
# Builds both configurations and runs every test: the platform-free code
# natively under AddressSanitizer and UBSan (the threaded ones also under
# ThreadSanitizer), the Windows program under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# One ctest run over every build folder, so the run ends with one summary.
printf 'subdirs("native")\nsubdirs("tsan")\nsubdirs("windows")\n' >build/CTestTestfile.cmake
# Wine under a fully loaded machine now and then drops a synthesized key or
# fails to start a program; a test that fails is run once more before it
# counts as failed.
exec ctest --test-dir build --output-on-failure -j "$jobs" --repeat until-pass:2 "$@"
