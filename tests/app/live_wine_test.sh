#!/usr/bin/env bash
# zive-live.exe under Wine on WASAPI: with no audio server it says so and
# exits; with a PulseAudio server of this test's own (two null sinks: one
# whose monitor is the program's input, one it plays into) it lists them,
# refuses a device that is not there, stays silent while muted, and plays
# a file through the pedal (the distortion's squarer wave is measured on the
# sink's monitor), refuses exclusive mode, which Wine's driver does not
# allow, and opens its window, which closes as windows do.
# Usage: live_wine_test.sh PATH/zive-live.exe
set -uo pipefail
# The window's case needs an X display: a virtual one when there is none.
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"; fi
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zive-live-wine.XXXXXX")
pulse_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export WINEDEBUG=-all
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
failures=0
passed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAILED: $name"; failures=$((failures + 1)); fi
}
# The program's own lines, without what Wine's audio drivers print.
own_lines() { grep '^zive-live: ' "$1"; }

# 1. No audio server: one line, exit 1.
PULSE_SERVER="unix:$work/nothing-here" wine "$exe" --headless >"$work/none.out" 2>"$work/none.err"
status=$?
check "no device: exit 1 (got $status)" test "$status" -eq 1
check "no device: one line" test "$(own_lines "$work/none.err" | wc -l)" -eq 1
check "no device: says so" grep -q "no audio output device is active" "$work/none.err"

# 2. A server with two null sinks; the input is the first one's monitor.
pulseaudio --daemonize=no --exit-idle-time=-1 -n --load="module-null-sink sink_name=zsrc" \
  --load="module-null-sink sink_name=zsink" --load="module-native-protocol-unix" >"$work/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl set-default-sink zsink && pactl set-default-source zsrc.monitor
pulse_up() { pactl info >/dev/null 2>&1; }
check "pulseaudio started" pulse_up

wine "$exe" --list-devices >"$work/list.out" 2>"$work/list.err"
check "--list-devices exits 0" test $? -eq 0
check "--list-devices shows the null sinks" grep -q "Null Output" "$work/list.out"
check "--list-devices shows their monitors" grep -q "Monitor of Null Output" "$work/list.out"

wine "$exe" --headless --output-device "no such device" >"$work/bad.out" 2>"$work/bad.err"
status=$?
check "unknown device: exit 1 (got $status)" test "$status" -eq 1
check "unknown device: one line naming it" grep -q 'no output device matches "no such device"' "$work/bad.err"
check "unknown device: nothing else" test "$(own_lines "$work/bad.err" | wc -l)" -eq 1

sox -n -r 44100 -c 1 -b 16 "$work/in.wav" synth 1.5 sine 220 vol 0.5 2>/dev/null
# Plays the file into the program's input and records its output: $1 = name, rest = options.
play_through() {
  local name=$1; shift
  wine "$exe" --headless "$@" >"$work/$name.out" 2>"$work/$name.err" &
  app_pid=$!
  for _ in $(seq 400); do grep -q "playing on WASAPI" "$work/$name.err" 2>/dev/null && break; sleep 0.05; done
  parec -d zsink.monitor --format=float32le --rate=44100 --channels=1 --file-format=wav "$work/$name.wav" &
  local rec=$!
  sleep 0.3
  paplay -d zsrc "$work/in.wav"
  sleep 0.3
  kill -INT "$rec"; wait "$rec" 2>/dev/null
  kill -INT "$app_pid"
  for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=""
}
stat_of() { sox "$1" -n stat 2>&1 | awk -v key="$2" -F: '$1 ~ key { gsub(/ /, "", $2); print $2 }'; }
# The same of the part with sound: the silence before and after is cut.
sound_stat_of() {
  sox "$1" "$work/trimmed.wav" silence 1 0.05 2% reverse silence 1 0.05 2% reverse 2>/dev/null
  stat_of "$work/trimmed.wav" "$2"
}

play_through muted --preset "Classic Rat"
check "muted: the program started" grep -q "input muted" "$work/muted.err"
check "muted: silence on the monitor" awk -v r="$(stat_of "$work/muted.wav" "RMS +amplitude")" 'BEGIN { exit !(r < 0.001) }'

touch "$work/before-live"
play_through live --unmute --preset "Classic Rat"
# Ctrl+C (Wine's SIGINT) saves on the way out, into %APPDATA%\vorlix.
saved=$(find "${WINEPREFIX:-$HOME/.wine}/drive_c/users" -name zive_live.json -newer "$work/before-live" 2>/dev/null | head -1)
check "live: Ctrl+C saved the settings" test -n "$saved"
check "live: with the preset played" grep -q 'Classic Rat' "${saved:-/nonexistent}"
check "live: the program started" grep -q "input live" "$work/live.err"
rms_out=$(sound_stat_of "$work/live.wav" "RMS +amplitude")
# Of the samples that are not silence, the share near the peak: 0.42 for a
# sine, most of them once the pedal's clipping squares it off. Dropouts on
# a busy machine add silence, which this leaves out.
near_peak() {
  sox "$1" -t dat - 2>/dev/null | awk '$1 !~ /^;/ { v = $2 < 0 ? -$2 : $2; x[n++] = v; if (v > p) p = v }
    END { for (i = 0; i < n; i++) if (x[i] > 0.05 * p) { s++; if (x[i] > 0.8 * p) k++ } print (s ? k / s : 0) }'
}
share_in=$(near_peak "$work/in.wav"); share_out=$(near_peak "$work/live.wav")
echo "near the peak: input $share_in, monitor $share_out; monitor rms $rms_out"
check "live: sound on the monitor" awk -v r="$rms_out" 'BEGIN { exit !(r > 0.02) }'
check "live: the input is a sine" awk -v s="$share_in" 'BEGIN { exit !(s > 0.35 && s < 0.5) }'
check "live: the distortion's squarer wave" awk -v s="$share_out" 'BEGIN { exit !(s > 0.55) }'

# Exclusive mode: Wine's PulseAudio driver allows none. One line that says
# so, exit 1, and the settings saved before are left as they were.
cp "${saved:-/nonexistent}" "$work/saved-before-exclusive.json" 2>/dev/null
wine "$exe" --headless --unmute --exclusive >"$work/excl.out" 2>"$work/excl.err"
status=$?
check "exclusive: exit 1 (got $status)" test "$status" -eq 1
check "exclusive: one line" test "$(own_lines "$work/excl.err" | wc -l)" -eq 1
check "exclusive: says it is not allowed" grep -q "does not allow exclusive mode" "$work/excl.err"
check "exclusive: the settings kept" cmp -s "${saved:-/nonexistent}" "$work/saved-before-exclusive.json"

# 3. The window: it appears on the X display, shows the editor, and closing
# it (as a window manager's close button does) quits with the settings
# saved. A small X client of the test's own looks and closes; with
# ZIVE_WINE_PICTURE set it also keeps a picture of the window there.
probe="$work/wine_window_probe"
cc -O1 -o "$probe" "$here/wine_window_probe.c" $(pkg-config --cflags --libs x11 cairo-xlib)
check "window: the X probe built" test -x "$probe"
touch "$work/before-window"
wine "$exe" --unmute >"$work/window.out" 2>"$work/window.err" &
app_pid=$!
found=""
for _ in $(seq 400); do found=$("$probe" find "VORLIX Zive" 2>/dev/null) && break; sleep 0.05; done
read -r window_id window_w window_h <<<"${found:-0 0 0}"
check "window: it appears" test "$window_id" != 0
check "window: editor and strip fit in (${window_w}x${window_h})" test "$window_w" -ge 800 -a "$window_h" -gt 560
# Drawn once it shows more than the background's few colours.
for _ in $(seq 200); do [ "$("$probe" colours "$window_id" 2>/dev/null || echo 0)" -gt 50 ] && break; sleep 0.05; done
check "window: the editor is drawn" test "$("$probe" colours "$window_id" 2>/dev/null || echo 0)" -gt 50
[ -n "${ZIVE_WINE_PICTURE:-}" ] && "$probe" png "$window_id" "$ZIVE_WINE_PICTURE"
"$probe" close "$window_id"
for _ in $(seq 400); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app_pid" 2>/dev/null && kill -9 "$app_pid"
wait "$app_pid"
status=$?
app_pid=""
check "window: closing quits with exit 0 (got $status)" test "$status" -eq 0
saved=$(find "${WINEPREFIX:-$HOME/.wine}/drive_c/users" -name zive_live.json -newer "$work/before-window" 2>/dev/null | head -1)
check "window: closing saved the settings" test -n "$saved"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
