#!/usr/bin/env bash
# A private sound server with virtual devices of given descriptions, for tests, the demo
# and the benchmarks: PulseAudio, or PipeWire with its session manager (WirePlumber) and
# its PulseAudio layer (pipewire-pulse). Nothing of it touches a user's session: it
# lives in DIR, with its own runtime, state, config and home directories (and, for
# PipeWire, its own session bus) and a client config that never autospawns.
#
#   sound_rig.sh start DIR [options]   start it; prints the environment for clients as
#                                      `export NAME='value'` lines and writes DIR/env
#                                      (NAME=value lines)
#   sound_rig.sh stop DIR              stop every process it started, by PID
#   sound_rig.sh kill-server DIR [SIG] kill only the server's processes (default
#                                      SIGKILL), as a crash
#   sound_rig.sh signal-server DIR SIG send SIG to the server's processes and wait for
#                                      nothing (STOP, then CONT: a stalled server)
#   sound_rig.sh unload DIR NAME       unload the module that made sink or source NAME
#   sound_rig.sh kill-session DIR      PipeWire only: kill the session manager
#                                      (WirePlumber) with SIGKILL, and with it every link
#                                      it made
#
# Server:
#   --server pulseaudio|pipewire|alsa   (default $MIC_RIG_SERVER, else pulseaudio).
#                    Clients reach either server through PULSE_SERVER; on PipeWire a
#                    native client reaches the daemon through PIPEWIRE_RUNTIME_DIR and
#                    PIPEWIRE_REMOTE. Both rigs set those, so on PulseAudio a native
#                    client finds no PipeWire rather than a user's. alsa is the
#                    PulseAudio rig with each device also an ALSA PCM of the same name
#                    and description, through ALSA's PulseAudio plugin, in the rig's
#                    HOME/.asoundrc: a program whose own route to the server is closed
#                    (PULSE_SERVER at a socket that does not exist) reaches the devices
#                    through ALSA.
#   --standin-mic LIB  alsa only: the microphone is the stand-in ALSA PCM of the
#                    module LIB (libasound_module_pcm_rigmic.so, alsa_mic_standin.cpp)
#                    rather than a PulseAudio one, in --format, --rate, --channels and
#                    --channel-map alone, on a clock of its own, failing as hardware
#                    does: DIR/mic.present removed is the device unplugged, DIR/mic.suspend
#                    made suspends it until removed, and a holder of a flock on
#                    DIR/mic.lock keeps every other opener out (-EBUSY)
#
# Devices (the defaults give a microphone and speakers), made through the server's
# PulseAudio interface on both servers (on PipeWire they are nodes with the
# description as node.description, media.class Audio/Sink and Audio/Source):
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
#   --format F       its sample format: s16le (default), s24le, s32le or float32le.
#                    PipeWire carries every node's samples as 32-bit float, so there
#                    the microphone is float32le whatever the feed's format; 24 bits of
#                    the signal reach a client unchanged
#   --mic-states-format  the microphone's node states its sample format (F) in its
#                    audio.format property, as PipeWire's configuration does for a
#                    device of a fixed format; the PulseAudio layer still lists it as
#                    float32le. PulseAudio takes the property as one more and ignores it
#   --channel-map MAP  its channel map, as the server writes one (e.g. front-left,
#                    front-right,rear-left,rear-right,front-center,lfe). Without it:
#                    PulseAudio's default map up to six channels, named positions up
#                    to 18, "aux" ones beyond (silent on PipeWire), on both servers.
#                    rig_signal's channel c is the map's c-th position
#   --signal PATH    the signal generator (default: $RIG_SIGNAL, or rig_signal on PATH)
#   --stock-config   PulseAudio only: the server runs the system's stock script
#                    (/etc/pulse/default.pa, included from a default.pa in the rig's own
#                    HOME) before the rig's socket and devices, as a desktop's
#                    server does, rather than the rig's bare script (-n)
#   --speakers-peer MS|none  what else plays into the speakers (and each extra sink):
#                    silence at MS ms of latency (default 10), or nothing
#   --quantum N      PipeWire only: the graph runs at no fewer than N frames a cycle
#                    whatever its clients ask, so a client that asks for less never
#                    changes the quantum, to which the microphone's remap (a loopback)
#                    answers by resampling and dropping audio for a while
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

# The map of a microphone of N channels when none is given, on both servers: up to six,
# PulseAudio's own default; beyond that the other named positions, and only past all
# 18 of them PulseAudio's "aux" ones, which PipeWire's PulseAudio layer plays as
# silence. It is given explicitly to the feed, its sink and the remaps, since that
# layer picks other defaults for a stream and a sink and then links them position by
# position, mixing some.
default_channel_map() { # channels
  local -a map
  case $1 in
    1) map=(mono) ;;
    2) map=(front-left front-right) ;;
    3) map=(front-left front-right front-center) ;;
    4) map=(front-left front-center front-right rear-center) ;;
    5) map=(front-left front-right front-center rear-left rear-right) ;;
    *) map=(front-left front-left-of-center front-center front-right front-right-of-center rear-center
      side-left side-right lfe rear-left rear-right top-center top-front-left top-front-right
      top-front-center top-rear-left top-rear-right top-rear-center) ;;
  esac
  local i
  for ((i = ${#map[@]}; i < $1; i++)); do map+=("aux$((i - 18))"); done
  (IFS=,; echo "${map[*]:0:$1}")
}

# When a process started, in clock ticks since boot; empty once it is gone.
start_time() { sed -n 's/^.*) //p' "/proc/$1/stat" 2>/dev/null | awk '{print $20}'; }

# PIDs of one role that still belong to the processes the rig started, in the order
# they were started. A PID is soon another process's once its own has gone, on a busy
# machine with PIDs up to 32768 within a minute or two: one that started at another
# time is not the rig's to signal.
pids_of() {
  local role pid started
  while read -r role pid started; do
    [ "$role" = "$2" ] && [ -n "$started" ] && [ "$(start_time "$pid")" = "$started" ] && echo "$pid"
  done <"$1/pids"
  return 0
}

# Keeps the PID of a process started in the background under a role (server, bus or a
# client's), with its start time. Such a command of a non-interactive shell reads
# /dev/null unless it redirects its own standard input, so each one here does.
keep_pid() { echo "$1 $2 $(start_time "$2")" >>"$3/pids"; }

fail_start() { # dir message [log...]
  local dir=$1 message=$2 log
  shift 2
  for log in "$@"; do [ -f "$log" ] && { echo "--- $log" >&2; tail -20 "$log" >&2; }; done
  cmd_stop "$dir"
  die "$message"
}

wait_for_server() { # dir log...
  local dir=$1 tries=200 pid
  until pactl info >/dev/null 2>&1; do
    tries=$((tries - 1))
    for pid in $(pids_of "$dir" server); do
      [ -n "$(proc_state "$pid")" ] && [ "$(proc_state "$pid")" != Z ] || tries=0
    done
    [ $tries -gt 0 ] || fail_start "$dir" "the server did not start" "${@:2}"
    sleep 0.05
  done
}

start_pulseaudio() { # dir stock
  local dir=$1 stock=$2
  local -a script=(-n -F "$dir/rig.pa")
  echo "load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=$dir/native" >"$dir/rig.pa"
  # The stock script, as a user's own default.pa takes it in: the server reads that from
  # HOME/.config/pulse (whatever XDG_CONFIG_HOME says), and HOME is the rig's.
  if [ "$stock" -eq 1 ]; then
    mkdir -p "$HOME/.config/pulse"
    { echo ".include /etc/pulse/default.pa"; cat "$dir/rig.pa"; } >"$HOME/.config/pulse/default.pa"
    script=()
  fi
  pulseaudio "${script[@]}" --daemonize=no --system=false --exit-idle-time=-1 --realtime=no \
    --high-priority=no --use-pid-file=no --log-target=stderr </dev/null >"$dir/server.log" 2>&1 &
  keep_pid server $! "$dir"
  wait_for_server "$dir" "$dir/server.log"
}

start_pipewire() { # dir
  local dir=$1
  mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" "$XDG_CONFIG_HOME/wireplumber/main.lua.d" \
    "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d" "$XDG_STATE_HOME" "$XDG_DATA_HOME"
  # The graph may run at the microphone's rate: by default it runs at 48 kHz only and
  # resamples every other rate.
  cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/60-rig.conf" <<'EOF'
context.properties = {
    default.clock.allowed-rates = [ 8000 11025 16000 22050 32000 44100 48000 88200 96000 176400 192000 352800 384000 ]
}
EOF
  # The PulseAudio layer on the rig's own socket, without the stand-in sink it would
  # otherwise add while no sink exists ("auto_null"), which devices would list.
  cat >"$XDG_CONFIG_HOME/pipewire/pipewire-pulse.conf" <<EOF
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse args = { server.address = [ "unix:$dir/native" ] } }
]
EOF
  # No hardware to look for: without these the session manager probes for ALSA cards,
  # cameras and a system bus that are not there.
  cat >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/60-rig.lua" <<'EOF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
EOF
  echo "bluez_monitor.enabled = false" >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/60-rig.lua"

  # WirePlumber quits without a session bus.
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" </dev/null >"$dir/bus.log" 2>&1 &
  keep_pid bus $! "$dir"
  local tries=100
  until [ -S "$dir/bus" ]; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || fail_start "$dir" "the session bus did not start" "$dir/bus.log"
    sleep 0.02
  done
  pipewire </dev/null >"$dir/server.log" 2>&1 &
  keep_pid server $! "$dir"
  tries=100
  until [ -S "$PIPEWIRE_RUNTIME_DIR/$PIPEWIRE_REMOTE" ]; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || fail_start "$dir" "pipewire did not start" "$dir/server.log"
    sleep 0.02
  done
  wireplumber </dev/null >"$dir/session.log" 2>&1 &
  keep_pid server $! "$dir"
  pipewire-pulse </dev/null >"$dir/pulse.log" 2>&1 &
  keep_pid server $! "$dir"
  wait_for_server "$dir" "$dir/server.log" "$dir/session.log" "$dir/pulse.log"
}

load_module() { # dir module args...
  local dir=$1
  shift
  pactl load-module "$@" >/dev/null 2>>"$dir/clients.log" || fail_start "$dir" "the server refused $*" "$dir/clients.log"
}

# The PipeWire nodes all of whose input ports are linked: a stream played into a sink
# shows as that sink's linked playback ports, a remap as its own linked input stream.
# The session manager links a stream's ports one by one, and a channel whose port is
# not linked yet is silent meanwhile.
linked_nodes() {
  pw-link -l -i 2>/dev/null | awk '
    /^[^ ]/ { split($0, p, ":"); node = p[1]; ports[node]++; port = $0 }
    /^ *\|<-/ && !(port in seen) { seen[port] = 1; linked[node]++ }
    END { for (node in ports) if (linked[node] == ports[node]) print node }' | sort -u
}

# The microphone as the stand-in PCM, offering the rig's format alone.
alsa_standin_mic() { # dir lib description format rate channels channel_map
  local -A alsa_format=([s16le]=S16_LE [s24le]=S24_3LE [s32le]=S32_LE [float32le]=FLOAT_LE)
  local -A alsa_position=([mono]=MONO [front-left]=FL [front-right]=FR [front-center]=FC [lfe]=LFE
    [rear-left]=RL [rear-right]=RR [rear-center]=RC [side-left]=SL [side-right]=SR
    [front-left-of-center]=FLC [front-right-of-center]=FRC)
  local position chmap=""
  for position in ${7//,/ }; do
    [ -n "${alsa_position[$position]:-}" ] || die "no ALSA position for $position"
    chmap+="${chmap:+,}${alsa_position[$position]}"
  done
  : >"$1/mic.present"
  cat <<EOF
pcm_type.rigmic { lib "$2" }
pcm.mic {
    type rigmic
    format ${alsa_format[$4]}
    rate $5
    channels $6
    chmap "$chmap"
    present "$1/mic.present"
    suspend "$1/mic.suspend"
    lock "$1/mic.lock"
    hint { show on description "$(quote_desc "$3")" }
}
EOF
}

# One device as an ALSA PCM of ALSA's PulseAudio plugin, which names the rig's socket
# itself, listed with the device's description.
alsa_pcm() { # dir name description
  cat <<EOF
pcm.$2 {
    type pulse
    server "unix:$1/native"
    device $2
    hint { show on description "$(quote_desc "$3")" }
}
EOF
}

cmd_start() {
  local dir=$1
  shift
  local server=${MIC_RIG_SERVER:-pulseaudio}
  local mic="Front Mic (IDT High Definition Audio CODEC)"
  local speakers="Speakers/HP (IDT High Definition Audio CODEC)"
  local with_mic=1 with_speakers=1 rate=48000 channels=2 format=s16le channel_map="" mic_master=micfeed.monitor quantum=""
  local mic_properties="" states_format=0 stock=0 peer=10 standin_mic=""
  local signal=${RIG_SIGNAL:-$(command -v rig_signal || true)}
  local -a sources=() sinks=()
  while [ $# -gt 0 ]; do
    case $1 in
      --server) server=$2; shift ;;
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
      --mic-states-format) states_format=1 ;;
      --channel-map) channel_map=$2; shift ;;
      --signal) signal=$2; shift ;;
      --quantum) quantum=$2; shift ;;
      --stock-config) stock=1 ;;
      --speakers-peer) peer=$2; shift ;;
      --standin-mic) standin_mic=$2; shift ;;
      *) die "unknown option $1" ;;
    esac
    shift
  done
  case $server in pulseaudio | pipewire | alsa) ;; *) die "unknown server $server (pulseaudio, pipewire, alsa)" ;; esac
  [ $stock -eq 0 ] || [ "$server" = pulseaudio ] || die "--stock-config is PulseAudio's"
  [ -z "$standin_mic" ] || [ "$server" = alsa ] || die "--standin-mic is ALSA's"
  [ -z "$standin_mic" ] || [ -f "$standin_mic" ] || die "no stand-in PCM module at $standin_mic"
  case $peer in none | [1-9] | [1-9][0-9] | [1-9][0-9][0-9]) ;; *) die "--speakers-peer takes milliseconds or none" ;; esac
  case $format in s16le | s24le | s32le | float32le) ;; *) die "unknown sample format $format" ;; esac
  if [ -n "$channel_map" ] && [ "$(tr ',' '\n' <<<"$channel_map" | wc -l)" -ne "$channels" ]; then
    die "the channel map $channel_map is not $channels channels"
  fi
  [ -n "$channel_map" ] || channel_map=$(default_channel_map "$channels")
  if [ $states_format -eq 1 ]; then
    local -A pipewire_name=([s16le]=S16LE [s24le]=S24LE [s32le]=S32LE [float32le]=F32LE)
    mic_properties=" audio.format=${pipewire_name[$format]}"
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
  mkdir -p "$dir/runtime" "$dir/state" "$dir/home" "$dir/config" "$dir/data"
  chmod 700 "$dir/runtime"
  : >"$dir/pids"
  printf 'autospawn = no\n' >"$dir/client.conf"
  {
    echo "XDG_RUNTIME_DIR=$dir/runtime"
    echo "PULSE_RUNTIME_PATH=$dir/runtime/pulse"
    echo "PULSE_STATE_PATH=$dir/state"
    echo "HOME=$dir/home"
    echo "PULSE_CLIENTCONFIG=$dir/client.conf"
    echo "PULSE_SERVER=unix:$dir/native"
    echo "PIPEWIRE_RUNTIME_DIR=$dir/runtime"
    echo "PIPEWIRE_REMOTE=pipewire-0"
    echo "XDG_CONFIG_HOME=$dir/config"
    echo "XDG_STATE_HOME=$dir/state"
    echo "XDG_DATA_HOME=$dir/data"
    [ "$server" != pipewire ] || echo "DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus"
  } >"$dir/env"
  load_env "$dir"
  if [ "$server" = alsa ]; then start_pulseaudio "$dir" "$stock"; else "start_$server" "$dir" "$stock"; fi
  if [ -n "$quantum" ] && [ "$server" = pipewire ]; then
    pw-metadata -n settings 0 clock.min-quantum "$quantum" >/dev/null 2>>"$dir/clients.log" ||
      fail_start "$dir" "the server refused the quantum $quantum" "$dir/clients.log"
  fi

  local i master_channels=$channels master_map=$channel_map
  [ $mic_master = micfeed.monitor ] || { master_channels=2; master_map=$(default_channel_map 2); }
  if [ $feed -eq 1 ]; then
    load_module "$dir" module-null-sink sink_name=micfeed rate="$rate" channels="$channels" format="$format" \
      channel_map="$channel_map" "sink_properties='device.description=\"Rig signal feed\"'"
  fi
  if [ $with_speakers -eq 1 ]; then
    load_module "$dir" module-null-sink sink_name=spk rate=48000 channels=2 format=s16le \
      "sink_properties='device.description=\"$(quote_desc "$speakers")\"'"
  fi
  for i in "${!sinks[@]}"; do
    load_module "$dir" module-null-sink sink_name="sink$((i + 1))" rate=48000 channels=2 format=s16le \
      "sink_properties='device.description=\"$(quote_desc "${sinks[$i]}")\"'"
  done
  if [ "$server" = alsa ]; then
    {
      [ $with_speakers -eq 0 ] || alsa_pcm "$dir" spk "$speakers"
      for i in "${!sinks[@]}"; do alsa_pcm "$dir" "sink$((i + 1))" "${sinks[$i]}"; done
      if [ -n "$standin_mic" ]; then
        alsa_standin_mic "$dir" "$standin_mic" "$mic" "$format" "$rate" "$channels" "$channel_map"
      elif [ $with_mic -eq 1 ]; then
        alsa_pcm "$dir" mic "$mic"
      fi
      for i in "${!sources[@]}"; do alsa_pcm "$dir" "src$((i + 1))" "${sources[$i]}"; done
    } >"$dir/home/.asoundrc"
  fi
  # The remaps name their channels: PipeWire's would be stereo otherwise.
  if [ $with_mic -eq 1 ]; then
    load_module "$dir" module-remap-source source_name=mic master=$mic_master channels="$master_channels" \
      channel_map="$master_map" "source_properties='device.description=\"$(quote_desc "$mic")\"$mic_properties'"
  fi
  for i in "${!sources[@]}"; do
    load_module "$dir" module-remap-source source_name="src$((i + 1))" master=micfeed.monitor channels="$channels" \
      channel_map="$channel_map" "source_properties='device.description=\"$(quote_desc "${sources[$i]}")\"'"
  done

  # A null sink with no low-latency client renders in 2-second blocks: keep one
  # playing into each sink, the signal into the feed and silence into the others
  # (unless nothing else is to play into them: a playback of a test's own then sets
  # their pace).
  local -a null_sinks=() fed=() linked=()
  if [ $feed -eq 1 ]; then
    mkfifo "$dir/signal.fifo"
    "$signal" --rate "$rate" --channels "$channels" --format "$format" <"/dev/null" >"$dir/signal.fifo" 2>>"$dir/clients.log" &
    keep_pid signal $! "$dir"
    pacat --playback -d micfeed --raw --format="$format" --rate="$rate" --channels="$channels" \
      --channel-map="$channel_map" --latency-msec=40 --client-name=rig-signal <"$dir/signal.fifo" >>"$dir/clients.log" 2>&1 &
    keep_pid feed $! "$dir"
    null_sinks+=(micfeed)
    fed+=(micfeed)
  fi
  local sink
  [ $with_speakers -eq 1 ] && null_sinks+=(spk)
  for i in "${!sinks[@]}"; do null_sinks+=("sink$((i + 1))"); done
  for sink in "${null_sinks[@]}"; do
    [ "$sink" = micfeed ] || [ "$peer" = none ] && continue
    pacat --playback -d "$sink" --raw --format=s16le --rate=48000 --channels=2 \
      --latency-msec="$peer" --client-name=rig-silence </dev/zero >>"$dir/clients.log" 2>&1 &
    keep_pid silence $! "$dir"
    fed+=("$sink")
  done
  local tries=100
  while [ "$(pactl list short sink-inputs | wc -l)" -lt ${#fed[@]} ]; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || fail_start "$dir" "the rig's clients did not connect" "$dir/clients.log"
    sleep 0.05
  done
  # On PipeWire the session manager links streams to their targets a moment later:
  # a recording started before that would hear nothing.
  if [ "$server" = pipewire ]; then
    linked=("${fed[@]}")
    [ $with_mic -eq 1 ] && linked+=(input.mic)
    for i in "${!sources[@]}"; do linked+=("input.src$((i + 1))"); done
    tries=200
    until [ -z "$(comm -23 <(printf '%s\n' "${linked[@]}" | sort -u) <(linked_nodes))" ]; do
      tries=$((tries - 1))
      [ $tries -gt 0 ] || fail_start "$dir" "the rig's streams were not linked: $(comm -23 \
        <(printf '%s\n' "${linked[@]}" | sort -u) <(linked_nodes) | tr '\n' ' ')" "$dir/session.log" "$dir/clients.log"
      sleep 0.05
    done
  fi
  # Otherwise the first seconds of capture lag behind on PulseAudio. PipeWire's nodes
  # start at the graph's pace, and there a suspended feed sink stays silent in the
  # remap behind it after it resumes.
  if [ "$server" != pipewire ]; then
    for sink in "${null_sinks[@]}"; do
      pactl suspend-sink "$sink" 1
      pactl suspend-sink "$sink" 0
    done
  fi

  local name
  while IFS= read -r name; do printf "export %s='%s'\n" "${name%%=*}" "${name#*=}"; done <"$dir/env"
}

cmd_stop() {
  local dir=$1 role pid started
  local -a servers=() buses=()
  [ -f "$dir/pids" ] || return 0
  while read -r role pid started; do
    # Gone already, and its PID perhaps another process's by now.
    [ -n "$started" ] && [ "$(start_time "$pid")" = "$started" ] || continue
    case $role in
      server) servers=("$pid" "${servers[@]}") ;;
      bus) buses+=("$pid") ;;
      *) stop_pid "$pid" ;;
    esac
  done <"$dir/pids"
  # The server's processes in the reverse of their start, the session bus last.
  for pid in "${servers[@]}" "${buses[@]}"; do stop_pid "$pid"; done
  rm -f "$dir/pids" "$dir/signal.fifo"
}

cmd_kill_server() {
  local dir=$1 sig=${2:-KILL} pid
  [ -f "$dir/pids" ] || die "no rig in $dir"
  # All at once, as a crash takes them.
  for pid in $(pids_of "$dir" server); do kill "-$sig" "$pid" 2>/dev/null || true; done
  for pid in $(pids_of "$dir" server); do stop_pid "$pid" "$sig"; done
}

cmd_signal_server() {
  local dir=$1 sig=$2 pid
  [ -f "$dir/pids" ] || die "no rig in $dir"
  for pid in $(pids_of "$dir" server); do kill "-$sig" "$pid" 2>/dev/null || true; done
}

cmd_kill_session() {
  local dir=$1 pid
  [ -f "$dir/pids" ] || die "no rig in $dir"
  for pid in $(pids_of "$dir" server); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = wireplumber ] || continue
    stop_pid "$pid" KILL
    return 0
  done
  die "no session manager runs in $dir"
}

cmd_unload() {
  local dir=$1 name=$2 module
  load_env "$dir"
  module=$(pactl list short modules | awk -v n="$name" '$0 ~ ("(sink|source)_name=" n "( |$)") {print $1; exit}')
  [ -n "$module" ] || die "no module made $name"
  pactl unload-module "$module"
  # PipeWire's PulseAudio layer answers before the daemon has removed the node, so a
  # client that looks at once may still find it: wait until the daemon lists it no more.
  [ -S "$PIPEWIRE_RUNTIME_DIR/$PIPEWIRE_REMOTE" ] || return 0
  local tries=100
  while pw-cli ls Node 2>/dev/null | grep -qF "node.name = \"$name\""; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || die "the server still lists $name"
    sleep 0.05
  done
}

[ $# -ge 2 ] || die "usage: sound_rig.sh start|stop|kill-server|signal-server|kill-session|unload DIR ..."
command=$1
shift
case $command in
  start) cmd_start "$@" ;;
  stop) cmd_stop "$1" ;;
  kill-server) cmd_kill_server "$@" ;;
  signal-server) cmd_signal_server "$@" ;;
  kill-session) cmd_kill_session "$1" ;;
  unload) cmd_unload "$@" ;;
  *) die "unknown command $command" ;;
esac
