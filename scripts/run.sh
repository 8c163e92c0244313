#!/usr/bin/env bash
# Builds vantro-chat.exe and starts it under Wine (any arguments are passed on,
# for example an invite link).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --run-only
cmake --preset windows >/dev/null
cmake --build --preset windows --target vantro-chat -j "$(nproc)"
if [ -z "${DISPLAY:-}" ]; then
  echo "No DISPLAY: starting the program on a virtual screen (Xvfb)."
  exec xvfb-run -a -s '-screen 0 1280x1024x24' wine build/windows/vantro-chat.exe "$@"
fi
exec wine build/windows/vantro-chat.exe "$@"
