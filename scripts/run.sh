#!/usr/bin/env bash
# Builds vantro-chat.exe and starts it under Wine, with Debian's Chromium as
# its browser (any arguments are passed on, for example an invite link).
# A second run.sh while the first one runs hands its link over and ends.
#
# Everything lives in build/run (VANTRO_RUN_DIR to choose another folder):
# its own Wine prefix, run.log (Wine's messages, the build's configure
# output) and, without a display, screen.png. VANTRO_RUN_SKIP_BUILD=1 skips
# the package check and the build (tests use it).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
run_dir=${VANTRO_RUN_DIR:-$source_dir/build/run}
mkdir -p "$run_dir"
run_dir=$(cd "$run_dir" && pwd)
log=$run_dir/run.log
say() { printf '==> %s\n' "$*"; }
fail() {
  printf 'run.sh: %s\n' "$*" >&2
  exit 1
}
printf '\n---- run.sh %s\n' "$(date '+%F %T')" >>"$log"

if [ "${VANTRO_RUN_SKIP_BUILD:-}" != 1 ]; then
  say "Checking the packages it needs (installing them the first time takes a few minutes)"
  scripts/install-deps.sh --run-only
  say "Configuring the Windows build (about a minute the first time)"
  cmake --preset windows >>"$log" 2>&1 || fail "configuring failed; see $log"
  say "Building vantro-chat.exe and its Chromium launcher (several minutes the first time, seconds after)"
  cmake --build --preset windows --target vantro-chat chrome-launcher -j "$(nproc)" ||
    fail "the build failed (its messages are above)"
fi
exe=$source_dir/build/windows/vantro-chat.exe
launcher=$source_dir/build/windows/run-tools/chrome.exe
if [ ! -f "$exe" ] || [ ! -f "$launcher" ]; then
  fail "build/windows has no vantro-chat.exe or run-tools/chrome.exe"
fi

export WINEPREFIX=$run_dir/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The program's browser: chrome.exe starts Chromium, which as root runs
# only without its sandbox.
flags=${VANTRO_CHROMIUM_FLAGS:-}
[ "$(id -u)" -ne 0 ] || flags="--no-sandbox${flags:+ $flags}"
export VANTRO_CHROMIUM_FLAGS=$flags
export VANTRO_CHROMIUM_LOG="Z:${log//\//\\}"

pid_file=$run_dir/running.pid
display_file=$run_dir/display
if [ -f "$pid_file" ] && kill -0 "$(cat "$pid_file")" 2>/dev/null; then
  # The first run.sh's program gets the link; this start only hands it over.
  say "VantroChat already runs (started by run.sh, process $(cat "$pid_file")): handing the link over to it"
  if [ -z "${DISPLAY:-}" ] && [ -f "$display_file" ]; then
    DISPLAY=$(cat "$display_file")
    export DISPLAY
  fi
  status=0
  wine "$exe" "$@" >>"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "handing the link over failed (exit code $status); see $log"
  say "Handed over: the running VantroChat takes it from here."
  exit 0
fi

xvfb_pid=""
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  rm -f "$pid_file" "$display_file"
  if [ -n "$xvfb_pid" ]; then
    # Wine goes first: a server left without its display breaks the next start.
    wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'say "Stopped: VantroChat and its Wine session end."; exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  number=90
  while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
  screen_dir=$run_dir/screen
  mkdir -p "$screen_dir"
  Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp -fbdir "$screen_dir" >>"$log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$number"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
  say "No DISPLAY: the program runs on a virtual screen, Xvfb display :$number; nobody sees it."
  say "A picture of that screen is written to $run_dir/screen.png 10 s after the start (again: python3 tools/xwd_to_png.py $screen_dir/Xvfb_screen0 screen.png)."
  if command -v x11vnc >/dev/null; then say "To watch it live: x11vnc -display :$number, then a VNC viewer."; fi
fi
echo "$DISPLAY" >"$display_file"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "Creating the Wine prefix in $WINEPREFIX (once, about 15 s; Wine's messages go to $log)"
  wineboot -i >>"$log" 2>&1 || fail "wineboot failed; see $log"
  wineserver -w
fi
chrome="$WINEPREFIX/drive_c/Program Files/Google/Chrome/Application/chrome.exe"
mkdir -p "$(dirname "$chrome")"
cmp -s "$launcher" "$chrome" || cp "$launcher" "$chrome"

echo $$ >"$pid_file"
if [ -n "$xvfb_pid" ]; then
  (sleep 10 && python3 "$source_dir/tools/xwd_to_png.py" "$screen_dir/Xvfb_screen0" "$run_dir/screen.png" >>"$log" 2>&1 &&
     echo "==> Screen picture written: $run_dir/screen.png") &
fi
if [ $# -gt 0 ]; then
  say "Starting VantroChat with the link given: an invite opens the web app in a Chromium app window"
else
  say "Starting VantroChat: it shows its Join page"
fi
say "Ctrl+C stops it. Wine's own messages go to $log."
status=0
wine "$exe" "$@" >>"$log" 2>&1 || status=$?
say "VantroChat ended (exit code $status)."
exit "$status"
