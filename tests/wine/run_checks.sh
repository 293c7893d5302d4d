#!/usr/bin/env bash
# The Windows build on Wine, an independent implementation of the platform, in a fresh
# Wine prefix of its own on a private sound rig:
#   1. registers wavdest.dll with regsvr32 and runs the Windows tests (wavdest_tests.exe),
#      then holds a file of each format they record to the Linux compatibility table's
#      readers (sox, sndfile-info, ffprobe, Python's wave...);
#   2. without stand-ins, holds micrecorder.exe and micmonitor.exe to the lines, boxes and
#      statuses with which Wine's own filters end them (its capture filter has no pins,
#      it has no tee);
#   3. registers the test-only stand-ins for those two (tests/standins): micrecorder.exe
#      whose ..\test.wav cannot be opened must end at once, a second micrecorder.exe
#      into the file of a first is refused and the first goes on; then both programs run
#      end to end in a real console (tmux, `wine cmd /c`): every line, a key
#      that ends them with status 0, test.wav checked sample by sample against the rig's
#      signal, and for micmonitor the rig's speakers carrying that signal; then a
#      micrecorder.exe killed mid-recording must leave a valid file lacking at most a
#      second;
#   4. unregisters the DLL and checks that it is gone;
#   5. given the installer, installs it silently, finds the filter by name, records with
#      the installed micrecorder.exe as in 3, uninstalls it silently and checks that the
#      filter and every file are gone, and no empty vendor key; then the uninstaller's
#      edges: an install below new folders, an uninstall while micrecorder.exe records
#      (refused, the install whole) and one after wavdest.dll was deleted by hand (the
#      filter unlisted all the same).
# Everything lives in a temporary folder that is removed at the end.
#
#   run_checks.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR [INSTALLER.exe]
#
# The Linux build gives the rig its signal generator, wav_check and the readers' check.
# Exits non-zero if any check fails.
set -uo pipefail

[ $# -ge 2 ] && [ $# -le 3 ] || {
  echo "usage: run_checks.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR [INSTALLER.exe]" >&2
  exit 2
}
WIN_BUILD=$(cd "$1" && pwd) || exit 2
LINUX_BUILD=$(cd "$2" && pwd) || exit 2
INSTALLER=${3:-}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WAV_CHECK=$LINUX_BUILD/tests/rig/wav_check
[ -x "$WAV_CHECK" ] || { echo "no $WAV_CHECK: build $LINUX_BUILD with its tests first" >&2; exit 2; }

# Debian's wine64 package puts its loader here; `wine64` on PATH elsewhere.
WINE=${MIC_WINE:-/usr/lib/wine/wine64}
[ -x "$WINE" ] || WINE=$(command -v wine64 || true)
[ -n "$WINE" ] && [ -x "$WINE" ] || { echo "wine64 is not installed" >&2; exit 1; }
WINESERVER=$(dirname "$WINE")/wineserver
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || true)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/mic-wine.XXXXXX")
RIG=$WORK/rig
TMUX_SOCKET=$WORK/tmux.sock
FAILED=0

cleanup() {
  tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null
  [ -n "$WINESERVER" ] && WINEPREFIX=$WORK/prefix "$WINESERVER" -k 2>/dev/null
  bash "$ROOT/tests/rig/sound_rig.sh" stop "$RIG" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

step() { printf '\n-- %s\n' "$*"; }
pass() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*"
  FAILED=1
}

# The rig first, so that every Wine process of the stage, the wineserver's too, sees
# the same sound server.
step "sound rig"
rig_env=$(bash "$ROOT/tests/rig/sound_rig.sh" start "$RIG" --signal "$LINUX_BUILD/tests/rig/rig_signal") || {
  echo "FAILED: the sound rig did not start"
  exit 1
}
eval "$rig_env"
# Wine's renderer entry "Speakers/HP (IDT High Definitio" plays into the server's
# default sink, which on the rig is the signal's feed: the speakers become the default
# instead, and the feed, which the server moves along with it, goes back where it was.
pactl set-default-sink spk
pactl list sink-inputs | awk '/^Sink Input #/ {id = substr($3, 2)} /application.name = "rig-signal"/ {print id}' |
  while read -r feed; do pactl move-sink-input "$feed" micfeed; done
export HOME=$WORK/home WINEPREFIX=$WORK/prefix WINEDEBUG=-all
mkdir -p "$HOME"

step "Wine prefix"
if ! "$WINE" wineboot --init >"$WORK/wineboot.log" 2>&1; then
  cat "$WORK/wineboot.log"
  echo "FAILED: wineboot"
  exit 1
fi
"$WINESERVER" -w
# The message boxes: a relay trace of MessageBoxW alone shows each box's text, caption
# and style; without a display Wine cannot draw them, and the call returns at once.
"$WINE" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d user32.MessageBoxW /f >/dev/null 2>&1

# C:\mic holds what a user installs; the programs run in C:\mic\run\sub. The stand-ins
# stay apart, in C:\standins.
DRIVE_C=$WINEPREFIX/drive_c
MIC=$DRIVE_C/mic
mkdir -p "$MIC/run/sub" "$DRIVE_C/standins"
cp "$WIN_BUILD/wavdest/wavdest.dll" "$WIN_BUILD/tests/windows/wavdest_tests.exe" \
  "$WIN_BUILD/recorder/micrecorder.exe" "$WIN_BUILD/monitor/micmonitor.exe" "$MIC/" || exit 1
cp "$WIN_BUILD/tests/standins/standin_filters.dll" "$DRIVE_C/standins/" || exit 1

in_mic() { (cd "$MIC" && "$@"); }

step "regsvr32 wavdest.dll"
if in_mic "$WINE" regsvr32 /s wavdest.dll; then pass "registered"; else fail "regsvr32 wavdest.dll: status $?"; fi

step "Windows tests"
in_mic "$WINE" wavdest_tests.exe
status=$?
if [ $status -eq 0 ]; then pass "wavdest_tests.exe"; else fail "wavdest_tests.exe: status $status"; fi

step "the DLL's file of every format it records, read by the readers of the Linux compatibility table"
mkdir -p "$DRIVE_C/formats"
if in_mic "$WINE" wavdest_tests.exe --write-formats 'C:\formats'; then
  if "$LINUX_BUILD/tests/compatibility/read_with_every_reader" "$DRIVE_C"/formats/*.wav >"$WORK/readers.txt"; then
    pass "every reader reads all $(ls "$DRIVE_C"/formats/*.wav | wc -l) files right"
  else
    fail "a reader gets a file wrong:"
    grep -E 'FAILS|does not parse|not installed' "$WORK/readers.txt"
  fi
else
  fail "wavdest_tests.exe --write-formats: status $?"
fi

# --- where Wine's own filters end the programs -------------------------------------

# run_program EXE: its console output (CR LF as the console writes it), its boxes as
# "caption|style|text" lines, its exit status.
run_program() {
  local exe=$1
  (cd "$MIC/run/sub" && WINEDEBUG=-all,+relay "$WINE" "$MIC/$exe" </dev/null >"$WORK/$exe.out" 2>"$WORK/$exe.trace")
  echo $? >"$WORK/$exe.status"
  sed -n 's/^[0-9a-f]*:Call user32\.MessageBoxW([0-9a-f]*,[0-9a-f]* L"\(.*\)",[0-9a-f]* L"\(.*\)",\([0-9a-f]*\)) ret=[0-9a-f]*$/\2|\3|\1/p' \
    "$WORK/$exe.trace" >"$WORK/$exe.boxes"
}

# check_program EXE STATUS FILE_LEFT_OUT -- LINE... -- BOX...
check_program() {
  local exe=$1 status=$2 file=$3 line
  shift 4
  : >"$WORK/$exe.expected-out"
  while [ "$1" != -- ]; do
    printf '%s\r\n' "$1" >>"$WORK/$exe.expected-out"
    shift
  done
  shift
  printf '%s\n' "$@" >"$WORK/$exe.expected-boxes"
  if cmp -s "$WORK/$exe.out" "$WORK/$exe.expected-out"; then
    pass "$exe: its lines"
  else
    fail "$exe: its lines differ (expected, then what it wrote):"
    diff <(tr -d '\r' <"$WORK/$exe.expected-out") <(tr -d '\r' <"$WORK/$exe.out")
  fi
  if cmp -s "$WORK/$exe.boxes" "$WORK/$exe.expected-boxes"; then
    pass "$exe: its message boxes"
  else
    fail "$exe: its message boxes differ (caption|style|text; expected, then shown):"
    diff "$WORK/$exe.expected-boxes" "$WORK/$exe.boxes"
  fi
  line=$(cat "$WORK/$exe.status")
  if [ "$line" = "$status" ]; then pass "$exe: exit status $line"; else fail "$exe: exit status $line, expected $status"; fi
  if [ -e "$file" ]; then fail "$exe: it left $file"; else pass "$exe: no file made"; fi
}

# Wine's audio capture filter lists no pins, so micrecorder gets as far as the first
# connection and the pin rule ends it there; Wine has no tee, so micmonitor ends at its
# lookup. VFW_E_NOT_FOUND is 0x80040216; a Linux parent sees its low byte, 22.
NOT_FOUND_STATUS=22
MIC_NAME="Front Mic (IDT High Definition "
# MB_OK | MB_ICONERROR
BOX="Error!|00000010"

step "micrecorder.exe with Wine's own capture filter"
run_program micrecorder.exe
check_program micrecorder.exe $NOT_FOUND_STATUS "$MIC/run/test.wav" -- \
  "$MIC_NAME found" \
  "Device initiation successful..." \
  "Addition of $MIC_NAME successful..." \
  "AudioRecorder WAV Dest found" \
  "Device initiation successful..." \
  "Addition of AudioRecorder WAV Dest successful..." \
  "Input Pin Enumeration successful..." \
  "Output Pin Enumeration successful..." \
  "In Output pin found" \
  -- \
  "$BOX|Error: 0x80040216" \
  "$BOX|The pin \\\"Capture\\\" of \\\"$MIC_NAME\\\" was not found."

step "micmonitor.exe without a tee"
run_program micmonitor.exe
check_program micmonitor.exe $NOT_FOUND_STATUS "$MIC/run/sub/test.wav" -- \
  "$MIC_NAME found" \
  "Device initiation successful..." \
  "Addition of $MIC_NAME successful..." \
  -- \
  "$BOX|The filter \\\"Infinite Pin Tee Filter\\\" was not found."

# --- end to end, with stand-ins for what Wine lacks ---------------------------------

step "regsvr32 standin_filters.dll (test-only stand-ins: a capture filter on Wine's waveIn, a tee)"
if (cd "$DRIVE_C/standins" && "$WINE" regsvr32 /s standin_filters.dll); then
  pass "registered"
else
  fail "regsvr32 standin_filters.dll: status $?"
fi

# The lines of a run in which every device and filter is present, from the one place
# that holds them, the end-to-end tests' header (its C++ literals, unescaped).
expected_lines() { # kRecorderLines | kMonitorLines
  sed -n "/^inline const std::string $1 =/,/;\$/ s/^ *\"\\(.*\\)\\\\n\";\\{0,1\\}\$/\\1/p" \
    "$ROOT/tests/programs/e2e/expected_lines.h" | sed 's/\\\\/\\/g'
}

# wait_for PREDICATE_COMMAND SECONDS: polls until it holds.
wait_for() {
  local tries=$(($2 * 10))
  until eval "$1"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || return 1
    sleep 0.1
  done
}

pane() { tmux -S "$TMUX_SOCKET" capture-pane -p -J -S - -t "$1" | sed '/^Pane is dead/d' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
pane_dead() { [ "$(tmux -S "$TMUX_SOCKET" display-message -p -t "$1" '#{pane_dead}' 2>/dev/null)" = 1 ]; }

# console_run NAME DIR EXE_PATH SECONDS: starts `wine cmd /c EXE` in DIR in a tmux pane,
# a real console; once the prompt is there, records SECONDS more and sends a key. Leaves
# the screen in WORK/NAME.screen and the status of `wine cmd /c` in WORK/NAME.status.
# Wine's own words on standard error (its sound and MIDI drivers') go to WORK/NAME.stderr.
console_run() {
  local name=$1 dir=$2 exe=$3 seconds=$4
  cat >"$WORK/$name.sh" <<EOF
cd '$dir' || exit 99
exec '$WINE' cmd /c '$exe' 2>>'$WORK/$name.stderr'
EOF
  tmux -S "$TMUX_SOCKET" -f /dev/null new-session -d -s "$name" -x 200 -y 80 "bash '$WORK/$name.sh'" \; \
    set-option -t "$name" remain-on-exit on
  if ! wait_for "pane $name | grep -q 'Close the window to exit or hit any key' || pane_dead $name" 60; then
    echo "(no prompt within 60 s)"
  fi
  pane_dead "$name" || sleep "$seconds"
  tmux -S "$TMUX_SOCKET" send-keys -t "$name" q
  wait_for "pane_dead $name" 30 || echo "(still running 30 s after the key)"
  pane "$name" >"$WORK/$name.screen"
  tmux -S "$TMUX_SOCKET" display-message -p -t "$name" '#{pane_dead_status}' >"$WORK/$name.status"
  tmux -S "$TMUX_SOCKET" kill-session -t "$name" 2>/dev/null
}

# check_console NAME LINES_NAME: the screen holds exactly the run's lines, then the one
# line the status line leaves at a console once the recording ended: its length, size,
# format, peak and clipped samples, as the WAV writer measured them (the rig's counter
# channel runs to full scale), and the key ended the program with status 0.
check_console() {
  local name=$1 status summary
  expected_lines "$2" >"$WORK/$name.expected"
  if cmp -s <(sed '$d' "$WORK/$name.screen") "$WORK/$name.expected"; then
    pass "$name: all $(wc -l <"$WORK/$name.expected") lines, exactly"
  else
    fail "$name: the console differs (expected, then shown):"
    diff "$WORK/$name.expected" "$WORK/$name.screen"
  fi
  summary=$(tail -n 1 "$WORK/$name.screen" | sed 's/ *$//')
  if grep -Eq '^Recorded 0:0[0-9]\.[0-9], [0-9.]+ kB, 48000 Hz 16-bit stereo, peak -?[0-9]+\.[0-9] dB, [0-9]+ clipped$' <<<"$summary"; then
    pass "$name: the summary: $summary"
  else
    fail "$name: the last line is no summary of the recording: '$summary'"
  fi
  status=$(cat "$WORK/$name.status")
  if [ "$status" = 0 ]; then pass "$name: a key ended it with status 0"; else fail "$name: status '$status' after the key"; fi
}

report_value() { sed -n "s/^$1: //p" "$2"; }

# check_signal WHAT FILE MIN_SECONDS [exact]: the file holds the rig's signal (the sine
# in channel 0, the counter in channel 1) for at least MIN_SECONDS; exact: bit for bit,
# every frame there once and in order.
check_signal() {
  local what=$1 file=$2 min=$3 exact=${4:-} report=$WORK/report.txt bad=0
  if ! "$WAV_CHECK" "$file" >"$report" 2>&1; then
    fail "$what: not a WAV file wav_check reads: $(cat "$report")"
    return
  fi
  awk -v s="$(report_value seconds "$report")" -v m="$min" 'BEGIN {exit !(s >= m)}' || bad=1
  [ "$(report_value rig_channels "$report")" = "0 1" ] || bad=1
  awk -v l="$(report_value left_level_db "$report")" 'BEGIN {exit !(l >= -10 && l <= -8)}' || bad=1
  if [ -n "$exact" ]; then
    [ "$(report_value inexact "$report")" = 0 ] && [ "$(report_value discontinuities "$report")" = 0 ] || bad=1
  fi
  if [ $bad -eq 0 ]; then
    pass "$what: $(grep -E '^(seconds|rig_channels|left_level_db|inexact|discontinuities):' "$report" | tr '\n' ' ')"
  else
    fail "$what: not the rig's signal ${exact:+exactly }for $min s:"
    sed 's/^/  /' "$report"
  fi
}

# check_refusal NAME STATUS LINES BOX_TEXT...: a micrecorder.exe that could not start left
# the first LINES of a whole run's lines, its boxes, its status, and nothing else.
check_refusal() {
  local name=$1 status=$2 lines=$3 box
  shift 3
  expected_lines kRecorderLines | head -n "$lines" | sed 's/$/\r/' >"$WORK/$name.expected-out"
  if cmp -s "$WORK/$name.out" "$WORK/$name.expected-out"; then
    pass "$name: its first $lines lines, exactly"
  else
    fail "$name: its lines differ (expected, then what it wrote):"
    diff <(tr -d '\r' <"$WORK/$name.expected-out") <(tr -d '\r' <"$WORK/$name.out")
  fi
  for box in "$@"; do printf '%s\n' "$BOX|$box"; done >"$WORK/$name.expected-boxes"
  if cmp -s "$WORK/$name.boxes" "$WORK/$name.expected-boxes"; then
    pass "$name: its boxes: $*"
  else
    fail "$name: its message boxes differ (caption|style|text; expected, then shown):"
    diff "$WORK/$name.expected-boxes" "$WORK/$name.boxes"
  fi
  line=$(cat "$WORK/$name.status")
  if [ "$line" = "$status" ]; then pass "$name: exit status $line"; else fail "$name: exit status $line, expected $status"; fi
}

# run_recorder NAME DIR SECONDS: micrecorder.exe in DIR with its input redirected, as
# run_program runs it, ended by force after SECONDS; status 124 then.
run_recorder() {
  local name=$1 dir=$2 seconds=$3
  (cd "$dir" && WINEDEBUG=-all,+relay timeout -s KILL "$seconds" "$WINE" 'C:\mic\micrecorder.exe' </dev/null \
    >"$WORK/$name.out" 2>"$WORK/$name.trace")
  echo $? >"$WORK/$name.status"
  sed -n 's/^[0-9a-f]*:Call user32\.MessageBoxW([0-9a-f]*,[0-9a-f]* L"\(.*\)",[0-9a-f]* L"\(.*\)",\([0-9a-f]*\)) ret=[0-9a-f]*$/\2|\3|\1/p' \
    "$WORK/$name.trace" >"$WORK/$name.boxes"
}

step "micrecorder.exe whose ..\\test.wav cannot be opened (a folder stands in its place)"
# Wine's File writer cannot create the file, and the graph's Run fails with
# E_ACCESSDENIED (0x80070005; a Linux parent sees 5), which Wine has no words for: the
# program must end at once with that status, not hang releasing its graph.
mkdir -p "$MIC/run/test.wav"
started=$(date +%s)
run_recorder unopenable "$MIC/run/sub" 60
# All but the last two lines: the start and the prompt.
check_refusal unopenable 5 21 "Error: 0x80070005"
took=$(($(date +%s) - started))
if [ "$took" -le 20 ]; then pass "unopenable: ended after $took s"; else fail "unopenable: ended only after $took s"; fi
rmdir "$MIC/run/test.wav"

step "two micrecorder.exe into one ..\\test.wav"
# The second is refused as it connects its File writer, before that opens (and empties)
# the file: the lines up to that connection, the WAV writer's words and the plan's box,
# ERROR_SHARING_VIOLATION's status as on Linux (32). The first goes on: killed after a
# while, its file is the rig's signal, every frame once and in order.
rm -f "$MIC/run/test.wav"
(cd "$MIC/run/sub" && exec "$WINE" 'C:\mic\micrecorder.exe' </dev/null >"$WORK/first.out" 2>"$WORK/first.stderr") &
first_pid=$!
if wait_for "grep -qs 'You must be recodring' '$WORK/first.out'" 60; then
  started=$(date +%s.%N)
  mkdir -p "$MIC/run/other"
  run_recorder second "$MIC/run/other" 60
  check_refusal second 32 20 \
    'Cannot open '\''C:\\mic\\run\\test.wav'\'' for writing: another program is recording into it' \
    'The pin \"Out\" of \"AudioRecorder WAV Dest\" could not be connected to the pin \"in\" of \"File writer\".'
  sleep 2
  ended=$(date +%s.%N)
  kill -KILL $first_pid
  wait $first_pid 2>/dev/null
  covered=$(awk -v a="$started" -v b="$ended" 'BEGIN {printf "%.1f", b - a - 1}')
  check_signal "the first micrecorder.exe, killed after the second was refused: ..\\test.wav" "$MIC/run/test.wav" "$covered" exact
else
  kill -KILL $first_pid 2>/dev/null
  fail "the first micrecorder.exe did not start recording: $(tr -d '\r' <"$WORK/first.out")"
fi

RECORD_SECONDS=3

step "micrecorder.exe end to end, in tmux through wine cmd /c"
console_run micrecorder "$MIC/run/sub" 'C:\mic\micrecorder.exe' $RECORD_SECONDS
check_console micrecorder kRecorderLines
check_signal "micrecorder.exe: ..\\test.wav" "$MIC/run/test.wav" $((RECORD_SECONDS - 1)) exact

step "micmonitor.exe end to end, in tmux through wine cmd /c"
rm -f "$MIC/run/test.wav"
# The speakers, as the rig's sink plays them, from before the start to after the end.
parecord -d spk.monitor --raw --format=s16le --rate=48000 --channels=2 --latency-msec=10 \
  "$WORK/speakers.raw" </dev/null 2>"$WORK/parecord.log" &
speakers_pid=$!
console_run micmonitor "$MIC/run/sub" 'C:\mic\micmonitor.exe' $RECORD_SECONDS
kill -INT $speakers_pid 2>/dev/null
wait $speakers_pid 2>/dev/null
check_console micmonitor kMonitorLines
check_signal "micmonitor.exe: test.wav" "$MIC/run/sub/test.wav" $((RECORD_SECONDS - 1)) exact
# What the speakers played, without the silence before and after: Wine's renderer plays
# the signal at unity gain, though not every frame once (a figure of it is printed).
if sox -t raw -r 48000 -e signed -b 16 -c 2 "$WORK/speakers.raw" "$WORK/speakers.wav" \
  silence 1 1 0 reverse silence 1 1 0 reverse 2>>"$WORK/parecord.log"; then
  check_signal "micmonitor.exe: the rig's speakers" "$WORK/speakers.wav" $((RECORD_SECONDS - 1))
else
  fail "micmonitor.exe: the speakers' recording: $(cat "$WORK/parecord.log")"
fi

step "micrecorder.exe killed mid-recording"
rm -f "$MIC/run/test.wav"
(cd "$MIC/run/sub" && exec "$WINE" 'C:\mic\micrecorder.exe' </dev/null >"$WORK/killed.out" 2>"$WORK/killed.stderr") &
killed_pid=$!
if wait_for "grep -q 'You must be recodring' '$WORK/killed.out'" 60; then
  started=$(date +%s.%N)
  sleep $RECORD_SECONDS.3
  ended=$(date +%s.%N)
  kill -KILL $killed_pid
  wait $killed_pid 2>/dev/null
  # The header may leave out at most the last second of what was recorded by then.
  covered=$(awk -v a="$started" -v b="$ended" 'BEGIN {printf "%.1f", b - a - 1}')
  check_signal "micrecorder.exe killed after $(awk -v a="$started" -v b="$ended" 'BEGIN {printf "%.1f", b - a}') s: ..\\test.wav" \
    "$MIC/run/test.wav" "$covered" exact
else
  kill -KILL $killed_pid 2>/dev/null
  fail "micrecorder.exe did not start recording: $(tr -d '\r' <"$WORK/killed.out")"
fi

step "regsvr32 /u wavdest.dll"
if in_mic "$WINE" regsvr32 /u /s wavdest.dll; then pass "unregistered"; else fail "regsvr32 /u wavdest.dll: status $?"; fi
in_mic "$WINE" wavdest_tests.exe --unregistered
status=$?
if [ $status -eq 0 ]; then pass "wavdest_tests.exe --unregistered"; else fail "wavdest_tests.exe --unregistered: status $status"; fi

# --- the installer ---------------------------------------------------------------

PROGRAM_FILES=$DRIVE_C/Program\ Files
INSTALLED=$PROGRAM_FILES/micrecorders
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\micrecorders'
CLASS_KEY='HKCR\CLSID\{EABE6732-8338-4BF5-943D-C345A2BF4E6A}\InprocServer32'
START_MENU=$DRIVE_C/ProgramData/Microsoft/Windows/Start\ Menu/Programs

# A registry value as `reg query` prints it; empty when the key or value is not there.
reg_value() { # key value-name ('' for the default)
  local name=${2:-(Default)}
  "$WINE" reg query "$1" 2>/dev/null | tr -d '\r' | awk -v n="$name" '$1 == n {sub(/^ *[^ ]+ +REG_SZ +/, ""); print}'
}

installer_round_trip() {
  local installer=$1 files key
  step "the installer, silently: $(basename "$installer") /S"
  cp "$installer" "$DRIVE_C/installer.exe" || return
  "$WINE" 'C:\installer.exe' /S
  status=$?
  if [ $status -eq 0 ]; then pass "installed"; else fail "the installer ended with status $status"; fi
  files=$(cd "$INSTALLED" 2>/dev/null && ls | sort | tr '\n' ' ')
  if [ "$files" = "LICENSE.txt README.txt Uninstall.exe micmonitor.exe micrecorder.exe wavdest.dll " ]; then
    pass "C:\\Program Files\\micrecorders holds $files"
  else
    fail "C:\\Program Files\\micrecorders holds '$files'"
  fi
  key=$(reg_value "$CLASS_KEY")
  if [ "$key" = 'C:\Program Files\micrecorders\wavdest.dll' ]; then
    pass "the filter's class is served by $key"
  else
    fail "the filter's class is served by '$key'"
  fi
  key=$(reg_value "$UNINSTALL_KEY" UninstallString)
  if [ "$key" = '"C:\Program Files\micrecorders\Uninstall.exe"' ]; then
    pass "Programs and Features lists it, to be removed by $key"
  else
    fail "the Uninstall key's UninstallString is '$key'"
  fi
  in_mic "$WINE" wavdest_tests.exe --only 'lists "AudioRecorder WAV Dest"'
  status=$?
  if [ $status -eq 0 ]; then pass "the filter is found by name"; else fail "the filter is not found by name: status $status"; fi

  step "the installed micrecorder.exe end to end, in tmux through wine cmd /c"
  rm -f "$MIC/run/test.wav"
  console_run installed "$MIC/run/sub" 'C:\Program Files\micrecorders\micrecorder.exe' $RECORD_SECONDS
  check_console installed kRecorderLines
  check_signal "the installed micrecorder.exe: ..\\test.wav" "$MIC/run/test.wav" $((RECORD_SECONDS - 1)) exact

  step "its uninstaller, silently: Uninstall.exe /S"
  # It runs a copy of itself from the temporary folder, so that it can delete itself, and
  # returns at once: the folder's going is its end.
  "$WINE" 'C:\Program Files\micrecorders\Uninstall.exe' /S
  status=$?
  [ $status -eq 0 ] || fail "the uninstaller ended with status $status"
  if wait_for '[ ! -e "$INSTALLED" ]' 60; then
    pass "C:\\Program Files\\micrecorders is gone"
  else
    fail "C:\\Program Files\\micrecorders still holds: $(ls "$INSTALLED" | tr '\n' ' ')"
  fi
  "$WINESERVER" -w
  if compgen -G "$START_MENU/micrecorders*" >/dev/null; then fail "its Start menu folder is still there"; else pass "its Start menu folder is gone"; fi
  [ -z "$(reg_value "$UNINSTALL_KEY" UninstallString)" ] && pass "Programs and Features lists it no more" ||
    fail "the Uninstall key is still there"
  in_mic "$WINE" wavdest_tests.exe --unregistered
  status=$?
  if [ $status -eq 0 ]; then pass "the filter is gone"; else fail "the filter is still there: status $status"; fi
}

# uninstall_silently: the installed uninstaller with /S, as Programs and Features runs it
# (a copy of itself in the temporary folder that returns at once), waited for until the
# installation folder is gone, 60 s at most.
uninstall_silently() {
  "$WINE" 'C:\Program Files\micrecorders\Uninstall.exe' /S
  wait_for '[ ! -e "$INSTALLED" ]' 60
  "$WINESERVER" -w
}

install_silently() { # [/D=FOLDER]
  "$WINE" 'C:\installer.exe' /S "$@"
  status=$?
  [ $status -eq 0 ] || fail "the installer ${1:-} ended with status $status"
}

installer_edges() {
  local key files status recorder_pid
  step "the uninstaller leaves no empty vendor key"
  if "$WINE" reg query 'HKLM\Software\micrecorders' >/dev/null 2>&1; then
    fail "HKLM\\Software\\micrecorders is still there: $("$WINE" reg query 'HKLM\Software\micrecorders' /s 2>&1 | tr -d '\r' | tr '\n' ' ')"
  else
    pass "HKLM\\Software\\micrecorders is gone"
  fi

  step "an install to /D= below a new folder, uninstalled: the folders it made go, one that was there stays"
  mkdir -p "$DRIVE_C/kept"
  install_silently '/D=C:\kept\new\place\micrecorders'
  if [ -e "$DRIVE_C/kept/new/place/micrecorders/micrecorder.exe" ]; then pass "installed to C:\\kept\\new\\place\\micrecorders"; else fail "nothing in C:\\kept\\new\\place\\micrecorders"; fi
  "$WINE" 'C:\kept\new\place\micrecorders\Uninstall.exe' /S
  wait_for '[ ! -e "$DRIVE_C/kept/new/place/micrecorders" ]' 60
  "$WINESERVER" -w
  if [ -e "$DRIVE_C/kept/new" ]; then fail "C:\\kept still holds: $(cd "$DRIVE_C/kept" && find . | tr '\n' ' ')"; else pass "C:\\kept\\new is gone"; fi
  if [ -d "$DRIVE_C/kept" ]; then pass "C:\\kept, there before, stays"; else fail "C:\\kept, there before the install, is gone"; fi

  step "uninstalled while the installed micrecorder.exe records"
  install_silently
  rm -f "$MIC/run/test.wav"
  (cd "$MIC/run/sub" && exec "$WINE" 'C:\Program Files\micrecorders\micrecorder.exe' </dev/null \
    >"$WORK/in-use.out" 2>"$WORK/in-use.stderr") &
  recorder_pid=$!
  if wait_for "grep -qs 'You must be recodring' '$WORK/in-use.out'" 60; then
    # In place (_?=, which must stand unquoted at the end of the command line: a batch
    # file passes it on so), so that its own status is seen: the copy Programs and
    # Features runs returns at once.
    printf '%s\r\n' '"C:\Program Files\micrecorders\Uninstall.exe" /S _?=C:\Program Files\micrecorders' \
      'exit /b %errorlevel%' >"$DRIVE_C/uninstall-in-place.bat"
    "$WINE" cmd /c 'C:\uninstall-in-place.bat' >/dev/null
    status=$?
    if [ $status -eq 2 ]; then pass "the uninstaller refused with status 2"; else fail "the uninstaller ended with status $status, not 2"; fi
    files=$(cd "$INSTALLED" 2>/dev/null && ls | sort | tr '\n' ' ')
    if [ "$files" = "LICENSE.txt README.txt Uninstall.exe micmonitor.exe micrecorder.exe wavdest.dll " ]; then
      pass "the install is whole: $files"
    else
      fail "C:\\Program Files\\micrecorders holds '$files'"
    fi
    [ -n "$(reg_value "$UNINSTALL_KEY" UninstallString)" ] && pass "Programs and Features still lists it" ||
      fail "the Uninstall key is gone"
    in_mic "$WINE" wavdest_tests.exe --only 'lists "AudioRecorder WAV Dest"' >/dev/null
    status=$?
    if [ $status -eq 0 ]; then pass "the filter is still found by name"; else fail "the filter is gone: status $status"; fi
  else
    fail "the installed micrecorder.exe did not start recording: $(tr -d '\r' <"$WORK/in-use.out")"
  fi
  kill -KILL $recorder_pid 2>/dev/null
  wait $recorder_pid 2>/dev/null
  "$WINESERVER" -w
  uninstall_silently
  if [ ! -e "$INSTALLED" ]; then pass "once it ended, the uninstaller removed everything"; else fail "still there after the program ended: $(ls "$INSTALLED" | tr '\n' ' ')"; fi

  step "uninstalled once wavdest.dll was deleted by hand"
  install_silently
  rm -f "$INSTALLED/wavdest.dll"
  uninstall_silently
  if [ ! -e "$INSTALLED" ]; then pass "C:\\Program Files\\micrecorders is gone"; else fail "C:\\Program Files\\micrecorders still holds: $(ls "$INSTALLED" | tr '\n' ' ')"; fi
  key="HKCR\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{EABE6732-8338-4BF5-943D-C345A2BF4E6A}"
  if "$WINE" reg query "$key" >/dev/null 2>&1; then fail "the legacy category still lists the filter: $key"; else pass "the legacy category's entry is gone"; fi
  in_mic "$WINE" wavdest_tests.exe --unregistered
  status=$?
  if [ $status -eq 0 ]; then pass "nothing lists, creates or registers the filter"; else fail "the filter is still there: status $status"; fi
}

if [ -n "$INSTALLER" ]; then
  installer_round_trip "$INSTALLER"
  installer_edges
else
  step "the installer: none given, not tried"
fi

exit $FAILED
