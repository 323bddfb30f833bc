#!/usr/bin/env bash
# The host in a real window under its own Xvfb and openbox.
#   run_window_test.sh no-display HOST
#   run_window_test.sh shell HOST CLOSER            start, size, size limits, close
#   run_window_test.sh bridge HOST CLOSER OUT_DIR   the same plus the test page's round trips
# Every wait is bounded; a failure prints what was seen and ends with status 1.
set -u
mode=$1
host=$2
closer=${3:-}
out=${4:-}

work=$(mktemp -d /tmp/mirvane-window-test-XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/host.err" ]; then echo "--- host stderr:" >&2; tail -n 20 "$work/host.err" >&2; fi
  exit 1
}
# poll SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds or time runs out.
poll() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}

if [ "$mode" = no-display ]; then
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$host" >"$work/out" 2>"$work/host.err"
  rc=$?
  [ "$rc" -eq 101 ] || fail "status $rc without a display, expected 101"
  [ -s "$work/host.err" ] || fail "no report on stderr"
  echo "no display: status 101, stderr: $(head -n 1 "$work/host.err")"
  exit 0
fi

# A private server on a free display number, and a window manager for size limits and closing.
# The server keeps its screen in $work/Xvfb_screen0, which `still` reads.
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp -fbdir "$work" 5>"$work/display" 2>/dev/null &
pids+=($!)
poll 60 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"
unset WAYLAND_DISPLAY
# No session bus here: keep GTK's settings in memory and leave the accessibility bus alone.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
# A text cursor that never blinks, so that a dialog at rest shows one still picture.
mkdir -p "$work/config/gtk-3.0"
printf '[Settings]\ngtk-cursor-blink = false\n' >"$work/config/gtk-3.0/settings.ini"
export XDG_CONFIG_HOME="$work/config"
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
poll 120 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "no window manager"

if [ -n "$out" ]; then rm -rf "$out" && mkdir -p "$out"; fi
"$host" >/dev/null 2>"$work/host.err" &
host_pid=$!
pids+=($host_pid)

# focus WINDOW: activates the window and waits until it holds the keyboard.
has_focus() {
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
  xdotool windowactivate "$1" >/dev/null 2>&1
  return 1
}
focus() { poll 20 has_focus "$1"; }
# still: waits until the screen has shown the same picture for half a second, so that what the
# windows were drawing (a dialog's widgets, typed text and the completions offered for it) is
# on screen.
still() {
  local deadline=$((SECONDS + 20)) last="" now quiet=0
  while [ "$SECONDS" -lt "$deadline" ]; do
    now=$(md5sum <"$work/Xvfb_screen0")
    if [ "$now" = "$last" ]; then
      quiet=$((quiet + 1))
      [ "$quiet" -ge 5 ] && return 0
    else
      quiet=0
      last=$now
    fi
    sleep 0.1
  done
  return 1
}

find_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
size_of() { xwininfo -id "$1" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}'; }
size_is() { [ "$(size_of "$1")" = "$2" ]; }

poll 60 sh -c "xdotool search --onlyvisible --name '^Mirvane\$' >/dev/null 2>&1" ||
  fail "no visible window titled Mirvane"
wid=$(find_window Mirvane)
poll 10 size_is "$wid" 1200x800 || fail "client area $(size_of "$wid"), expected 1200x800"
xprop -id "$wid" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "no 32-pixel window icon"
echo "window $wid titled Mirvane with its 32-pixel icon, client area 1200x800"

xdotool windowsize "$wid" 500 300
poll 10 size_is "$wid" 900x640 || fail "shrunk to $(size_of "$wid"), expected the 900x640 floor"
xdotool windowsize "$wid" 1500 960
poll 10 size_is "$wid" 1500x960 || fail "grown to $(size_of "$wid"), expected 1500x960"
echo "resizing stops at 900x640 and has no upper limit"

if [ "$mode" = bridge ]; then
  poll 90 test -s "$out/checks.json" || fail "the test page wrote no checks.json"
  checks=$(cat "$out/checks.json")
  [ "$checks" = '{"failures":[]}' ] || fail "page checks: $checks"
  printf 'h\303\251llo \342\234\223\r\nlast' | cmp -s - "$out/text.txt" || fail "text.txt differs"
  printf '\211PNG\r\n\032\n' | cmp -s - "$out/eight.png" || fail "eight.png differs"
  [ ! -e "$out/bad.png" ] || fail "a refused call created bad.png"
  head -c 3145728 /dev/zero | cmp -s - "$out/zeros.png" || fail "zeros.png (sent in pieces) differs"
  for name in wide-1 wide-2; do
    prefix=$([ "$name" = wide-2 ] && printf a)
    python3 -c 'import sys; sys.stdout.buffer.write((sys.argv[1] + "\U0001F600" * 600000).encode())' \
      "$prefix" | cmp -s - "$out/$name.txt" || fail "$name.txt (a pair across a piece boundary) differs"
  done
  echo "bridge round trips wrote the expected files"

  # A touchpad pinch (fed in by the test host) reaches the page as control-key wheel events at
  # the pointer whose zoom factors multiply to the pinch's scale; the page itself stays at 1.
  poll 30 test -s "$out/pinch.json" || fail "the page did not report the pinch"
  expected='{"wheels":3,"factor":1.5,"ctrlKey":true,"at":["300,300"],"scale":1}'
  [ "$(cat "$out/pinch.json")" = "$expected" ] ||
    fail "pinch gave $(cat "$out/pinch.json"), expected $expected"
  echo "a touchpad pinch zooms through the page's wheel handling, the page stays at scale 1"

  # Save dialog: type a name without extension, then cancel a second one.
  poll 30 sh -c "xdotool search --onlyvisible --name '^Save File\$' >/dev/null 2>&1" ||
    fail "no save dialog"
  dialog=$(find_window "Save File")
  poll 30 test -s "$out/during-dialog.txt" || fail "a call made while the dialog was open waited"
  focus "$dialog" || fail "dialog did not take the keyboard"
  still || fail "the screen kept changing"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$out/sheet"
  still || fail "the screen kept changing"
  xdotool key Return
  poll 30 test -s "$out/dialog1.json" || fail "the first dialog did not settle"
  expected="{\"ok\":true,\"value\":\"$out/sheet.png\"}"
  [ "$(cat "$out/dialog1.json")" = "$expected" ] ||
    fail "dialog 1 settled $(cat "$out/dialog1.json"), expected $expected"
  poll 30 sh -c "xdotool search --onlyvisible --name '^Save File\$' >/dev/null 2>&1" ||
    fail "no second save dialog"
  dialog=$(find_window "Save File")
  focus "$dialog" || fail "dialog did not take the keyboard"
  still || fail "the screen kept changing"
  xdotool key Escape
  poll 30 test -s "$out/dialog2.json" || fail "the cancelled dialog did not settle"
  [ "$(cat "$out/dialog2.json")" = '{"ok":true,"value":null}' ] ||
    fail "dialog 2 settled $(cat "$out/dialog2.json"), expected null"
  echo "save dialog: a typed name gets .png; cancel gives null"

  # "taken" typed where taken.png exists: the host asks before the page gets taken.png. Cancel
  # goes back to the chooser; the second time the file is replaced (the dialog writes nothing).
  printf 'taken' >"$out/taken.png"
  for answer in Escape Return; do
    poll 30 sh -c "xdotool search --onlyvisible --name '^Save File\$' >/dev/null 2>&1" ||
      fail "no save dialog before the replace question ($answer)"
    dialog=$(find_window "Save File")
    focus "$dialog" || fail "dialog did not take the keyboard"
    still || fail "the screen kept changing"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$out/taken"
    still || fail "the screen kept changing"
    xdotool key Return
    poll 30 sh -c "xdotool search --onlyvisible --name '^Replace File\$' >/dev/null 2>&1" ||
      fail "no question before replacing taken.png"
    question=$(find_window "Replace File")
    focus "$question" || fail "question did not take the keyboard"
    still || fail "the screen kept changing"
    xdotool key "$answer"
    if [ "$answer" = Escape ]; then
      [ ! -s "$out/dialog3.json" ] || fail "cancelling the question settled the dialog"
    fi
  done
  poll 30 test -s "$out/dialog3.json" || fail "the replace question did not settle the dialog"
  expected="{\"ok\":true,\"value\":\"$out/taken.png\"}"
  [ "$(cat "$out/dialog3.json")" = "$expected" ] ||
    fail "dialog 3 settled $(cat "$out/dialog3.json"), expected $expected"
  [ "$(cat "$out/taken.png")" = taken ] || fail "the dialog changed taken.png"
  echo "save dialog: the name with .png added is asked about before it is replaced"

  # The page's file input opens the toolkit's open dialog, which the host shows itself.
  printf 'picked content' >"$work/pick-me.txt"
  xdotool mousemove --window "$wid" 300 300 click 1
  poll 30 sh -c "xdotool search --onlyvisible --name '^(Open File|File Upload|Select File|Open)\$' >/dev/null 2>&1" || {
    xdotool search --onlyvisible --name '.' getwindowname %@ >&2 2>/dev/null
    fail "no open dialog after clicking the file input"
  }
  dialog=$(xdotool search --onlyvisible --name '^(Open File|File Upload|Select File|Open)$' | head -n 1)
  focus "$dialog" || fail "dialog did not take the keyboard"
  still || fail "the screen kept changing"
  xdotool key --clearmodifiers ctrl+l
  xdotool type --delay 20 "$work/pick-me.txt"
  still || fail "the screen kept changing"
  xdotool key Return
  poll 30 test -s "$out/picked.json" || fail "the file input reported no file"
  [ "$(cat "$out/picked.json")" = '{"name":"pick-me.txt","text":"picked content"}' ] ||
    fail "file input gave $(cat "$out/picked.json")"
  echo "the page's file input opened the open dialog and read the chosen file"

  focus "$wid" || fail "the main window did not take the keyboard back"
  xdotool mousemove --window "$wid" 300 300
  xdotool key --clearmodifiers ctrl+plus ctrl+plus ctrl+equal
  xdotool keydown ctrl click 4 click 4 keyup ctrl
  xdotool key z
  poll 30 test -s "$out/zoom.json" || fail "the page did not report its width after zooming"
  zoom=$(cat "$out/zoom.json")
  [ "$zoom" = '{"widthBefore":1500,"widthAfter":1500}' ] || fail "zoom keys changed the page: $zoom"
  echo "the web view's zoom keys and Ctrl+wheel leave the page as it was"

  poll 30 test -s "$out/still-here.json" || fail "the page did not survive an attempt to leave"
  [ "$(cat "$out/still-here.json")" = '{"href":"mirvane://app/index.html"}' ] ||
    fail "after trying to leave: $(cat "$out/still-here.json")"
  echo "navigation away and new windows were refused"
fi

"$closer" "$wid" || fail "could not send WM_DELETE_WINDOW"
# bash reaps its children as they end, so a finished host no longer answers kill -0.
poll 20 sh -c "! kill -0 $host_pid 2>/dev/null" || fail "the host did not end after the close"
wait "$host_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "status $rc after closing, expected 0"
echo "closing the window ended the host with status 0"
