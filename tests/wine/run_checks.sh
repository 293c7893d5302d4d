#!/usr/bin/env bash
# The Windows build on Wine, an independent implementation of the platform: in a fresh
# Wine prefix of its own, registers wavdest.dll with regsvr32, runs the Windows tests
# (wavdest_tests.exe), runs micrecorder.exe and micmonitor.exe on a private sound rig
# and holds their lines, message boxes and exit statuses to what Wine lets them do,
# then unregisters the DLL and checks that it is gone. Everything lives in a temporary
# folder that is removed at the end.
#
#   run_checks.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
#
# The Linux build gives the rig its signal generator. Exits non-zero if any check fails.
set -uo pipefail

[ $# -eq 2 ] || { echo "usage: run_checks.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR" >&2; exit 2; }
WIN_BUILD=$(cd "$1" && pwd) || exit 2
LINUX_BUILD=$(cd "$2" && pwd) || exit 2
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Debian's wine64 package puts its loader here; `wine64` on PATH elsewhere.
WINE=${MIC_WINE:-/usr/lib/wine/wine64}
[ -x "$WINE" ] || WINE=$(command -v wine64 || true)
[ -n "$WINE" ] && [ -x "$WINE" ] || { echo "wine64 is not installed" >&2; exit 1; }
WINESERVER=$(dirname "$WINE")/wineserver
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || true)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/mic-wine.XXXXXX")
RIG=$WORK/rig
FAILED=0

cleanup() {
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

# C:\mic holds what a user installs; the programs run in C:\mic\run\sub.
MIC=$WINEPREFIX/drive_c/mic
mkdir -p "$MIC/run/sub"
cp "$WIN_BUILD/wavdest/wavdest.dll" "$WIN_BUILD/tests/windows/wavdest_tests.exe" \
  "$WIN_BUILD/recorder/micrecorder.exe" "$WIN_BUILD/monitor/micmonitor.exe" "$MIC/" || exit 1

in_mic() { (cd "$MIC" && "$@"); }

step "regsvr32 wavdest.dll"
if in_mic "$WINE" regsvr32 /s wavdest.dll; then pass "registered"; else fail "regsvr32 wavdest.dll: status $?"; fi

step "Windows tests"
in_mic "$WINE" wavdest_tests.exe
status=$?
if [ $status -eq 0 ]; then pass "wavdest_tests.exe"; else fail "wavdest_tests.exe: status $status"; fi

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

step "micrecorder.exe on the rig"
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

step "micmonitor.exe on the rig"
run_program micmonitor.exe
check_program micmonitor.exe $NOT_FOUND_STATUS "$MIC/run/sub/test.wav" -- \
  "$MIC_NAME found" \
  "Device initiation successful..." \
  "Addition of $MIC_NAME successful..." \
  -- \
  "$BOX|The filter \\\"Infinite Pin Tee Filter\\\" was not found."

step "regsvr32 /u wavdest.dll"
if in_mic "$WINE" regsvr32 /u /s wavdest.dll; then pass "unregistered"; else fail "regsvr32 /u wavdest.dll: status $?"; fi
in_mic "$WINE" wavdest_tests.exe --unregistered
status=$?
if [ $status -eq 0 ]; then pass "wavdest_tests.exe --unregistered"; else fail "wavdest_tests.exe --unregistered: status $status"; fi

exit $FAILED
