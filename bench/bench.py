"""Measures micrecorder and micmonitor beside the tools a user would pick instead, on a
private PulseAudio and a private PipeWire (tests/rig/sound_rig.sh), and on bare ALSA when
asked (--server alsa: the PulseAudio rig reached only through ALSA's PCMs), and prints a
table.
Each figure is taken side by side with its peers in one run, each candidate on a rig of
its own made alike (the machine is shared and noisy), on both layouts of rig at once
(LAYOUTS), and given as a ratio beside the target it is meant to meet. A benchmark
prints figures: it fails nothing. Run through bench/run, which builds the programs first.

A figure is one function, measure_NAME(args, top, server, results), listed in
MEASUREMENTS: it starts its rigs with Rigs (each name on each of args.layouts), runs its
candidates side by side and adds its rows with row(), one set a layout."""

import argparse
import fcntl
import os
import pty
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
RATE, CHANNELS = 48000, 2
SERVERS = ("pulseaudio", "pipewire")
# Only when asked: its peers (arecord, alsaloop) are ALSA's, and its figures stand apart.
BARE_ALSA = "alsa"

# The layouts every figure is taken on, side by side in one run:
#   own      the rig as the tests use it: the speakers kept running by a client at 10 ms
#            latency, the microphone a remap of a null sink that the signal feeds at 40 ms
#            (for round trips a remap of the speakers' monitor, and nothing else);
#   desktop  as a desktop often is, other clients ask for 10 and 20 ms: the speakers kept
#            running at 10 ms, the microphone's null sink fed at 20 ms; for round trips a
#            null sink of its own fed at 20 ms besides, and another client playing into
#            the speakers themselves at 10 ms (something else playing on the desktop).
#   stock    PulseAudio only: the tests' rig on a server started on the system's stock
#            script (/etc/pulse/default.pa) rather than the rig's bare one.
LAYOUTS = ("own", "desktop", "stock")
DESKTOP_FEED_MS = 20
SHARED_SPEAKERS_MS = 10


def env_number(name, default):
    return type(default)(os.environ.get(name, default))


def proc_state(pid):
    """A process's state letter from /proc; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def end_pid(pid, timeout=3.0):
    """Ends a process of ours that is not our child (a rig's client), by its PID."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + timeout
    while proc_state(pid) not in (None, "Z", "X"):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            deadline = time.monotonic() + timeout
        time.sleep(0.01)


def linked_nodes(env):
    """The PipeWire nodes all of whose input ports are linked."""
    out = subprocess.run(["pw-link", "-l", "-i"], env=env, capture_output=True, text=True).stdout
    ports, linked, port = {}, set(), None
    for line in out.splitlines():
        if not line.startswith(" "):
            port = line.strip()
            ports.setdefault(port.split(":")[0], set()).add(port)
        elif "|<-" in line:
            linked.add(port)
    return {node for node, its in ports.items() if its <= linked}


def start_time(pid):
    """When a process started, in clock ticks since boot, as the rig keeps it: the 22nd
    field of /proc/PID/stat, counted after the command's closing parenthesis."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[19]


class Rig:
    """A private sound server of tests/rig/sound_rig.sh on one of the LAYOUTS, stopped by
    its own PIDs."""

    def __init__(self, args, top, name, server, layout="own", options=()):
        self.script = args.rig
        self.server = server
        self.layout = layout
        self.dir = os.path.join(top, f"{server}-{name}")
        self.added = []  # the clients the layout started, ended with the rig
        stock = ["--stock-config"] if layout == "stock" else []
        subprocess.run(["bash", self.script, "start", self.dir, "--server", server, "--signal", args.signal, *stock,
                        *options], check=True, stdout=subprocess.DEVNULL)
        try:
            self.env = dict(os.environ)
            with open(os.path.join(self.dir, "env")) as env:
                for line in env:
                    key, _, value = line.rstrip("\n").partition("=")
                    self.env[key] = value
            # On bare ALSA the programs' own route to the server is closed, so that they
            # take ALSA's PCMs; the rig's tools still reach the server.
            self.program_env = dict(self.env)
            if server == BARE_ALSA:
                self.program_env["PULSE_SERVER"] = "unix:" + os.path.join(self.dir, "no-server")
            self.run_dir = os.path.join(self.dir, "run")
            os.makedirs(self.run_dir, exist_ok=True)
            if layout == "desktop":
                self.make_desktop()
        except BaseException:
            self.stop()
            raise

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, check=True, capture_output=True, text=True).stdout

    def pids(self):
        """(role, pid) of every process the rig started, in its own bookkeeping."""
        return [(role, pid) for role, pid, _ in self.kept()]

    def kept(self):
        """The rig's bookkeeping as it stands: (role, pid, start time) of each process."""
        with open(os.path.join(self.dir, "pids")) as pids:
            return [tuple((line.split() + [""])[:3]) for line in pids if line.strip()]

    def keep_pids(self, replaced=None, added=()):
        """Brings the rig's bookkeeping up to date, so that its stop ends what the layout
        started: `replaced` maps an old PID to a new one, `added` is (role, pid) pairs.
        The rig signals a PID only while the process has the start time it kept for it
        (a PID is soon another process's), so each new one is kept with its own."""
        replaced = replaced or {}
        lines = [f"{role} {replaced[pid]} {start_time(replaced[pid])}\n" if pid in replaced
                 else f"{role} {pid} {started}\n" for role, pid, started in self.kept()]
        lines += [f"{role} {pid} {start_time(pid)}\n" for role, pid in added]
        with open(os.path.join(self.dir, "pids"), "w") as pids:
            pids.writelines(lines)

    def make_desktop(self):
        """The other clients of a desktop: the microphone's feed started again at 20 ms,
        or, where the microphone hears the speakers, a null sink of its own fed at 20 ms."""
        roles = dict((role, pid) for role, pid in self.pids() if role in ("signal", "feed"))
        if "feed" in roles:
            self.refeed(roles["signal"], roles["feed"])
            sink = "micfeed"
        else:
            self.share_speakers()
            sink = "other"
            self.pactl("load-module", "module-null-sink", f"sink_name={sink}", "rate=48000", "channels=2",
                       "format=s16le", "sink_properties=device.description=Other")
            with open("/dev/zero", "rb") as zero:
                other = subprocess.Popen(["pacat", "--playback", "-d", sink, "--raw", *pulse_args(),
                                          f"--latency-msec={DESKTOP_FEED_MS}", "--client-name=desktop-other"],
                                         env=self.env, stdin=zero, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            self.added.append(other)
            self.keep_pids(added=[("silence", other.pid)])
        self.await_fed(sink)

    def share_speakers(self):
        """Another client playing into the speakers at 10 ms through the PulseAudio
        interface, as a desktop where something else plays has: silence, so that the
        loop's click is the only sound, but a second input the speakers mix each cycle."""
        with open("/dev/zero", "rb") as zero:
            player = subprocess.Popen(["pacat", "--playback", "-d", "spk", "--raw", *pulse_args(),
                                       f"--latency-msec={SHARED_SPEAKERS_MS}", "--client-name=desktop-speakers"],
                                      env=self.env, stdin=zero, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.added.append(player)
        self.keep_pids(added=[("silence", player.pid)])
        self.await_fed("spk")

    def refeed(self, signal_pid, feed_pid):
        """Starts the rig's microphone feed again as it was, at the desktop's latency."""
        def argv(pid):
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                return [part.decode() for part in cmdline.read().split(b"\0") if part]

        signal_argv, feed_argv = argv(signal_pid), argv(feed_pid)
        feed_argv = [f"--latency-msec={DESKTOP_FEED_MS}" if part.startswith("--latency-msec=") else part
                     for part in feed_argv]
        for pid in (feed_pid, signal_pid):
            end_pid(int(pid))
        generator = subprocess.Popen(signal_argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        feed = subprocess.Popen(feed_argv, env=self.env, stdin=generator.stdout, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        generator.stdout.close()
        self.added += [generator, feed]
        self.keep_pids(replaced={signal_pid: str(generator.pid), feed_pid: str(feed.pid)})

    def await_fed(self, sink):
        """Waits until a client plays into `sink` (on PipeWire: is linked to it)."""
        deadline = time.monotonic() + 10
        while True:
            if self.server == "pipewire":
                fed = sink in linked_nodes(self.env)
            else:
                index = [line.split()[0] for line in self.pactl("list", "short", "sinks").splitlines()
                         if line.split()[1] == sink]
                fed = any(line.split()[1] in index for line in self.pactl("list", "short", "sink-inputs").splitlines())
            if fed:
                break
            if time.monotonic() > deadline:
                raise OSError(f"nothing plays into {sink} on the desktop layout")
            time.sleep(0.05)
        # As the rig does for its own sinks: otherwise the first seconds of capture lag.
        if self.server == "pulseaudio":
            self.pactl("suspend-sink", sink, "1")
            self.pactl("suspend-sink", sink, "0")

    def source_sample_format(self, name="mic"):
        """The format, rate, channels and channel map of a source, as the server lists it."""
        source_format, channel_map, current = None, None, None
        for line in self.pactl("list", "sources").splitlines():
            line = line.strip()
            if line.startswith("Name: "):
                current = line[len("Name: "):]
            elif current == name and line.startswith("Sample Specification: "):
                source_format = line[len("Sample Specification: "):].split()
            elif current == name and line.startswith("Channel Map: "):
                channel_map = line[len("Channel Map: "):]
        return source_format[0], int(source_format[2].rstrip("Hz")), int(source_format[1].rstrip("ch")), channel_map

    def server_cpu(self):
        """CPU seconds the rig's server processes have taken so far (on PipeWire the
        daemon, its session manager and its PulseAudio layer), from their threads'
        scheduler clocks, which count nanoseconds where /proc/PID/stat counts 10 ms
        ticks. A server's threads live as long as it does."""
        total = 0
        for role, pid in self.pids():
            if role != "server":
                continue
            try:
                for tid in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{tid}/schedstat") as schedstat:
                        total += int(schedstat.read().split()[0])
            except (OSError, IndexError, ValueError):
                pass  # gone: it takes nothing more
        return total / 1e9

    def stop(self):
        subprocess.run(["bash", self.script, "stop", self.dir], check=False)
        for child in self.added:  # ended by the rig's stop: reaped here
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


class Rigs:
    """The rigs of one measurement, started together and stopped together: `wanted`
    maps each rig's name to its layout (see on_layouts)."""

    def __init__(self, args, top, server, wanted, options=()):
        self.rigs = {}
        try:
            for name, layout in wanted.items():
                self.rigs[name] = Rig(args, top, name, server, layout, options)
        except BaseException:
            self.stop()
            raise

    def __getitem__(self, name):
        return self.rigs[name]

    def stop(self):
        for rig in self.rigs.values():
            rig.stop()


def on_layouts(args, names):
    """Each name on each layout measured, as Rigs takes them: "NAME-LAYOUT"."""
    return {f"{name}-{layout}": layout for name in names for layout in args.layouts}


class Processes:
    """Every process a measurement starts, so each is ended by its PID."""

    def __init__(self):
        self.children = []

    def start(self, argv, **kwargs):
        child = subprocess.Popen(argv, **kwargs)
        self.children.append(child)
        return child

    def stop_all(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
            if getattr(child, "key_fd", None) is not None:
                os.close(child.key_fd)
                child.key_fd = None
        self.children = []


def traced(child):
    """The process strace runs for a child started as `strace ... program`."""
    for _ in range(100):
        try:
            with open(f"/proc/{child.pid}/task/{child.pid}/children") as children:
                pids = children.read().split()
            if pids:
                return int(pids[0])
        except FileNotFoundError:
            pass
        time.sleep(0.02)
    return child.pid


def thread_counters(pid, tid=None):
    """Voluntary and involuntary context switches of one thread (the main one by
    default), from /proc."""
    counts = {}
    with open(f"/proc/{pid}/task/{tid or pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                counts[key] = int(value)
    return counts.get("voluntary_ctxt_switches", 0), counts.get("nonvoluntary_ctxt_switches", 0)


def cpu_seconds(pid):
    """User + system CPU seconds a process has taken so far, in the kernel's ticks."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def rss_kib(pid):
    return status_kib(pid, "VmRSS")


class Usage:
    """What a process cost from start to end: CPU and wake-ups."""

    def __init__(self, cpu=0.0, wakeups=0, server=0.0):
        self.cpu, self.wakeups, self.server = cpu, wakeups, server

    def __add__(self, other):
        return Usage(self.cpu + other.cpu, self.wakeups + other.wakeups, self.server + other.server)


def wait_usage(child, timeout=30, poll=0.02):
    """Waits for a child and gives its user + system CPU and its voluntary context
    switches (each one a sleep of a thread that then woke) over all its threads."""
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid == child.pid:
            break
        if time.monotonic() > deadline:
            child.kill()
            _, status, usage = os.wait4(child.pid, 0)
            break
        time.sleep(poll)
    child.returncode = os.waitstatus_to_exitcode(status)
    return Usage(usage.ru_utime + usage.ru_stime, usage.ru_nvcsw)


def program_path(args, name):
    return os.path.join(args.build, "monitor" if name == "micmonitor" else "recorder", name)


def program_file(name, rig):
    """The file a program records into on its rig."""
    return os.path.join(rig.run_dir if name == "micmonitor" else rig.dir, "test.wav")


def start_program(procs, args, name, rig, argv_prefix=(), terminal=False):
    """micmonitor or micrecorder; a byte on standard input is the key. With `terminal`
    its standard input is a terminal (a pty), as when a user starts it, else a pipe."""
    if terminal:
        master, slave = pty.openpty()

        def control_terminal():
            # Its own session with the pty as its controlling terminal, in the foreground.
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        child = procs.start([*argv_prefix, program_path(args, name)], cwd=rig.run_dir, env=rig.program_env, stdin=slave,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=control_terminal)
        os.close(slave)
        child.key_fd = master
    else:
        child = procs.start([*argv_prefix, program_path(args, name)], cwd=rig.run_dir, env=rig.program_env,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        child.key_fd = None
    return child


def press_key(child):
    if child.key_fd is not None:
        os.write(child.key_fd, b"x")
    else:
        child.stdin.write(b"\n")
        child.stdin.flush()


def end_programs(programs, others=()):
    """Ends ours with a key and theirs with Ctrl+C, as a user would, at the same moment."""
    for program in programs:
        press_key(program)
    for other in others:
        other.send_signal(signal.SIGINT)


def pulse_args(rate=RATE, channels=CHANNELS, sample_format="s16le", channel_map=None):
    args = [f"--rate={rate}", f"--channels={channels}", f"--format={sample_format}"]
    return args + ([f"--channel-map={channel_map}"] if channel_map else [])


def start_parecord(procs, rig, path, source="mic", extra=(), source_format=None, argv_prefix=()):
    sample_format, rate, channels, channel_map = source_format or ("s16le", RATE, CHANNELS, None)
    return procs.start([*argv_prefix, "parecord", "-d", source, *pulse_args(rate, channels, sample_format, channel_map),
                        *extra, path], env=rig.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_pw_record(procs, rig, path):
    """PipeWire's own recorder, a native client as micrecorder is there."""
    return procs.start(["pw-record", "--target", "mic", "--rate", str(RATE), "--channels", str(CHANNELS), "--format",
                        "s16", path], env=rig.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_pipe(procs, rig, latency_ms):
    """pacat -r | pacat -p: the microphone played on the speakers by the server's tools."""
    reader = procs.start(["pacat", "-r", "-d", "mic", "--raw", *pulse_args(), f"--latency-msec={latency_ms}"],
                         env=rig.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    player = procs.start(["pacat", "-p", "-d", "spk", "--raw", *pulse_args(), f"--latency-msec={latency_ms}"],
                         env=rig.env, stdin=reader.stdout, stderr=subprocess.DEVNULL)
    reader.stdout.close()
    return reader, player


def wav_chunks(data):
    """(tag, offset of the payload, size) of each chunk of a WAV or RF64 file's bytes, as
    far as they go."""
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        yield tag, at + 8, size
        if tag == b"data":
            return
        at += 8 + size + (size & 1)


def read_channel0(path):
    """Channel 0 of a WAV or RF64 file in any of the formats the programs write, as
    values in [-1, 1)."""
    with open(path, "rb") as wav:
        data = wav.read()
    channels, bits, is_float, samples = CHANNELS, 16, False, b""
    for tag, at, size in wav_chunks(data):
        if tag == b"fmt ":
            tag_value, channels = struct.unpack_from("<HH", data, at)
            bits = struct.unpack_from("<H", data, at + 14)[0]
            is_float = tag_value == 3 or (tag_value == 0xFFFE and data[at + 24:at + 26] == b"\x03\x00")
        if tag == b"data":
            samples = data[at:] if size in (0, 0xFFFFFFFF) else data[at:at + size]
    width = bits // 8
    frame = width * channels
    count = len(samples) // frame
    if is_float:
        return [struct.unpack_from("<f", samples, i * frame)[0] for i in range(count)]
    scale = float(1 << (bits - 1))
    return [int.from_bytes(samples[i * frame:i * frame + width], "little", signed=True) / scale for i in range(count)]


def wav_check(args, path):
    out = subprocess.run([os.path.join(args.build, "tests", "rig", "wav_check"), path], capture_output=True, text=True)
    report = {}
    for line in out.stdout.splitlines():
        key, _, value = line.partition(": ")
        report[key] = value
    return report


def click_intervals_ms(samples, threshold=0.12, quiet=96):
    """The intervals between the onsets of a click that keeps coming back."""
    onsets, last_loud = [], -quiet - 1
    for index, value in enumerate(samples):
        if abs(value) >= threshold:
            if index - last_loud > quiet:
                onsets.append(index)
            last_loud = index
    return [(b - a) * 1000.0 / RATE for a, b in zip(onsets, onsets[1:])]


def ratio(a, b):
    return a / b if b > 0 else float("inf")


def factor(x):
    """A target's factor as it is written: 1.0, 1.5, 0.85 (one decimal at least, and no
    rounding of a second one away)."""
    text = f"{x:.2f}"
    return text[:-1] if text.endswith("0") else text


def verdict(met):
    return "met" if met else "SHORT"


def spread(values, unit="", digits=1):
    """The median of some rounds and their range: "6.3 ms [4.9..6.8]"."""
    values = [v for v in values if v == v]
    if not values:
        return "none"
    return (f"{statistics.median(values):.{digits}f}{unit} [{min(values):.{digits}f}.."
            f"{max(values):.{digits}f}]")


def row(results, figure, server, layout, ours, theirs, ratio_text, target, met):
    results.append((figure, server, layout, ours, theirs, ratio_text, target, "" if met is None else verdict(met)))


# --- measurements -----------------------------------------------------------------

# alsaloop's latency on bare ALSA: the least at which it held the loop on the rig.
ALSALOOP_LATENCY_US = 10000


def measure_roundtrip(args, top, server, results):
    """Each candidate on a rig whose microphone hears its speakers: one click played into
    the speakers comes back at the loop's round trip, again and again."""
    rounds = env_number("BENCH_ROUNDTRIP_ROUNDS", 5)
    if server == "pulseaudio":
        peers = {"loopback": "module-loopback latency_msec=1", "pipe": "pacat -r | pacat -p at 5 ms"}
        most, versus = 1.0, "module-loopback"
    elif server == BARE_ALSA:
        peers = {"loopback": f"alsaloop -t {ALSALOOP_LATENCY_US}", "pipe": "pacat -r | pacat -p at 5 ms"}
        most, versus = 1.0, "alsaloop"
    else:
        peers = {"loopback": "pw-loopback", "pipe": "pacat -r | pacat -p at 5 ms"}
        most, versus = 1.0, "pw-loopback"
    names = ["micmonitor", *peers]
    click = os.path.join(top, "click.raw")
    with open(click, "wb") as out:
        out.write(struct.pack("<hh", 20000, 20000) * 48 + b"\0" * 4 * 480)
    medians = {(layout, name): [] for layout in args.layouts for name in names}
    repeats = {key: 0 for key in medians}
    for round_ in range(rounds):
        rigs = Rigs(args, top, server, on_layouts(args, [f"loop{round_}-{name}" for name in names]),
                    ["--mic-hears-speakers"])
        procs = Processes()
        try:
            rig_of = {(layout, name): rigs[f"loop{round_}-{name}-{layout}"] for layout, name in medians}
            monitors, recorders, recordings = [], [], {}
            for layout in args.layouts:
                monitors.append(start_program(procs, args, "micmonitor", rig_of[layout, "micmonitor"]))
                if server == "pulseaudio":
                    rig_of[layout, "loopback"].pactl("load-module", "module-loopback", "source=mic", "sink=spk",
                                                     "latency_msec=1")
                elif server == BARE_ALSA:
                    procs.start(["alsaloop", "-C", "mic", "-P", "spk", "-t", str(ALSALOOP_LATENCY_US)],
                                env=rig_of[layout, "loopback"].env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
                else:
                    procs.start(["pw-loopback", "-C", "mic", "-P", "spk"], env=rig_of[layout, "loopback"].env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                start_pipe(procs, rig_of[layout, "pipe"], 5)
                for name in peers:
                    recordings[layout, name] = os.path.join(rig_of[layout, name].dir, "loop.wav")
                    recorders.append(start_parecord(procs, rig_of[layout, name], recordings[layout, name],
                                                    extra=["--latency-msec=10"]))
            time.sleep(2.0)
            for key, rig in rig_of.items():
                subprocess.run(["pacat", "-p", "-d", "spk", "--raw", *pulse_args(), click], env=rig.env, check=True)
            time.sleep(3.0)
            end_programs(monitors, recorders)
            for child in [*monitors, *recorders]:
                child.wait(timeout=20)
            for layout in args.layouts:
                recordings[layout, "micmonitor"] = program_file("micmonitor", rig_of[layout, "micmonitor"])
                line = []
                for name in names:
                    intervals = click_intervals_ms(read_channel0(recordings[layout, name]))
                    median = statistics.median(intervals) if intervals else float("nan")
                    medians[layout, name].append(median)
                    repeats[layout, name] += len(intervals)
                    line.append(f"{name} {median:.2f} ms ({len(intervals)} repeats)")
                print(f"  {server} {layout} round trip, round {round_ + 1}: " + ", ".join(line), flush=True)
        finally:
            procs.stop_all()
            rigs.stop()

    for layout in args.layouts:
        def summary(name):
            # The repeats say how much the median stands on: a loop that drops the click
            # soon gives few.
            values = [v for v in medians[layout, name] if v == v]
            if not values:
                return float("nan"), "no click came back"
            return statistics.median(values), f"{spread(values, ' ms')}, {repeats[layout, name]} repeats"

        ours, ours_text = summary("micmonitor")
        texts = {name: summary(name) for name in peers}
        loopback = texts["loopback"][0]
        row(results, f"round trip, median of {rounds} rounds", server, layout, f"micmonitor {ours_text}",
            "; ".join(f"{peers[name]} {texts[name][1]}" for name in peers), f"{ratio(ours, loopback):.2f} x {versus}",
            f"<= {factor(most)} x {versus}", ours <= most * loopback)


def cpu_rounds(args, top, server, name, candidates, seconds, rounds):
    """Runs every candidate at once on every layout, each on its own rig, for `seconds`,
    `rounds` times; gives usages[layout][label], one a round. A candidate is (label,
    start) where start(procs, rig) gives (ours, theirs): the processes ended by a key and
    by Ctrl+C. Each usage also holds what the rig's server processes took meanwhile
    (`server`)."""
    usages = {layout: {label: [] for label, _ in candidates} for layout in args.layouts}
    for round_ in range(rounds):
        rigs = Rigs(args, top, server, on_layouts(args, [f"{name}{round_}-{i}" for i in range(len(candidates))]))
        procs = Processes()
        try:
            started = []
            for i, (label, start) in enumerate(candidates):
                for layout in args.layouts:
                    rig = rigs[f"{name}{round_}-{i}-{layout}"]
                    started.append((layout, label, rig, rig.server_cpu(), *start(procs, rig)))
            time.sleep(seconds)
            end_programs([p for *_, ours, _ in started for p in ours], [p for *_, theirs in started for p in theirs])
            lines = {layout: [] for layout in args.layouts}
            for layout, label, rig, server_before, ours, theirs in started:
                usage = Usage()
                for child in [*ours, *theirs]:
                    usage = usage + wait_usage(child)
                usage.server = rig.server_cpu() - server_before
                usages[layout][label].append(usage)
                lines[layout].append(f"{label} {usage.cpu:.3f} s, {usage.wakeups / seconds:.0f} wake-ups/s, "
                                     f"server {usage.server:.3f} s")
            for layout, line in lines.items():
                print(f"  {server} {layout} {name}, round {round_ + 1}: " + "; ".join(line), flush=True)
        finally:
            procs.stop_all()
            rigs.stop()
    return usages


def median_usage(usages):
    return statistics.median(u.cpu for u in usages), statistics.median(u.wakeups for u in usages)


# A rig with nothing of the candidates': what its server takes for the rig's own feed.
IDLE = ("an idle rig", lambda procs, rig: ([], []))


def with_servers(usages, label):
    """What a candidate adds to the machine, its own CPU and what its rig's server
    processes took beyond an idle rig's in the same rounds: a server process does part of
    a client's work (on PipeWire the PulseAudio layer does a parecord's per-cycle work),
    which the client's own figure leaves out."""
    idle = statistics.median(u.server for u in usages[IDLE[0]])
    return statistics.median(u.cpu + u.server for u in usages[label]) - idle


def measure_monitor_cpu(args, top, server, results):
    seconds, rounds = env_number("BENCH_CPU_SECONDS", 20.0), env_number("BENCH_CPU_ROUNDS", 3)

    def monitor(procs, rig):
        return [start_program(procs, args, "micmonitor", rig)], []

    def pair(procs, rig):
        record = start_parecord(procs, rig, os.path.join(rig.dir, "parecord.wav"))
        reader, player = start_pipe(procs, rig, 5)
        # The reader's Ctrl+C ends the player at the end of its input.
        return [], [record, reader, player]

    def native_pair(procs, rig):
        """PipeWire's own tools at micmonitor's round trip: pw-loopback and pw-record."""
        loop = procs.start(["pw-loopback", "-C", "mic", "-P", "spk"], env=rig.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        return [], [loop, start_pw_record(procs, rig, os.path.join(rig.dir, "pw-record.wav"))]

    candidates = [("micmonitor", monitor), ("the pair", pair)]
    native = server == "pipewire" and shutil.which("pw-loopback") and shutil.which("pw-record")
    if native:
        candidates.append(("the native pair", native_pair))
    all_usages = cpu_rounds(args, top, server, "monitor-cpu", [*candidates, IDLE], seconds, rounds)
    figure = f"CPU of {seconds:g} s record-and-play"
    for layout, usages in all_usages.items():
        if native:
            row_native_pair(results, figure, server, layout, usages, seconds)
        ours, ours_wake = median_usage(usages["micmonitor"])
        theirs, theirs_wake = median_usage(usages["the pair"])
        row(results, figure, server, layout, f"micmonitor {ours:.3f} s, {ours_wake / seconds:.0f} wake-ups/s",
            f"parecord + pacat -r | pacat -p (5 ms) {theirs:.3f} s, {theirs_wake / seconds:.0f} wake-ups/s",
            f"{ratio(ours, theirs):.2f} (wake-ups {ratio(ours_wake, theirs_wake):.2f})", "<= 0.8 x the pair",
            ours <= 0.8 * theirs)
        ours, theirs = with_servers(usages, "micmonitor"), with_servers(usages, "the pair")
        row(results, figure + ", with the servers", server, layout, f"micmonitor {ours:.3f} s",
            f"the pair {theirs:.3f} s", f"{ratio(ours, theirs):.2f}", "<= 1.0 x the pair", ours <= theirs)


def row_native_pair(results, figure, server, layout, usages, seconds):
    """micmonitor beside pw-loopback and pw-record, PipeWire's own pair at the same round
    trip, by itself and with the servers."""
    ours, ours_wake = median_usage(usages["micmonitor"])
    theirs, theirs_wake = median_usage(usages["the native pair"])
    row(results, figure, server, layout, f"micmonitor {ours:.3f} s, {ours_wake / seconds:.0f} wake-ups/s",
        f"pw-loopback + pw-record {theirs:.3f} s, {theirs_wake / seconds:.0f} wake-ups/s",
        f"{ratio(ours, theirs):.2f} (wake-ups {ratio(ours_wake, theirs_wake):.2f})", "<= 1.0 x the native pair",
        ours <= theirs)
    ours, theirs = with_servers(usages, "micmonitor"), with_servers(usages, "the native pair")
    row(results, figure + ", with the servers", server, layout, f"micmonitor {ours:.3f} s",
        f"the native pair {theirs:.3f} s", f"{ratio(ours, theirs):.2f}", "<= 1.0 x the native pair", ours <= theirs)


def measure_recorder_cpu(args, top, server, results):
    seconds, rounds = env_number("BENCH_CPU_SECONDS", 20.0), env_number("BENCH_CPU_ROUNDS", 3)

    def recorder(procs, rig):
        return [start_program(procs, args, "micrecorder", rig)], []

    def parecord(procs, rig):
        return [], [start_parecord(procs, rig, os.path.join(rig.dir, "parecord.wav"))]

    def arecord(procs, rig):
        # On bare ALSA, the microphone's own PCM, as micrecorder records it.
        env = dict(rig.env, PULSE_SOURCE="mic")
        return [], [procs.start(["arecord", "-q", "-D", "mic" if server == BARE_ALSA else "pulse", "-f", "S16_LE", "-r", str(RATE), "-c", str(CHANNELS),
                                 os.path.join(rig.dir, "arecord.wav")], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)]

    def pw_record(procs, rig):
        return [], [start_pw_record(procs, rig, os.path.join(rig.dir, "pw-record.wav"))]

    candidates = [("micrecorder", recorder), ("parecord", parecord)]
    if shutil.which("arecord") is not None:
        candidates.append(("arecord -D mic" if server == BARE_ALSA else "arecord -D pulse", arecord))
    else:
        print("  arecord is not installed (alsa-utils): its figure is left out", flush=True)
    if server == "pipewire" and shutil.which("pw-record"):
        candidates.append(("pw-record", pw_record))
    peers = [label for label, _ in candidates[1:]]
    # On PulseAudio micrecorder is held to parecord, on PipeWire to its own native recorder.
    versus, most = {"pipewire": ("pw-record", 0.6), BARE_ALSA: ("arecord -D mic", 1.0)}.get(server, ("parecord", 0.85))
    candidates.append(IDLE)
    all_usages = cpu_rounds(args, top, server, "recorder-cpu", candidates, seconds, rounds)
    figure = f"CPU of {seconds:g} s recording"
    for layout, usages in all_usages.items():
        ours, ours_wake = median_usage(usages["micrecorder"])
        theirs = {label: median_usage(usages[label]) for label in peers}
        theirs_text = "; ".join(f"{label} {cpu:.3f} s, {wake / seconds:.0f} wake-ups/s"
                                for label, (cpu, wake) in theirs.items())
        ratios = ", ".join(f"{ratio(ours, cpu):.2f} x {label}" for label, (cpu, _) in theirs.items())
        if versus in theirs:
            target, met = f"<= {factor(most)} x {versus}", ours <= most * theirs[versus][0]
        else:
            target, met = f"<= {factor(most)} x {versus} (not installed)", None
        row(results, figure, server, layout, f"micrecorder {ours:.3f} s, {ours_wake / seconds:.0f} wake-ups/s",
            theirs_text, ratios, target, met)
        ours = with_servers(usages, "micrecorder")
        theirs = {label: with_servers(usages, label) for label in peers}
        best = min(theirs, key=theirs.get)
        row(results, figure + ", with the servers", server, layout, f"micrecorder {ours:.3f} s",
            "; ".join(f"{label} {cpu:.3f} s" for label, cpu in theirs.items()),
            f"{ratio(ours, theirs[best]):.2f} x {best}", "<= 1.0 x the best peer", ours <= theirs[best])


def first_audio(path, child, timeout=15.0):
    """The moment (time.monotonic) the file was first seen holding audio beyond its
    header, looked at every half millisecond; None if it never did while `child` ran."""
    deadline = time.monotonic() + timeout
    last_size = 0
    while time.monotonic() < deadline and child.poll() is None:
        seen = time.monotonic()
        try:
            size = os.stat(path).st_size
        except FileNotFoundError:
            size = 0
        if size > last_size:
            last_size = size
            with open(path, "rb") as wav:
                head = wav.read(4096)
            starts = [at for tag, at, _ in wav_chunks(head) if tag == b"data"]
            if starts and size > starts[0]:
                return seen
        time.sleep(0.0005)
    return None


def measure_startup(args, top, server, results):
    """A start and an end with as little recording between as there can be: from exec to
    the first audio in the file, then the program is ended (a key, or Ctrl+C for the
    server's tools) and waited for. Its CPU is what starting and ending cost; with the
    servers counted, what its rig's server processes took from the exec to a moment
    after its end, beyond what an idle rig's took over the same time. The candidates
    run one after another, each on its own rig, in an order that turns every round."""
    rounds = env_number("BENCH_STARTUP_ROUNDS", 5)
    settle = 0.3  # after the end, for what the servers do once a client has gone

    def ours(name):
        return lambda procs, rig: (start_program(procs, args, name, rig), program_file(name, rig), True)

    def parecord(procs, rig):
        path = os.path.join(rig.dir, "parecord.wav")
        return start_parecord(procs, rig, path), path, False

    def pw_record(procs, rig):
        path = os.path.join(rig.dir, "pw-record.wav")
        return start_pw_record(procs, rig, path), path, False

    candidates = [("micrecorder", ours("micrecorder")), ("micmonitor", ours("micmonitor")), ("parecord", parecord)]
    if server == "pipewire" and shutil.which("pw-record"):
        candidates.append(("pw-record", pw_record))
    labels = [label for label, _ in candidates]
    figures = {(layout, label): [] for layout in args.layouts for label in labels}
    for round_ in range(rounds):
        rigs = Rigs(args, top, server, on_layouts(args, [f"start{round_}-{label}" for label in labels + ["idle"]]))
        procs = Processes()
        try:
            time.sleep(1.0)
            turned = candidates[round_ % len(candidates):] + candidates[:round_ % len(candidates)]
            for label, start in turned:
                for layout in args.layouts:
                    rig, idle = rigs[f"start{round_}-{label}-{layout}"], rigs[f"start{round_}-idle-{layout}"]
                    server_before, idle_before = rig.server_cpu(), idle.server_cpu()
                    exec_at = time.monotonic()
                    child, path, is_ours = start(procs, rig)
                    audio_at = first_audio(path, child)
                    end_at = time.monotonic()
                    end_programs([child] if is_ours else [], [] if is_ours else [child])
                    usage = wait_usage(child, poll=0.001)
                    exit_at = time.monotonic()
                    time.sleep(settle)
                    added = (rig.server_cpu() - server_before) - (idle.server_cpu() - idle_before)
                    first = (audio_at - exec_at) * 1000 if audio_at is not None else float("nan")
                    figures[layout, label].append((first, usage.cpu * 1000, (usage.cpu + added) * 1000,
                                                   (exit_at - end_at) * 1000))
                    time.sleep(0.2)
            for layout in args.layouts:
                print(f"  {server} {layout} start-up, round {round_ + 1}: " + "; ".join(
                    f"{label} first audio {f[0]:.1f} ms, CPU {f[1]:.1f} ms, with the servers {f[2]:.1f} ms, "
                    f"end {f[3]:.1f} ms" for label in labels for f in [figures[layout, label][-1]]), flush=True)
        finally:
            procs.stop_all()
            rigs.stop()

    peers = labels[2:]
    texts = (("exec to the first audio in the file", 0, "<= parecord's"),
             ("CPU of a start and an end", 1, "<= parecord's"),
             ("CPU of a start and an end, with the servers", 2, "<= parecord's"),
             ("a key or Ctrl+C to the exit", 3, ""))
    for layout in args.layouts:
        for figure, index, target in texts:
            def median(label):
                values = [f[index] for f in figures[layout, label] if f[index] == f[index]]
                return statistics.median(values) if values else float("nan")

            def text(label):
                return f"{label} {spread([f[index] for f in figures[layout, label]], ' ms')}"

            ratios = "; ".join(", ".join(f"{ratio(median(name), median(peer)):.2f}" for name in labels[:2]) +
                               f" x {peer}" for peer in peers)
            met = all(median(name) <= median("parecord") for name in labels[:2]) if target else None
            row(results, f"{figure}, median of {rounds}", server, layout, ", ".join(map(text, labels[:2])),
                "; ".join(map(text, peers)), ratios, target, met)


def measure_keywait(args, top, server, results):
    """The main thread's wake-ups while the program waits for a key at a terminal,
    counted on that thread alone; parecord's main thread beside them for reference."""
    seconds = env_number("BENCH_KEYWAIT_SECONDS", 10.0)
    names = ["micrecorder", "micmonitor", "parecord"]
    rigs = Rigs(args, top, server, on_layouts(args, [f"keywait-{name}" for name in names]))
    procs = Processes()
    figures = {}
    try:
        children = {}
        for layout in args.layouts:
            for name in names[:2]:
                children[layout, name] = start_program(procs, args, name, rigs[f"keywait-{name}-{layout}"],
                                                       terminal=True)
            rig = rigs[f"keywait-parecord-{layout}"]
            children[layout, "parecord"] = start_parecord(procs, rig, os.path.join(rig.dir, "parecord.wav"))
        time.sleep(2.0)
        before = {key: sum(thread_counters(child.pid)) for key, child in children.items()}
        threads = {}
        for layout in args.layouts:
            pid = children[layout, "micmonitor"].pid
            for tid in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{tid}/comm") as comm:
                    threads[layout, tid] = (pid, comm.read().strip(), sum(thread_counters(pid, tid)))
        time.sleep(seconds)
        figures = {key: (sum(thread_counters(child.pid)) - before[key]) / seconds for key, child in children.items()}
        per_thread = {layout: [] for layout in args.layouts}
        for (layout, tid), (pid, comm, count) in sorted(threads.items(), key=lambda item: int(item[0][1])):
            try:
                per_thread[layout].append(f"{comm}({tid}) {(sum(thread_counters(pid, tid)) - count) / seconds:.0f}/s")
            except FileNotFoundError:
                pass
        for layout in args.layouts:
            print(f"  {server} {layout} waiting for a key: main threads " +
                  ", ".join(f"{name} {figures[layout, name]:.1f}/s" for name in names), flush=True)
            print(f"  {server} {layout} micmonitor's threads while it waits: " + ", ".join(per_thread[layout]),
                  flush=True)
        end_programs([child for (_, name), child in children.items() if name != "parecord"],
                     [child for (_, name), child in children.items() if name == "parecord"])
        for child in children.values():
            child.wait(timeout=20)
    finally:
        procs.stop_all()
        rigs.stop()
    for layout in args.layouts:
        worst = max(figures[layout, "micrecorder"], figures[layout, "micmonitor"])
        row(results, "main thread's wake-ups/s waiting for a key", server, layout,
            f"micrecorder {figures[layout, 'micrecorder']:.1f}, micmonitor {figures[layout, 'micmonitor']:.1f}",
            f"parecord's main thread {figures[layout, 'parecord']:.1f}", "", "<= 2", worst <= 2.0)


def count_file_writes(log, path, start, end):
    """write-family calls on the file `path` between two times, from an `strace -f -y
    -ttt` log."""
    count = 0
    with open(log) as lines:
        for line in lines:
            fields = line.split(None, 2)
            if len(fields) < 3 or f"<{path}>" not in fields[2]:
                continue
            try:
                stamp = float(fields[1])
            except ValueError:
                continue
            if start <= stamp < end and fields[2].startswith(("write(", "pwrite64(", "writev(", "pwritev(")):
                count += 1
    return count


def measure_writes(args, top, server, results):
    """How often each program writes to its file, traced by strace for a while after
    it started recording."""
    seconds = env_number("BENCH_WRITES_SECONDS", 5.0)
    figure = f"write calls to the file in {seconds:g} s"
    if shutil.which("strace") is None:
        print("  strace is not installed: the write calls are left out", flush=True)
        for layout in args.layouts:
            row(results, figure, server, layout, "strace not installed", "", "", "", None)
        return
    names = ["micmonitor", "micrecorder", "parecord"]
    rigs = Rigs(args, top, server, on_layouts(args, [f"writes-{name}" for name in names]))
    procs = Processes()
    counts = {}
    try:
        keys = [(layout, name) for layout in args.layouts for name in names]
        rig_of = {key: rigs[f"writes-{key[1]}-{key[0]}"] for key in keys}
        logs = {key: os.path.join(rig.dir, "strace.log") for key, rig in rig_of.items()}
        files = {key: os.path.join(rig.dir, "parecord.wav") if key[1] == "parecord" else program_file(key[1], rig)
                 for key, rig in rig_of.items()}
        trace = lambda key: ["strace", "-f", "-y", "-ttt", "--seccomp-bpf", "-e",  # noqa: E731
                             "trace=write,pwrite64,writev,pwritev,pwritev2", "-o", logs[key]]
        ours = [start_program(procs, args, key[1], rig_of[key], argv_prefix=trace(key))
                for key in keys if key[1] != "parecord"]
        theirs = [start_parecord(procs, rig_of[key], files[key], argv_prefix=trace(key))
                  for key in keys if key[1] == "parecord"]
        start = time.time() + 1.5
        time.sleep(1.5 + seconds)
        end = start + seconds
        end_programs(ours)
        for child in theirs:
            os.kill(traced(child), signal.SIGINT)
        for child in [*ours, *theirs]:
            child.wait(timeout=30)
        counts = {key: count_file_writes(logs[key], files[key], start, end) for key in keys}
    finally:
        procs.stop_all()
        rigs.stop()
    for layout in args.layouts:
        print(f"  {server} {layout} write calls to the file in {seconds:g} s: " +
              ", ".join(f"{name} {counts[layout, name]}" for name in names), flush=True)
        row(results, figure, server, layout,
            f"micmonitor {counts[layout, 'micmonitor']}, micrecorder {counts[layout, 'micrecorder']}",
            f"parecord {counts[layout, 'parecord']}",
            f"{ratio(counts[layout, 'micmonitor'], counts[layout, 'micrecorder']):.1f} x micrecorder", "", None)


# micrecorder's resident memory in MiB in bench/README's figures when the memory targets
# were last set, which it is to keep or lower. Its own figure, not its distance from
# parecord's: parecord's own moves by a few tenths between two rigs of one run.
MEMORY_BEFORE = {
    "pulseaudio": {(48000, 2): 6.4, (96000, 8): 7.4, (192000, 8): 8.7},
    "pipewire": {(48000, 2): 7.6, (96000, 8): 10.7, (192000, 8): 13.5},
}


def measure_memory(args, top, server, results):
    """Resident memory of micrecorder and parecord recording the same microphone in its
    own format, at three formats."""
    seconds = env_number("BENCH_MEMORY_SECONDS", 8.0)
    for (rate, channels), before in MEMORY_BEFORE[server].items():
        names = [f"memory{rate}-{name}" for name in ("micrecorder", "parecord")]
        rigs = Rigs(args, top, server, on_layouts(args, names), ["--rate", str(rate), "--channels", str(channels)])
        procs = Processes()
        figures = {}
        try:
            children = {}
            for layout in args.layouts:
                theirs_rig = rigs[f"memory{rate}-parecord-{layout}"]
                source_format = theirs_rig.source_sample_format()
                ours_rig = rigs[f"memory{rate}-micrecorder-{layout}"]
                children[layout] = (start_program(procs, args, "micrecorder", ours_rig),
                                    start_parecord(procs, theirs_rig, os.path.join(theirs_rig.dir, "parecord.wav"),
                                                   source_format=source_format), source_format)
            time.sleep(seconds)
            for layout, (recorder, parecord, source_format) in children.items():
                figures[layout] = (rss_kib(recorder.pid), status_kib(recorder.pid, "VmHWM"), rss_kib(parecord.pid),
                                   status_kib(parecord.pid, "VmHWM"), source_format[0])
            end_programs([c[0] for c in children.values()], [c[1] for c in children.values()])
            for recorder, parecord, _ in children.values():
                recorder.wait(timeout=30)
                parecord.wait(timeout=30)
        finally:
            procs.stop_all()
            rigs.stop()
        for layout, (ours_now, ours_peak, theirs_now, theirs_peak, sample_format) in figures.items():
            print(f"  {server} {layout} memory at {rate} Hz {channels} ch ({sample_format}): micrecorder {ours_now} "
                  f"KiB (peak {ours_peak}), parecord {theirs_now} KiB (peak {theirs_peak})", flush=True)
            above = (ours_now - theirs_now) / 1024
            row(results, f"RSS at {rate // 1000} kHz {channels} ch ({sample_format})", server, layout,
                f"micrecorder {ours_now / 1024:.1f} MB (peak {ours_peak / 1024:.1f})",
                f"parecord {theirs_now / 1024:.1f} MB (peak {theirs_peak / 1024:.1f})", f"{above:+.1f} MB",
                f"<= {before:.1f} MB, as before", round(ours_now / 1024, 1) <= before)


def measure_gaps(args, top, server, results):
    seconds = env_number("BENCH_GAPS_SECONDS", 60.0)
    rigs = Rigs(args, top, server, on_layouts(args, ["gaps-micrecorder", "gaps-parecord"]))
    procs = Processes()
    try:
        for _ in range(os.cpu_count() or 2):
            procs.start(["sh", "-c", "while :; do :; done"])
        time.sleep(0.5)
        recorders = [start_program(procs, args, "micrecorder", rigs[f"gaps-micrecorder-{layout}"])
                     for layout in args.layouts]
        parecords = [start_parecord(procs, rig, os.path.join(rig.dir, "parecord.wav"))
                     for rig in (rigs[f"gaps-parecord-{layout}"] for layout in args.layouts)]
        time.sleep(seconds)
        end_programs(recorders, parecords)
        for child in [*recorders, *parecords]:
            child.wait(timeout=30)
    finally:
        procs.stop_all()
        rigs.stop()

    def text(report):
        return (f"{report.get('discontinuities', '?')} gaps, {report.get('dropped', '?')} dropped, "
                f"{report.get('repeated', '?')} repeated in {report.get('seconds', '?')} s")

    for layout in args.layouts:
        ours = wav_check(args, os.path.join(rigs[f"gaps-micrecorder-{layout}"].dir, "test.wav"))
        theirs = wav_check(args, os.path.join(rigs[f"gaps-parecord-{layout}"].dir, "parecord.wav"))
        print(f"  {server} {layout} busy cores: micrecorder {text(ours)}; parecord {text(theirs)}", flush=True)
        row(results, f"gaps over {seconds:g} s, every core busy", server, layout, "micrecorder " + text(ours),
            "parecord " + text(theirs), "", "0", ours.get("discontinuities") == "0")


def silences(samples, within, least=24, quiet=100):
    """Breaks in the sine of channel 0 (values in 16-bit units) from its first audio on,
    as tests/rig's FindSilences counts them: runs of `least` frames or more below
    `quiet`, within `within` frames; silence to the end of the recording is no break.
    Gives (breaks, silent frames, frames looked at)."""
    first = next((i for i, v in enumerate(samples) if abs(v) >= quiet), len(samples))
    end = min(len(samples), first + within)
    runs, silent, run = 0, 0, 0
    for value in samples[first:end]:
        if abs(value) < quiet:
            run += 1
            continue
        if run >= least:
            runs, silent = runs + 1, silent + run
        run = 0
    if run >= least and any(abs(v) >= quiet for v in samples[end:]):
        runs, silent = runs + 1, silent + run
    return runs, silent, end - first


def measure_monitor_gaps(args, top, server, results):
    """What the speakers carry of the microphone, read back from their monitor beside
    micmonitor and beside the server's own ways of playing a microphone on speakers, each
    on a rig of its own: breaks (0.5 ms or more of silence) in the sine over the first 6 s
    of audio, with another client playing into the same speakers at 25 ms and with
    nothing else playing."""
    seconds = env_number("BENCH_MONITOR_GAPS_SECONDS", 6.0)
    if server == "pulseaudio":
        peers = {"loopback": "module-loopback latency_msec=1", "pipe": "pacat -r | pacat -p at 20 ms"}
    elif server == BARE_ALSA:
        peers = {"loopback": f"alsaloop -t {ALSALOOP_LATENCY_US}", "pipe": "pacat -r | pacat -p at 20 ms"}
    else:
        peers = {"loopback": "pw-loopback", "pipe": "pacat -r | pacat -p at 20 ms"}
    names = ["micmonitor", *peers]
    for peer in ("25", "none"):
        rigs = Rigs(args, top, server, on_layouts(args, [f"mgaps{peer}-{name}" for name in names]),
                    ["--speakers-peer", peer])
        procs = Processes()
        played = {}
        try:
            monitors, others = [], []
            for layout in args.layouts:
                for name in names:
                    rig = rigs[f"mgaps{peer}-{name}-{layout}"]
                    played[layout, name] = os.path.join(rig.dir, "speakers.raw")
                    with open(played[layout, name], "wb") as out:
                        others.append(procs.start(["parec", "-d", "spk.monitor", "--raw", *pulse_args(),
                                                   "--latency-msec=10"], env=rig.env, stdout=out,
                                                  stderr=subprocess.DEVNULL))
                    if name == "micmonitor":
                        monitors.append(start_program(procs, args, "micmonitor", rig))
                    elif name == "loopback" and server == "pulseaudio":
                        rig.pactl("load-module", "module-loopback", "source=mic", "sink=spk", "latency_msec=1")
                    elif name == "loopback" and server == BARE_ALSA:
                        procs.start(["alsaloop", "-C", "mic", "-P", "spk", "-t", str(ALSALOOP_LATENCY_US)],
                                    env=rig.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    elif name == "loopback":
                        procs.start(["pw-loopback", "-C", "mic", "-P", "spk"], env=rig.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    else:
                        others.extend(start_pipe(procs, rig, 20))
            # With nothing else playing a speakers' monitor starts up to 2 s late.
            time.sleep(seconds + 3.0)
            end_programs(monitors, others)
            for child in [*monitors, *others]:
                child.wait(timeout=20)
        finally:
            procs.stop_all()
            rigs.stop()

        def text(layout, name):
            with open(played[layout, name], "rb") as raw:
                data = raw.read()
            samples = struct.unpack_from(f"<{len(data) // 4 * 2}h", data)[0::2]
            runs, silent, frames = silences(samples, int(seconds * RATE))
            return runs, silent, f"{runs} breaks, {silent / RATE * 1000:.1f} ms in {frames / RATE:.1f} s"

        other = "another client at 25 ms" if peer == "25" else "nothing else"
        for layout in args.layouts:
            figures = {name: text(layout, name) for name in names}
            print(f"  {server} {layout} speakers, {other} playing: "
                  + "; ".join(f"{name} {figures[name][2]}" for name in names), flush=True)
            runs, silent, ours = figures["micmonitor"]
            row(results, f"speakers' breaks in {seconds:g} s, {other} playing", server, layout, f"micmonitor {ours}",
                "; ".join(f"{peers[name]} {figures[name][2]}" for name in peers), "",
                "<= 2 breaks, <= 10 ms", runs <= 2 and silent <= RATE // 100)


def measure_soak(args, top, server, results):
    """micrecorder and parecord side by side for a long while: memory and CPU per minute,
    the latter also with the servers counted beyond an idle rig's."""
    seconds = env_number("BENCH_SOAK_SECONDS", 60.0)
    step = max(5.0, min(60.0, seconds / 6))
    names = ["micrecorder", "parecord", "idle"]
    rigs = Rigs(args, top, server, on_layouts(args, [f"soak-{name}" for name in names]))
    procs = Processes()
    samples = {layout: [] for layout in args.layouts}

    try:
        children = {}
        for layout in args.layouts:
            rig = rigs[f"soak-parecord-{layout}"]
            children[layout] = (start_program(procs, args, "micrecorder", rigs[f"soak-micrecorder-{layout}"]),
                                start_parecord(procs, rig, os.path.join(rig.dir, "parecord.wav")))
        time.sleep(step)
        start = time.monotonic()
        while True:
            now = time.monotonic() - start
            for layout, (recorder, parecord) in children.items():
                servers = [rigs[f"soak-{name}-{layout}"].server_cpu() for name in names]
                samples[layout].append((now, cpu_seconds(recorder.pid), rss_kib(recorder.pid),
                                        cpu_seconds(parecord.pid), rss_kib(parecord.pid), *servers))
            if now >= seconds - 0.01:
                break
            time.sleep(min(step, seconds - now))
        end_programs([c[0] for c in children.values()], [c[1] for c in children.values()])
        for recorder, parecord in children.values():
            recorder.wait(timeout=30)
            parecord.wait(timeout=30)
    finally:
        procs.stop_all()
        rigs.stop()

    def per_minute(before, after):
        """CPU per minute of micrecorder and parecord, by themselves and with the servers."""
        minutes = (after[0] - before[0]) / 60
        idle = after[7] - before[7]
        return ((after[1] - before[1]) / minutes, (after[3] - before[3]) / minutes,
                (after[1] - before[1] + after[5] - before[5] - idle) / minutes,
                (after[3] - before[3] + after[6] - before[6] - idle) / minutes)

    for layout, taken in samples.items():
        print(f"  {server} {layout} soak:     t s   micrecorder RSS KiB  CPU s/min  with servers   "
              "parecord RSS KiB  CPU s/min  with servers")
        for before, after in zip(taken, taken[1:]):
            ours, theirs, ours_all, theirs_all = per_minute(before, after)
            print(f"  {server} {layout} soak: {after[0]:7.0f}   {after[2]:18d}  {ours:9.3f}  {ours_all:12.3f}   "
                  f"{after[4]:16d}  {theirs:9.3f}  {theirs_all:12.3f}")
        first, last = taken[0], taken[-1]
        ours, theirs, ours_all, theirs_all = per_minute(first, last)
        row(results, f"soak {seconds:g} s: RSS growth, CPU per minute", server, layout,
            f"micrecorder {last[2] - first[2]:+d} KiB (of {last[2]}), {ours:.3f} s/min, with the servers "
            f"{ours_all:.3f}", f"parecord {last[4] - first[4]:+d} KiB (of {last[4]}), {theirs:.3f} s/min, with the "
            f"servers {theirs_all:.3f}", f"{ratio(ours, theirs):.2f} CPU, {ratio(ours_all, theirs_all):.2f} with the "
            "servers", "flat", None)


MEASUREMENTS = {
    "roundtrip": measure_roundtrip,
    "monitor-cpu": measure_monitor_cpu,
    "recorder-cpu": measure_recorder_cpu,
    "startup": measure_startup,
    "keywait": measure_keywait,
    "writes": measure_writes,
    "memory": measure_memory,
    "gaps": measure_gaps,
    "monitor-gaps": measure_monitor_gaps,
    "soak": measure_soak,
}
DEFAULT = ["roundtrip", "monitor-gaps", "monitor-cpu", "recorder-cpu", "startup", "keywait", "writes", "memory"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rig", required=True)
    parser.add_argument("--server", action="append", choices=(*SERVERS, BARE_ALSA),
                        help="a server to measure on (again for more; default PulseAudio and PipeWire)")
    parser.add_argument("--layout", action="append", choices=LAYOUTS, dest="layouts",
                        help="a layout of rig to measure on (again for both; default both)")
    parser.add_argument("measurements", nargs="*", default=DEFAULT,
                        help=f"any of {', '.join(MEASUREMENTS)}, or all (default: {' '.join(DEFAULT)})")
    args = parser.parse_args()
    args.signal = os.path.join(args.build, "tests", "rig", "rig_signal")
    all_layouts = args.layouts or list(LAYOUTS)
    names = list(MEASUREMENTS) if args.measurements == ["all"] else args.measurements
    for name in names:
        if name not in MEASUREMENTS:
            sys.exit(f"bench: unknown measurement {name} ({', '.join(MEASUREMENTS)}, all)")
    results = []
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="mic-bench-") as top:
        for name in names:
            for server in args.server or SERVERS:
                print(f"== {name} on {server}", flush=True)
                # Only PulseAudio starts on the stock script.
                layouts = [layout for layout in all_layouts if layout != "stock" or server == "pulseaudio"]
                if not layouts:
                    continue
                args.layouts = layouts
                try:
                    MEASUREMENTS[name](args, top, server, results)
                except (subprocess.CalledProcessError, OSError, subprocess.TimeoutExpired) as error:
                    print(f"  {name} on {server} could not be measured: {error}", flush=True)
                    for layout in args.layouts:
                        row(results, name, server, layout, f"not measured: {error}", "", "", "", None)
    print(f"\n{len(results)} figures in {(time.monotonic() - started) / 60:.1f} minutes\n")
    header = ("figure", "server", "layout", "ours", "theirs", "ratio", "target", "")
    widths = [max(len(r[i]) for r in results + [header]) for i in range(len(header))]
    for r in [header] + results:
        print("  ".join(cell.ljust(width) for cell, width in zip(r, widths)).rstrip())


# ---- The status line's cost ----------------------------------------------------------
# micrecorder at a terminal draws a status line a few times a second; beside it the same
# program at the same terminal with its output going nowhere, which draws none. Both take
# their keys from the terminal, so only the line differs.

def start_at_terminal(procs, args, name, rig, draws):
    """A program with a pty of its own (100 x 30) as its controlling terminal and standard
    input; with `draws`, standard output too, else /dev/null. What the pty shows is read
    and dropped, as a terminal does."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))

    def control_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    child = procs.start([program_path(args, name)], cwd=rig.run_dir, env={**rig.env, "TERM": "xterm"}, stdin=slave,
                        stdout=slave if draws else subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        preexec_fn=control_terminal)
    os.close(slave)
    child.key_fd = master

    def drain():
        try:
            while os.read(master, 4096):
                pass
        except OSError:
            pass

    threading.Thread(target=drain, daemon=True).start()
    return child


def measure_status_line(args, top, server, results):
    seconds, rounds = env_number("BENCH_STATUS_SECONDS", 20.0), env_number("BENCH_STATUS_ROUNDS", 3)
    labels = ("with the status line", "without")
    usages = {label: [] for label in labels}
    wakeups = {label: [] for label in labels}
    for round_ in range(rounds):
        rigs = Rigs(args, top, server, [f"status{round_}-{i}" for i in range(len(labels))])
        procs = Processes()
        try:
            children = {label: start_at_terminal(procs, args, "micrecorder", rigs[f"status{round_}-{i}"], i == 0)
                        for i, label in enumerate(labels)}
            time.sleep(2.0)
            before = {label: sum(thread_counters(child.pid)) for label, child in children.items()}
            time.sleep(seconds)
            for label, child in children.items():
                wakeups[label].append((sum(thread_counters(child.pid)) - before[label]) / seconds)
            end_programs(children.values())
            for label, child in children.items():
                usages[label].append(wait_usage(child).cpu)
            print(f"  {server} status-line, round {round_ + 1}: " +
                  "; ".join(f"{label} {usages[label][-1]:.3f} s, main thread {wakeups[label][-1]:.1f} wake-ups/s"
                            for label in labels), flush=True)
        finally:
            procs.stop_all()
            rigs.stop()
    ours, theirs = (statistics.median(usages[label]) for label in labels)
    ours_wake, theirs_wake = (statistics.median(wakeups[label]) for label in labels)
    row(results, f"CPU of {seconds + 2:g} s micrecorder at a terminal", server,
        f"status line {ours:.3f} s, main thread {ours_wake:.1f} wake-ups/s",
        f"no status line {theirs:.3f} s, main thread {theirs_wake:.1f} wake-ups/s",
        f"{ratio(ours, theirs):.2f}", "(figure)", None)


MEASUREMENTS["status-line"] = measure_status_line


# ---- Instructions of a start and an end ----------------------------------------------
# What a start and an end cost, counted by callgrind rather than timed: the counts do not
# depend on the machine's load, and the dynamic loader's share is told apart.

def callgrind_counts(out):
    """The instructions of a callgrind run in all, and those of the dynamic loader."""
    text = subprocess.run(["callgrind_annotate", "--threshold=100", out], capture_output=True, text=True).stdout
    total = loader = 0
    for line in text.splitlines():
        fields = line.split()
        try:
            count = int(fields[0].replace(",", "")) if fields else None
        except ValueError:
            continue
        if count is None:
            continue
        if "PROGRAM TOTALS" in line:
            total = count
        elif "/ld-linux" in line:
            loader += count
    return total, loader


def measure_startup_instructions(args, top, server, results):
    """Each candidate started under callgrind on a rig of its own, ended as soon as its
    file holds audio (a key, or Ctrl+C for the server's tools): the instructions of a
    start and an end, and the dynamic loader's among them."""
    if shutil.which("valgrind") is None:
        print("  valgrind is not installed: the instructions are left out", flush=True)
        for layout in args.layouts:
            row(results, "instructions of a start and an end", server, layout, "valgrind not installed", "", "", "",
                None)
        return
    names = ["micrecorder", "micmonitor", "parecord"] + (["pw-record"] if server == "pipewire" else [])
    rigs = Rigs(args, top, server, on_layouts(args, [f"instructions-{name}" for name in names]))
    procs = Processes()
    counts = {}
    try:
        for layout in args.layouts:
            for name in names:
                rig = rigs[f"instructions-{name}-{layout}"]
                out = os.path.join(rig.dir, "callgrind.out")
                grind = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"]
                if name == "parecord":
                    path = os.path.join(rig.dir, "parecord.wav")
                    child = start_parecord(procs, rig, path, argv_prefix=grind)
                elif name == "pw-record":
                    path = os.path.join(rig.dir, "pw-record.wav")
                    child = procs.start([*grind, "pw-record", "--target", "mic", "--rate", str(RATE), "--channels",
                                         str(CHANNELS), "--format", "s16", path], env=rig.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                else:
                    path = program_file(name, rig)
                    child = start_program(procs, args, name, rig, argv_prefix=grind)
                first_audio(path, child, timeout=60.0)
                if name in ("parecord", "pw-record"):
                    end_programs([], [child])
                else:
                    end_programs([child])
                child.wait(timeout=60)
                counts[layout, name] = callgrind_counts(out)
                print(f"  {server} {layout} {name}: {counts[layout, name][0]:,} instructions, "
                      f"{counts[layout, name][1]:,} of them the loader's", flush=True)
    finally:
        procs.stop_all()
        rigs.stop()
    for layout in args.layouts:
        def text(name):
            total, loader = counts[layout, name]
            return f"{name} {total / 1e6:.2f} M (loader {loader / 1e6:.2f} M)"

        theirs = counts[layout, "parecord"]
        ours = [counts[layout, name] for name in ("micrecorder", "micmonitor")]
        row(results, "instructions of a start and an end", server, layout,
            ", ".join(map(text, ("micrecorder", "micmonitor"))), "; ".join(map(text, names[2:])),
            ", ".join(f"{ratio(total, theirs[0]):.2f}" for total, _ in ours) + " x parecord (loader " +
            ", ".join(f"{ratio(loader, theirs[1]):.2f}" for _, loader in ours) + ")", "<= parecord's",
            all(total <= theirs[0] for total, _ in ours))


MEASUREMENTS["startup-instructions"] = measure_startup_instructions

if __name__ == "__main__":
    main()
