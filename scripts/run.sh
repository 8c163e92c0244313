#!/usr/bin/env bash
# Builds vantro-chat.exe and starts it under Wine, with Debian's Chromium as
# its browser.
#
#   scripts/run.sh [LINK]        starts it; LINK (an invite link, for example)
#                                is passed on. A second run.sh while the first
#                                one runs hands its link over and ends.
#   scripts/run.sh --demo        starts it with the invite of a stand-in web app
#                                on 127.0.0.1 (scripts/demo_host.py), whose page
#                                prints here what the program's links deliver
#   scripts/run.sh --press KEYS  presses KEYS (for example ctrl+shift+f7) in the
#                                Wine session of the running program
#   scripts/run.sh --hold KEYS   holds them down for a second (ctrl+shift+f8)
#
# Everything lives in build/run (VANTRO_RUN_DIR to choose another folder):
# its own Wine prefix, run.log (Wine's messages, the build's configure
# output), without a display screen.png, and demo-room once the demo's room
# was remembered (the next start without a link then runs the demo's host
# again). VANTRO_RUN_SKIP_BUILD=1 skips the package check and the build
# (tests use it); VANTRO_DEMO_PORT chooses the demo host's port (8765).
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

demo=""
press=""
hold=""
case "${1:-}" in
  --demo)
    [ $# -eq 1 ] || fail "--demo takes no link"
    demo=1
    shift
    ;;
  --press | --hold)
    [ $# -eq 2 ] || fail "usage: scripts/run.sh $1 KEYS (for example ctrl+shift+f7)"
    press=$2
    if [ "$1" = --hold ]; then hold=1; fi
    shift 2
    ;;
esac
demo_port=${VANTRO_DEMO_PORT:-8765}
# A 32-character code: 32 to 96 letters, digits, "-" or "_" make one.
demo_code=vantro-demo-0123456789abcdefghij
demo_room_file=$run_dir/demo-room
demo_pid_file=$run_dir/demo.pid

if [ "${VANTRO_RUN_SKIP_BUILD:-}" != 1 ] && [ -z "$press" ]; then
  say "Checking the packages it needs (installing them the first time takes a few minutes)"
  scripts/install-deps.sh --run-only
  say "Configuring the Windows build (about a minute the first time)"
  cmake --preset windows >>"$log" 2>&1 || fail "configuring failed; see $log"
  say "Building vantro-chat.exe and the tools run.sh gives Wine (several minutes the first time, seconds after)"
  cmake --build --preset windows --target vantro-chat chrome-launcher run-curl window-watch send_keys \
    -j "$(nproc)" || fail "the build failed (its messages are above)"
fi
exe=$source_dir/build/windows/vantro-chat.exe
tools=$source_dir/build/windows/run-tools
send_keys=$source_dir/build/windows/test-tools/send_keys.exe
for file in "$exe" "$tools/chrome.exe" "$tools/curl.exe" "$tools/window-watch.exe" "$send_keys"; do
  [ -f "$file" ] || fail "${file#"$source_dir"/} is missing: build it (scripts/run.sh without VANTRO_RUN_SKIP_BUILD)"
done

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
running() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }
use_running_display() {
  if [ -z "${DISPLAY:-}" ] && [ -f "$display_file" ]; then
    DISPLAY=$(cat "$display_file")
    export DISPLAY
  fi
}

if [ -n "$press" ]; then
  running "$pid_file" || fail "no VantroChat started by run.sh runs (in $run_dir)"
  use_running_display
  # The keys go down in order and come up in reverse order. Held, the last
  # one repeats every 100 ms for a second as a held key does: Wine can show
  # a key-down to GetAsyncKeyState late, and a hold key (Clutch) counts as
  # held only when the hot key comes while its keys read down.
  IFS=+ read -r -a names <<<"$press"
  steps=()
  for name in "${names[@]}"; do steps+=("down:$name"); done
  if [ -n "$hold" ]; then
    for _ in $(seq 10); do steps+=("sleep:100" "down:${names[-1]}"); done
  else
    steps+=("sleep:100")
  fi
  for ((i = ${#names[@]} - 1; i >= 0; i--)); do steps+=("up:${names[i]}"); done
  wine "$send_keys" "${steps[@]}" >>"$log" 2>&1 || fail "send_keys.exe could not press $press; see $log"
  if [ -n "$hold" ]; then say "Held $press for a second in VantroChat's Wine session."; else say "Pressed $press in VantroChat's Wine session."; fi
  exit 0
fi

if running "$pid_file"; then
  # The first run.sh's program gets the link; this start only hands it over.
  if [ -n "$demo" ]; then
    running "$demo_pid_file" ||
      fail "VantroChat already runs without the demo's host: stop it (Ctrl+C where it runs) and start scripts/run.sh --demo again"
    set -- "http://127.0.0.1:$(cat "$run_dir/demo-port")/#join=$demo_code"
  fi
  say "VantroChat already runs (started by run.sh, process $(cat "$pid_file")): handing the link over to it"
  use_running_display
  status=0
  wine "$exe" "$@" >>"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "handing the link over failed (exit code $status); see $log"
  say "Handed over: the running VantroChat takes it from here."
  exit 0
fi

xvfb_pid=""
program_pid=""
watch_pid=""
demo_pid=""
shot_pid=""
# Chromium is a Linux program that Wine started for the program's
# chrome.exe: its processes are told by the profile folder in the prefix.
# shellcheck disable=SC2317  # run by the traps
chromium_processes() {
  # The list is taken before grep starts, so grep (whose own command line
  # holds the text) is not in it.
  local files=(/proc/[0-9]*/cmdline)
  grep -laF -- "--user-data-dir=$WINEPREFIX/" "${files[@]}" 2>/dev/null | sed 's|^/proc/\([0-9]*\)/.*|\1|' || true
}
# Asks them to end; wait_chromium waits up to 2 s, then kills what is left.
# shellcheck disable=SC2317
end_chromium() {
  local pids
  pids=$(chromium_processes)
  # shellcheck disable=SC2086  # one pid per word
  if [ -n "$pids" ]; then kill $pids 2>/dev/null || true; fi
}
# shellcheck disable=SC2317
wait_chromium() {
  local pids
  for _ in $(seq 20); do
    pids=$(chromium_processes)
    [ -n "$pids" ] || return 0
    sleep 0.1
  done
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
}
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  rm -f "$pid_file" "$display_file" "$demo_pid_file" "$run_dir/demo-port"
  if [ -n "$shot_pid" ]; then kill "$shot_pid" 2>/dev/null || true; fi
  local wine_left=""
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then wine_left=1; fi
  end_chromium
  # Wine goes before its display: a server left without its display breaks
  # the next start.
  if [ -n "$wine_left" ] || [ -n "$xvfb_pid" ]; then
    wineserver -k >/dev/null 2>&1 || true
    timeout 5 wineserver -w >/dev/null 2>&1 || true
  fi
  wait_chromium
  local pid
  for pid in "$watch_pid" "$program_pid" "$demo_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
}
# shellcheck disable=SC2317
stop() {
  trap - INT TERM
  say "Stopped: VantroChat and its Wine session end."
  exit "$1"
}
trap cleanup EXIT
trap 'stop 130' INT
trap 'stop 143' TERM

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
install_tool() {
  mkdir -p "$(dirname "$2")"
  cmp -s "$1" "$2" || cp "$1" "$2"
}
# Where the program looks for Chrome, and the curl.exe of Windows' system
# folder, which its host check runs (Wine has none).
install_tool "$tools/chrome.exe" "$WINEPREFIX/drive_c/Program Files/Google/Chrome/Application/chrome.exe"
install_tool "$tools/curl.exe" "$WINEPREFIX/drive_c/windows/system32/curl.exe"

# The demo's host runs for --demo, and for a start without a link once the
# demo's room was remembered, so that the program finds it again.
if [ -z "$demo" ] && [ $# -eq 0 ] && [ -f "$demo_room_file" ]; then
  demo_port=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$demo_room_file")
  [ -n "$demo_port" ] || fail "$demo_room_file does not name the demo's address; remove it"
  say "The remembered room is the demo's (rm $demo_room_file to forget that): its host runs again."
  demo=0
fi
if [ -n "$demo" ]; then
  rm -f "$run_dir/demo-port"
  python3 "$source_dir/scripts/demo_host.py" --port "$demo_port" --ready "$run_dir/demo-port" \
    --remembered "$demo_room_file" &
  demo_pid=$!
  echo "$demo_pid" >"$demo_pid_file"
  for _ in $(seq 50); do
    [ ! -s "$run_dir/demo-port" ] || break
    kill -0 "$demo_pid" 2>/dev/null || fail "the demo's host did not start (its message is above)"
    sleep 0.1
  done
  echo "$demo_port" >"$run_dir/demo-port"
  if [ "$demo" = 1 ]; then
    set -- "http://127.0.0.1:$demo_port/#join=$demo_code"
    say "Demo: a stand-in web app on this machine (scripts/demo_host.py); the lines \"demo web app: …\" are what its page receives."
    say "It uses only 127.0.0.1, so Chromium's local network access prompt does not apply."
  fi
fi

echo $$ >"$pid_file"
if [ -n "$xvfb_pid" ]; then
  (
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep 10 &
    sleeper=$!
    wait "$sleeper"
    python3 "$source_dir/tools/xwd_to_png.py" "$screen_dir/Xvfb_screen0" "$run_dir/screen.png" >>"$log" 2>&1 &&
      say "Screen picture written: $run_dir/screen.png"
  ) &
  shot_pid=$!
fi
if [ "$demo" = 1 ]; then
  say "Starting VantroChat with the demo's invite link $1: it opens the web app in a Chromium app window"
  say "Its hot keys, from another terminal: scripts/run.sh --hold ctrl+shift+f8 (Clutch), --press ctrl+shift+f7 (Echo), --press ctrl+shift+f5 (Toggle mute)."
elif [ $# -gt 0 ]; then
  say "Starting VantroChat with the link given: a valid invite opens the web app in a Chromium app window"
elif compgen -G "$WINEPREFIX/drive_c/users/*/AppData/Local/VantroChat/remembered/last-room.dat" >/dev/null; then
  say "Starting VantroChat: it reopens the remembered room after its splash (or shows its Join page after a sign-out)"
else
  say "Starting VantroChat: it shows its Join page"
fi
say "Ctrl+C stops it. Wine's own messages go to $log."
wine "$exe" "$@" >>"$log" 2>&1 &
program_pid=$!
# Tells what the program shows of its own: a message box, its Join page.
wine "$tools/window-watch.exe" 2>>"$log" &
watch_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=""
say "VantroChat ended (exit code $status)."
exit "$status"
