#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ g++-mingw-w64-x86-64-posix
  wine64 wine xvfb xauth
  libboost1.81-dev nlohmann-json3-dev libstb-dev googletest libssl-dev
  python3 unicode-data python3-idna chromium
)
if [ "${1:-}" = "--run-only" ]; then
  packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine64 wine xvfb xauth
            libboost1.81-dev nlohmann-json3-dev libstb-dev googletest python3 chromium)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
