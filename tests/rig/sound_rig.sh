#!/usr/bin/env bash
# A private PulseAudio server with virtual devices of given descriptions, for tests and
# the demo. Nothing of it touches a user's session: it lives in DIR, with its own
# runtime, state and home directories and a client config that never autospawns.
#
#   sound_rig.sh start DIR [options]   start it; prints the environment for clients as
#                                      `export NAME='value'` lines and writes DIR/env
#                                      (NAME=value lines)
#   sound_rig.sh stop DIR              stop every process it started, by PID
#   sound_rig.sh kill-server DIR [SIG] kill only the server (default SIGKILL), as a crash
#   sound_rig.sh unload DIR NAME       unload the module that made sink or source NAME
#
# Devices (the defaults give a microphone and speakers):
#   --mic DESC       the microphone's description (default "Front Mic (IDT High
#                    Definition Audio CODEC)"); it plays the known signal of rig_signal
#   --no-mic         no microphone (and no signal feed)
#   --mic-hears-speakers  the microphone records the speakers (a remap of spk.monitor)
#                    instead of the signal: a feedback loop, for measuring round trips
#   --speakers DESC  the speakers' description (default "Speakers/HP (IDT High
#                    Definition Audio CODEC)"): null sink "spk", read back at spk.monitor
#   --no-speakers    no speakers
#   --source DESC    one more microphone with the same signal (sources src1, src2, ...)
#   --sink DESC      one more null sink (sinks sink1, sink2, ...)
#   --rate R, --channels N   the microphone's rate and channels (default 48000, 2)
#   --format F       its sample format: s16le (default), s24le, s32le or float32le
#   --channel-map MAP  its channel map, as the server writes one (e.g. front-left,
#                    front-right,rear-left,rear-right,front-center,lfe); the server's
#                    default for the channel count when not given. rig_signal's
#                    channel c is the map's c-th position
#   --signal PATH    the signal generator (default: $RIG_SIGNAL, or rig_signal on PATH)
#
# Server order: the feed sink "micfeed" (when there is a microphone), "spk", the extra
# sinks; then the sinks' monitors and "mic", the extra sources, in that order.
set -euo pipefail

die() { echo "sound_rig: $*" >&2; exit 1; }

# The state of a process from /proc: empty once it is gone. An exited child lingers as
# a zombie (Z) until reaped, so kill -0 would still see it.
proc_state() { sed -n 's/^[0-9]* (.*) \([A-Za-z]\) .*/\1/p' "/proc/$1/stat" 2>/dev/null || true; }

wait_gone() { # pid tenths-of-a-second
  local pid=$1 tries=$2 state
  while [ "$tries" -gt 0 ]; do
    state=$(proc_state "$pid")
    [ -z "$state" ] || [ "$state" = Z ] || [ "$state" = X ] && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

stop_pid() { # pid [signal]
  local pid=$1 sig=${2:-TERM}
  [ -n "$pid" ] || return 0
  kill "-$sig" "$pid" 2>/dev/null || return 0
  wait_gone "$pid" 30 || { kill -KILL "$pid" 2>/dev/null || true; wait_gone "$pid" 20 || true; }
}

load_env() { # dir
  [ -f "$1/env" ] || die "no rig in $1"
  local line
  while IFS= read -r line; do export "${line?}"; done <"$1/env"
}

quote_desc() { # a description inside a module argument
  case $1 in *"'"* | *'"'*) die "descriptions with quotes are not supported: $1" ;; esac
  printf '%s' "$1"
}

cmd_start() {
  local dir=$1
  shift
  local mic="Front Mic (IDT High Definition Audio CODEC)"
  local speakers="Speakers/HP (IDT High Definition Audio CODEC)"
  local with_mic=1 with_speakers=1 rate=48000 channels=2 format=s16le channel_map="" mic_master=micfeed.monitor
  local signal=${RIG_SIGNAL:-$(command -v rig_signal || true)}
  local -a sources=() sinks=()
  while [ $# -gt 0 ]; do
    case $1 in
      --mic) mic=$2; shift ;;
      --no-mic) with_mic=0 ;;
      --mic-hears-speakers) mic_master=spk.monitor ;;
      --speakers) speakers=$2; shift ;;
      --no-speakers) with_speakers=0 ;;
      --source) sources+=("$2"); shift ;;
      --sink) sinks+=("$2"); shift ;;
      --rate) rate=$2; shift ;;
      --channels) channels=$2; shift ;;
      --format) format=$2; shift ;;
      --channel-map) channel_map=$2; shift ;;
      --signal) signal=$2; shift ;;
      *) die "unknown option $1" ;;
    esac
    shift
  done
  case $format in s16le | s24le | s32le | float32le) ;; *) die "unknown sample format $format" ;; esac
  if [ -n "$channel_map" ] && [ "$(tr ',' '\n' <<<"$channel_map" | wc -l)" -ne "$channels" ]; then
    die "the channel map $channel_map is not $channels channels"
  fi
  local feed=0
  { [ $with_mic -eq 1 ] && [ $mic_master = micfeed.monitor ]; } || [ ${#sources[@]} -gt 0 ] && feed=1
  [ $mic_master = micfeed.monitor ] || [ $with_speakers -eq 1 ] || die "--mic-hears-speakers needs the speakers"
  if [ $feed -eq 1 ]; then
    [ -n "$signal" ] && [ -x "$signal" ] || die "no signal generator (--signal PATH or RIG_SIGNAL)"
  fi

  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ ! -f "$dir/pids" ] || die "a rig already runs in $dir"
  mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
  chmod 700 "$dir/runtime"
  printf 'autospawn = no\n' >"$dir/client.conf"
  cat >"$dir/env" <<EOF
XDG_RUNTIME_DIR=$dir/runtime
PULSE_RUNTIME_PATH=$dir/runtime/pulse
PULSE_STATE_PATH=$dir/state
HOME=$dir/home
PULSE_CLIENTCONFIG=$dir/client.conf
PULSE_SERVER=unix:$dir/native
EOF
  load_env "$dir"

  local pa=$dir/rig.pa i
  {
    echo "load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=$dir/native"
    if [ $feed -eq 1 ]; then
      echo "load-module module-null-sink sink_name=micfeed rate=$rate channels=$channels format=$format${channel_map:+ channel_map=$channel_map} sink_properties='device.description=\"Rig signal feed\"'"
    fi
    if [ $with_speakers -eq 1 ]; then
      echo "load-module module-null-sink sink_name=spk rate=48000 channels=2 format=s16le sink_properties='device.description=\"$(quote_desc "$speakers")\"'"
    fi
    for i in "${!sinks[@]}"; do
      echo "load-module module-null-sink sink_name=sink$((i + 1)) rate=48000 channels=2 format=s16le sink_properties='device.description=\"$(quote_desc "${sinks[$i]}")\"'"
    done
    if [ $with_mic -eq 1 ]; then
      echo "load-module module-remap-source source_name=mic master=$mic_master source_properties='device.description=\"$(quote_desc "$mic")\"'"
    fi
    for i in "${!sources[@]}"; do
      echo "load-module module-remap-source source_name=src$((i + 1)) master=micfeed.monitor source_properties='device.description=\"$(quote_desc "${sources[$i]}")\"'"
    done
  } >"$pa"

  pulseaudio -n -F "$pa" --daemonize=no --system=false --exit-idle-time=-1 --realtime=no \
    --high-priority=no --use-pid-file=no --log-target=stderr </dev/null >"$dir/server.log" 2>&1 &
  echo "server $!" >"$dir/pids"
  local tries=100
  until pactl info >/dev/null 2>&1; do
    tries=$((tries - 1))
    if [ $tries -eq 0 ] || [ -z "$(proc_state "$(awk '$1 == "server" {print $2}' "$dir/pids")")" ]; then
      cat "$dir/server.log" >&2
      cmd_stop "$dir"
      die "the server did not start"
    fi
    sleep 0.05
  done

  # A null sink with no low-latency client renders in 2-second blocks: keep one
  # playing into each sink, the signal into the feed and silence into the others.
  local -a null_sinks=()
  local clients=0
  if [ $feed -eq 1 ]; then
    mkfifo "$dir/signal.fifo"
    "$signal" --rate "$rate" --channels "$channels" --format "$format" >"$dir/signal.fifo" 2>>"$dir/clients.log" &
    echo "signal $!" >>"$dir/pids"
    pacat --playback -d micfeed --raw --format="$format" --rate="$rate" --channels="$channels" \
      ${channel_map:+--channel-map="$channel_map"} \
      --latency-msec=40 --client-name=rig-signal <"$dir/signal.fifo" >>"$dir/clients.log" 2>&1 &
    echo "feed $!" >>"$dir/pids"
    null_sinks+=(micfeed)
    clients=$((clients + 1))
  fi
  local sink
  [ $with_speakers -eq 1 ] && null_sinks+=(spk)
  for i in "${!sinks[@]}"; do null_sinks+=("sink$((i + 1))"); done
  for sink in "${null_sinks[@]}"; do
    [ "$sink" = micfeed ] && continue
    pacat --playback -d "$sink" --raw --format=s16le --rate=48000 --channels=2 \
      --latency-msec=10 --client-name=rig-silence </dev/zero >>"$dir/clients.log" 2>&1 &
    echo "silence $!" >>"$dir/pids"
    clients=$((clients + 1))
  done
  tries=100
  while [ "$(pactl list short sink-inputs | wc -l)" -lt $clients ]; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || { cat "$dir/clients.log" >&2; cmd_stop "$dir"; die "the rig's clients did not connect"; }
    sleep 0.05
  done
  # Otherwise the first seconds of capture lag behind.
  for sink in "${null_sinks[@]}"; do
    pactl suspend-sink "$sink" 1
    pactl suspend-sink "$sink" 0
  done

  local name
  while IFS= read -r name; do printf "export %s='%s'\n" "${name%%=*}" "${name#*=}"; done <"$dir/env"
}

cmd_stop() {
  local dir=$1 role pid server=""
  [ -f "$dir/pids" ] || return 0
  while read -r role pid; do
    if [ "$role" = server ]; then server=$pid; else stop_pid "$pid"; fi
  done <"$dir/pids"
  stop_pid "$server"
  rm -f "$dir/pids" "$dir/signal.fifo"
}

cmd_kill_server() {
  local dir=$1 sig=${2:-KILL}
  [ -f "$dir/pids" ] || die "no rig in $dir"
  stop_pid "$(awk '$1 == "server" {print $2}' "$dir/pids")" "$sig"
}

cmd_unload() {
  local dir=$1 name=$2 module
  load_env "$dir"
  module=$(pactl list short modules | awk -v n="$name" '$0 ~ ("(sink|source)_name=" n "( |$)") {print $1; exit}')
  [ -n "$module" ] || die "no module made $name"
  pactl unload-module "$module"
}

[ $# -ge 2 ] || die "usage: sound_rig.sh start|stop|kill-server|unload DIR ..."
command=$1
shift
case $command in
  start) cmd_start "$@" ;;
  stop) cmd_stop "$1" ;;
  kill-server) cmd_kill_server "$@" ;;
  unload) cmd_unload "$@" ;;
  *) die "unknown command $command" ;;
esac
