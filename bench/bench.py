"""Measures micrecorder and micmonitor beside the tools a user would pick instead, on a
private PulseAudio and a private PipeWire (tests/rig/sound_rig.sh), and prints a table.
Each figure is taken side by side with its peers in one run, each candidate on a rig of
its own made alike (the machine is shared and noisy), and given as a ratio beside the
target it is meant to meet. A benchmark prints figures: it fails nothing.
Run through bench/run, which builds the programs first."""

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


def env_number(name, default):
    return type(default)(os.environ.get(name, default))


class Rig:
    """A private sound server of tests/rig/sound_rig.sh, stopped by its own PIDs."""

    def __init__(self, args, top, name, server, options=()):
        self.script = args.rig
        self.server = server
        self.dir = os.path.join(top, f"{server}-{name}")
        subprocess.run(["bash", self.script, "start", self.dir, "--server", server, "--signal", args.signal, *options],
                       check=True, stdout=subprocess.DEVNULL)
        self.env = dict(os.environ)
        with open(os.path.join(self.dir, "env")) as env:
            for line in env:
                key, _, value = line.rstrip("\n").partition("=")
                self.env[key] = value
        self.run_dir = os.path.join(self.dir, "run")
        os.makedirs(self.run_dir, exist_ok=True)

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, check=True, capture_output=True, text=True).stdout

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
        """User + system CPU seconds the rig's server processes have taken so far: on
        PipeWire the daemon, its session manager and its PulseAudio layer."""
        total = 0.0
        with open(os.path.join(self.dir, "pids")) as pids:
            for line in pids:
                role, pid = line.split()[:2]
                if role != "server":
                    continue
                try:
                    total += cpu_seconds(pid)
                except (OSError, IndexError, ValueError):
                    pass  # gone: it takes nothing more
        return total

    def stop(self):
        subprocess.run(["bash", self.script, "stop", self.dir], check=False)


class Rigs:
    """The rigs of one measurement, started together and stopped together."""

    def __init__(self, args, top, server, names, options=()):
        self.rigs = {}
        try:
            for name in names:
                self.rigs[name] = Rig(args, top, name, server, options)
        except BaseException:
            self.stop()
            raise

    def __getitem__(self, name):
        return self.rigs[name]

    def stop(self):
        for rig in self.rigs.values():
            rig.stop()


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


def wait_usage(child, timeout=30):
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
        time.sleep(0.02)
    child.returncode = os.waitstatus_to_exitcode(status)
    return Usage(usage.ru_utime + usage.ru_stime, usage.ru_nvcsw)


def program_path(args, name):
    return os.path.join(args.build, "monitor" if name == "micmonitor" else "recorder", name)


def start_program(procs, args, name, rig, argv_prefix=(), terminal=False):
    """micmonitor or micrecorder; a byte on standard input is the key. With `terminal`
    its standard input is a terminal (a pty), as when a user starts it, else a pipe."""
    if terminal:
        master, slave = pty.openpty()

        def control_terminal():
            # Its own session with the pty as its controlling terminal, in the foreground.
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        child = procs.start([*argv_prefix, program_path(args, name)], cwd=rig.run_dir, env=rig.env, stdin=slave,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=control_terminal)
        os.close(slave)
        child.key_fd = master
    else:
        child = procs.start([*argv_prefix, program_path(args, name)], cwd=rig.run_dir, env=rig.env,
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


def start_pipe(procs, rig, latency_ms):
    """pacat -r | pacat -p: the microphone played on the speakers by the server's tools."""
    reader = procs.start(["pacat", "-r", "-d", "mic", "--raw", *pulse_args(), f"--latency-msec={latency_ms}"],
                         env=rig.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    player = procs.start(["pacat", "-p", "-d", "spk", "--raw", *pulse_args(), f"--latency-msec={latency_ms}"],
                         env=rig.env, stdin=reader.stdout, stderr=subprocess.DEVNULL)
    reader.stdout.close()
    return reader, player


def read_channel0(path):
    """Channel 0 of a WAV or RF64 file in any of the formats the programs write, as
    values in [-1, 1)."""
    with open(path, "rb") as wav:
        data = wav.read()
    at, channels, bits, is_float, samples = 12, CHANNELS, 16, False, b""
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"fmt ":
            tag_value, channels = struct.unpack_from("<HH", data, at + 8)
            bits = struct.unpack_from("<H", data, at + 22)[0]
            is_float = tag_value == 3 or (tag_value == 0xFFFE and data[at + 32:at + 34] == b"\x03\x00")
        if tag == b"data":
            samples = data[at + 8:] if size in (0, 0xFFFFFFFF) else data[at + 8:at + 8 + size]
            break
        at += 8 + size + (size & 1)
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


def verdict(met):
    return "met" if met else "SHORT"


def row(results, figure, server, ours, theirs, ratio_text, target, met):
    results.append((figure, server, ours, theirs, ratio_text, target, "" if met is None else verdict(met)))


# --- measurements -----------------------------------------------------------------

def measure_roundtrip(args, top, server, results):
    """Each candidate on a rig whose microphone hears its speakers: one click played into
    the speakers comes back at the loop's round trip, again and again."""
    rounds = env_number("BENCH_ROUNDTRIP_ROUNDS", 5)
    if server == "pulseaudio":
        peers = {"loopback": "module-loopback latency_msec=1", "pipe": "pacat -r | pacat -p at 5 ms"}
    else:
        peers = {"loopback": "pw-loopback", "pipe": "pacat -r | pacat -p at 5 ms"}
    names = ["micmonitor", *peers]
    click = os.path.join(top, "click.raw")
    with open(click, "wb") as out:
        out.write(struct.pack("<hh", 20000, 20000) * 48 + b"\0" * 4 * 480)
    medians = {name: [] for name in names}
    repeats = {name: 0 for name in names}
    for round_ in range(rounds):
        rigs = Rigs(args, top, server, [f"loop{round_}-{name}" for name in names], ["--mic-hears-speakers"])
        rig_of = {name: rigs[f"loop{round_}-{name}"] for name in names}
        procs = Processes()
        try:
            monitor = start_program(procs, args, "micmonitor", rig_of["micmonitor"])
            if server == "pulseaudio":
                rig_of["loopback"].pactl("load-module", "module-loopback", "source=mic", "sink=spk", "latency_msec=1")
            else:
                procs.start(["pw-loopback", "-C", "mic", "-P", "spk"], env=rig_of["loopback"].env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            start_pipe(procs, rig_of["pipe"], 5)
            recordings = {name: os.path.join(rig_of[name].dir, "loop.wav") for name in peers}
            recorders = [start_parecord(procs, rig_of[name], path, extra=["--latency-msec=10"])
                         for name, path in recordings.items()]
            time.sleep(2.0)
            for name in names:
                subprocess.run(["pacat", "-p", "-d", "spk", "--raw", *pulse_args(), click], env=rig_of[name].env,
                               check=True)
            time.sleep(3.0)
            end_programs([monitor], recorders)
            for child in [monitor, *recorders]:
                child.wait(timeout=20)
            recordings["micmonitor"] = os.path.join(rig_of["micmonitor"].run_dir, "test.wav")
            line = []
            for name in names:
                intervals = click_intervals_ms(read_channel0(recordings[name]))
                median = statistics.median(intervals) if intervals else float("nan")
                medians[name].append(median)
                repeats[name] += len(intervals)
                line.append(f"{name} {median:.2f} ms ({len(intervals)} repeats)")
            print(f"  {server} round trip, round {round_ + 1}: " + ", ".join(line), flush=True)
        finally:
            procs.stop_all()
            rigs.stop()

    def summary(name):
        values = [v for v in medians[name] if v == v]
        if not values:
            return float("nan"), "no click came back"
        # The repeats say how much the median stands on: a loop that drops the click
        # soon gives few.
        return statistics.median(values), (f"{statistics.median(values):.1f} ms [{min(values):.1f}.."
                                           f"{max(values):.1f}], {repeats[name]} repeats")

    ours, ours_text = summary("micmonitor")
    texts = {name: summary(name) for name in peers}
    theirs_text = ", ".join(f"{peers[name]} {texts[name][1]}" for name in peers)
    loopback = texts["loopback"][0]
    if server == "pulseaudio":
        row(results, f"round trip, median of {rounds} rounds", server, f"micmonitor {ours_text}", theirs_text,
            f"{ratio(ours, loopback):.2f} x loopback", "<= 1.1 x loopback", ours <= 1.1 * loopback)
    else:
        row(results, f"round trip, median of {rounds} rounds", server, f"micmonitor {ours_text}", theirs_text,
            f"{ratio(ours, loopback):.2f} x pw-loopback", "<= 10 ms", ours <= 10.0)


def cpu_rounds(args, top, server, name, candidates, seconds, rounds):
    """Runs every candidate at once, each on its own rig, for `seconds`, `rounds` times;
    gives each candidate's usages, one a round. A candidate is (label, start) where
    start(procs, rig) gives (ours, theirs): the processes ended by a key and by Ctrl+C.
    Each usage also holds what the rig's server processes took meanwhile (`server`)."""
    usages = {label: [] for label, _ in candidates}
    for round_ in range(rounds):
        rigs = Rigs(args, top, server, [f"{name}{round_}-{i}" for i in range(len(candidates))])
        procs = Processes()
        try:
            started = []
            for i, (label, start) in enumerate(candidates):
                rig = rigs[f"{name}{round_}-{i}"]
                started.append((label, rig, rig.server_cpu(), *start(procs, rig)))
            time.sleep(seconds)
            end_programs([p for *_, ours, _ in started for p in ours], [p for *_, theirs in started for p in theirs])
            line = []
            for label, rig, server_before, ours, theirs in started:
                usage = Usage()
                for child in [*ours, *theirs]:
                    usage = usage + wait_usage(child)
                usage.server = rig.server_cpu() - server_before
                usages[label].append(usage)
                line.append(f"{label} {usage.cpu:.3f} s, {usage.wakeups / seconds:.0f} wake-ups/s, "
                            f"server {usage.server:.2f} s")
            print(f"  {server} {name}, round {round_ + 1}: " + "; ".join(line), flush=True)
        finally:
            procs.stop_all()
            rigs.stop()
    return usages


def median_usage(usages):
    return statistics.median(u.cpu for u in usages), statistics.median(u.wakeups for u in usages)


# A rig with nothing of the candidates': what its server takes for the rig's own feed.
IDLE = ("an idle rig", lambda procs, rig: ([], []))


def with_server_row(results, figure, server, usages, ours_label, peer_labels):
    """What each candidate adds to the machine: its own CPU and what its rig's server
    processes took beyond an idle rig's, side by side. A server process does part of a
    client's work (on PipeWire the PulseAudio layer does a parecord's per-cycle work),
    which the client's own figure leaves out. Ticks of 10 ms: a figure, not a target."""
    idle = statistics.median(u.server for u in usages[IDLE[0]])

    def added(label):
        return statistics.median(u.cpu + u.server for u in usages[label]) - idle

    ours = added(ours_label)
    theirs = "; ".join(f"{label} {added(label):.2f} s" for label in peer_labels)
    row(results, figure + ", with the server", server, f"{ours_label} {ours:.2f} s", theirs,
        f"{ratio(ours, added(peer_labels[0])):.2f}", "(figure)", None)


def measure_monitor_cpu(args, top, server, results):
    seconds, rounds = env_number("BENCH_CPU_SECONDS", 20.0), env_number("BENCH_CPU_ROUNDS", 3)

    def monitor(procs, rig):
        return [start_program(procs, args, "micmonitor", rig)], []

    def pair(procs, rig):
        record = start_parecord(procs, rig, os.path.join(rig.dir, "parecord.wav"))
        reader, player = start_pipe(procs, rig, 5)
        # The reader's Ctrl+C ends the player at the end of its input.
        return [], [record, reader, player]

    usages = cpu_rounds(args, top, server, "monitor-cpu", [("micmonitor", monitor), ("the pair", pair), IDLE],
                        seconds, rounds)
    ours, ours_wake = median_usage(usages["micmonitor"])
    theirs, theirs_wake = median_usage(usages["the pair"])
    row(results, f"CPU of {seconds:g} s record-and-play", server,
        f"micmonitor {ours:.3f} s, {ours_wake / seconds:.0f} wake-ups/s",
        f"parecord + pacat -r | pacat -p (5 ms) {theirs:.3f} s, {theirs_wake / seconds:.0f} wake-ups/s",
        f"{ratio(ours, theirs):.2f} (wake-ups {ratio(ours_wake, theirs_wake):.2f})", "<= 0.8", ours <= 0.8 * theirs)
    with_server_row(results, f"CPU of {seconds:g} s record-and-play", server, usages, "micmonitor", ["the pair"])


def measure_recorder_cpu(args, top, server, results):
    seconds, rounds = env_number("BENCH_CPU_SECONDS", 20.0), env_number("BENCH_CPU_ROUNDS", 3)

    def recorder(procs, rig):
        return [start_program(procs, args, "micrecorder", rig)], []

    def parecord(procs, rig):
        return [], [start_parecord(procs, rig, os.path.join(rig.dir, "parecord.wav"))]

    def arecord(procs, rig):
        env = dict(rig.env, PULSE_SOURCE="mic")
        return [], [procs.start(["arecord", "-q", "-D", "pulse", "-f", "S16_LE", "-r", str(RATE), "-c", str(CHANNELS),
                                 os.path.join(rig.dir, "arecord.wav")], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)]

    def pw_record(procs, rig):
        return [], [procs.start(["pw-record", "--target", "mic", "--rate", str(RATE), "--channels", str(CHANNELS),
                                 "--format", "s16", os.path.join(rig.dir, "pw-record.wav")], env=rig.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]

    candidates = [("micrecorder", recorder), ("parecord", parecord)]
    has_arecord = shutil.which("arecord") is not None
    if has_arecord:
        candidates.append(("arecord -D pulse", arecord))
    else:
        print("  arecord is not installed (alsa-utils): its figure is left out", flush=True)
    # PipeWire's own recorder, a native client as micrecorder is there.
    natives = ["pw-record"] if server == "pipewire" and shutil.which("pw-record") else []
    if natives:
        candidates.append(("pw-record", pw_record))
    candidates.append(IDLE)
    usages = cpu_rounds(args, top, server, "recorder-cpu", candidates, seconds, rounds)
    ours, ours_wake = median_usage(usages["micrecorder"])
    theirs, theirs_wake = median_usage(usages["parecord"])
    theirs_text = f"parecord {theirs:.3f} s, {theirs_wake / seconds:.0f} wake-ups/s"
    ratio_text = f"{ratio(ours, theirs):.2f}"
    if has_arecord:
        alsa, alsa_wake = median_usage(usages["arecord -D pulse"])
        theirs_text += f"; arecord -D pulse {alsa:.3f} s, {alsa_wake / seconds:.0f} wake-ups/s"
        ratio_text += f" (vs arecord {ratio(ours, alsa):.2f})"
    else:
        theirs_text += "; arecord not installed"
    for label in natives:
        native, native_wake = median_usage(usages[label])
        theirs_text += f"; {label} {native:.3f} s, {native_wake / seconds:.0f} wake-ups/s"
        ratio_text += f" (vs {label} {ratio(ours, native):.2f})"
    row(results, f"CPU of {seconds:g} s recording", server, f"micrecorder {ours:.3f} s, {ours_wake / seconds:.0f} "
        "wake-ups/s", theirs_text, ratio_text, "<= 0.85 x parecord", ours <= 0.85 * theirs)
    with_server_row(results, f"CPU of {seconds:g} s recording", server, usages, "micrecorder",
                    ["parecord", *(["arecord -D pulse"] if has_arecord else []), *natives])


def measure_keywait(args, top, server, results):
    """The main thread's wake-ups while the program waits for a key at a terminal,
    counted on that thread alone; parecord's main thread beside them for reference."""
    seconds = env_number("BENCH_KEYWAIT_SECONDS", 10.0)
    names = ["micrecorder", "micmonitor", "parecord"]
    rigs = Rigs(args, top, server, [f"keywait-{name}" for name in names])
    procs = Processes()
    figures = {}
    try:
        children = {name: start_program(procs, args, name, rigs[f"keywait-{name}"], terminal=True)
                    for name in names[:2]}
        children["parecord"] = start_parecord(procs, rigs["keywait-parecord"],
                                              os.path.join(rigs["keywait-parecord"].dir, "parecord.wav"))
        time.sleep(2.0)
        before = {name: sum(thread_counters(child.pid)) for name, child in children.items()}
        threads = {}
        pid = children["micmonitor"].pid
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/comm") as comm:
                threads[tid] = (comm.read().strip(), sum(thread_counters(pid, tid)))
        time.sleep(seconds)
        figures = {name: (sum(thread_counters(child.pid)) - before[name]) / seconds for name, child in children.items()}
        per_thread = []
        for tid, (comm, count) in sorted(threads.items(), key=lambda item: int(item[0])):
            try:
                per_thread.append(f"{comm}({tid}) {(sum(thread_counters(pid, tid)) - count) / seconds:.0f}/s")
            except FileNotFoundError:
                pass
        print(f"  {server} waiting for a key: main threads " +
              ", ".join(f"{name} {value:.1f}/s" for name, value in figures.items()), flush=True)
        print(f"  {server} micmonitor's threads while it waits: " + ", ".join(per_thread), flush=True)
        end_programs([children["micrecorder"], children["micmonitor"]], [children["parecord"]])
        for child in children.values():
            child.wait(timeout=20)
    finally:
        procs.stop_all()
        rigs.stop()
    worst = max(figures["micrecorder"], figures["micmonitor"])
    row(results, "main thread's wake-ups/s waiting for a key", server,
        f"micrecorder {figures['micrecorder']:.1f}, micmonitor {figures['micmonitor']:.1f}",
        f"parecord's main thread {figures['parecord']:.1f}", "", "<= 2", worst <= 2.0)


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
    if shutil.which("strace") is None:
        print("  strace is not installed: the write calls are left out", flush=True)
        row(results, "write calls to the file in 5 s", server, "strace not installed", "", "", "", None)
        return
    seconds = env_number("BENCH_WRITES_SECONDS", 5.0)
    names = ["micmonitor", "micrecorder", "parecord"]
    rigs = Rigs(args, top, server, [f"writes-{name}" for name in names])
    procs = Processes()
    counts = {}
    try:
        logs = {name: os.path.join(rigs[f"writes-{name}"].dir, "strace.log") for name in names}
        files = {"micmonitor": os.path.join(rigs["writes-micmonitor"].run_dir, "test.wav"),
                 "micrecorder": os.path.join(rigs["writes-micrecorder"].dir, "test.wav"),
                 "parecord": os.path.join(rigs["writes-parecord"].dir, "parecord.wav")}
        trace = lambda name: ["strace", "-f", "-y", "-ttt", "--seccomp-bpf", "-e",  # noqa: E731
                              "trace=write,pwrite64,writev,pwritev,pwritev2", "-o", logs[name]]
        ours = [start_program(procs, args, name, rigs[f"writes-{name}"], argv_prefix=trace(name)) for name in names[:2]]
        theirs = start_parecord(procs, rigs["writes-parecord"], files["parecord"], argv_prefix=trace("parecord"))
        start = time.time() + 1.5
        time.sleep(1.5 + seconds)
        end = start + seconds
        end_programs(ours)
        os.kill(traced(theirs), signal.SIGINT)
        for child in [*ours, theirs]:
            child.wait(timeout=30)
        counts = {name: count_file_writes(logs[name], files[name], start, end) for name in names}
    finally:
        procs.stop_all()
        rigs.stop()
    print(f"  {server} write calls to the file in {seconds:g} s: " +
          ", ".join(f"{name} {count}" for name, count in counts.items()), flush=True)
    row(results, f"write calls to the file in {seconds:g} s", server,
        f"micmonitor {counts['micmonitor']}, micrecorder {counts['micrecorder']}", f"parecord {counts['parecord']}",
        f"{ratio(counts['micmonitor'], counts['micrecorder']):.1f} x micrecorder", "", None)


def measure_memory(args, top, server, results):
    """Resident memory of micrecorder and parecord recording the same microphone in its
    own format, at three formats."""
    seconds = env_number("BENCH_MEMORY_SECONDS", 8.0)
    formats = [(48000, 2), (96000, 8), (192000, 8)]
    for rate, channels in formats:
        rigs = Rigs(args, top, server, [f"memory{rate}-{name}" for name in ("micrecorder", "parecord")],
                    ["--rate", str(rate), "--channels", str(channels)])
        procs = Processes()
        try:
            recorder = start_program(procs, args, "micrecorder", rigs[f"memory{rate}-micrecorder"])
            theirs_rig = rigs[f"memory{rate}-parecord"]
            parecord = start_parecord(procs, theirs_rig, os.path.join(theirs_rig.dir, "parecord.wav"),
                                      source_format=theirs_rig.source_sample_format())
            time.sleep(seconds)
            ours_now, theirs_now = rss_kib(recorder.pid), rss_kib(parecord.pid)
            ours_peak, theirs_peak = status_kib(recorder.pid, "VmHWM"), status_kib(parecord.pid, "VmHWM")
            source_format = theirs_rig.source_sample_format()
            end_programs([recorder], [parecord])
            recorder.wait(timeout=30)
            parecord.wait(timeout=30)
        finally:
            procs.stop_all()
            rigs.stop()
        print(f"  {server} memory at {rate} Hz {channels} ch ({source_format[0]}): micrecorder {ours_now} KiB "
              f"(peak {ours_peak}), parecord {theirs_now} KiB (peak {theirs_peak})", flush=True)
        if (rate, channels) == (48000, 2):
            target, met = "within 3 MB of parecord", ours_now - theirs_now <= 3 * 1024
        elif (rate, channels) == (192000, 8):
            target, met = "< 16 MB", ours_now < 16 * 1024
        else:
            target, met = "", None
        row(results, f"RSS at {rate // 1000} kHz {channels} ch ({source_format[0]})", server,
            f"micrecorder {ours_now / 1024:.1f} MB (peak {ours_peak / 1024:.1f})",
            f"parecord {theirs_now / 1024:.1f} MB (peak {theirs_peak / 1024:.1f})",
            f"{(ours_now - theirs_now) / 1024:+.1f} MB", target, met)


def measure_gaps(args, top, server, results):
    seconds = env_number("BENCH_GAPS_SECONDS", 60.0)
    rigs = Rigs(args, top, server, ["gaps-micrecorder", "gaps-parecord"])
    procs = Processes()
    try:
        for _ in range(os.cpu_count() or 2):
            procs.start(["sh", "-c", "while :; do :; done"])
        time.sleep(0.5)
        recorder = start_program(procs, args, "micrecorder", rigs["gaps-micrecorder"])
        parecord = start_parecord(procs, rigs["gaps-parecord"], os.path.join(rigs["gaps-parecord"].dir, "parecord.wav"))
        time.sleep(seconds)
        end_programs([recorder], [parecord])
        recorder.wait(timeout=30)
        parecord.wait(timeout=30)
    finally:
        procs.stop_all()
        rigs.stop()
    ours = wav_check(args, os.path.join(rigs["gaps-micrecorder"].dir, "test.wav"))
    theirs = wav_check(args, os.path.join(rigs["gaps-parecord"].dir, "parecord.wav"))

    def text(report):
        return (f"{report.get('discontinuities', '?')} gaps, {report.get('dropped', '?')} dropped, "
                f"{report.get('repeated', '?')} repeated in {report.get('seconds', '?')} s")

    print(f"  {server} busy cores: micrecorder {text(ours)}; parecord {text(theirs)}", flush=True)
    row(results, f"gaps over {seconds:g} s, every core busy", server, "micrecorder " + text(ours),
        "parecord " + text(theirs), "", "0", ours.get("discontinuities") == "0")


def measure_soak(args, top, server, results):
    seconds = env_number("BENCH_SOAK_SECONDS", 60.0)
    step = max(5.0, min(60.0, seconds / 6))
    rigs = Rigs(args, top, server, ["soak-micrecorder", "soak-parecord"])
    procs = Processes()
    samples = []

    try:
        recorder = start_program(procs, args, "micrecorder", rigs["soak-micrecorder"])
        parecord = start_parecord(procs, rigs["soak-parecord"], os.path.join(rigs["soak-parecord"].dir, "parecord.wav"))
        time.sleep(step)
        start = time.monotonic()
        while True:
            now = time.monotonic() - start
            samples.append((now, cpu_seconds(recorder.pid), rss_kib(recorder.pid), cpu_seconds(parecord.pid),
                            rss_kib(parecord.pid)))
            if now >= seconds - 0.01:
                break
            time.sleep(min(step, seconds - now))
        end_programs([recorder], [parecord])
        recorder.wait(timeout=30)
        parecord.wait(timeout=30)
    finally:
        procs.stop_all()
        rigs.stop()
    print(f"  {server} soak:     t s   micrecorder RSS KiB  CPU s/min   parecord RSS KiB  CPU s/min")
    for before, after in zip(samples, samples[1:]):
        minutes = (after[0] - before[0]) / 60
        print(f"  {server} soak: {after[0]:7.0f}   {after[2]:18d}  {(after[1] - before[1]) / minutes:9.3f}   "
              f"{after[4]:16d}  {(after[3] - before[3]) / minutes:9.3f}")
    first, last = samples[0], samples[-1]
    minutes = (last[0] - first[0]) / 60
    ours_rate, theirs_rate = (last[1] - first[1]) / minutes, (last[3] - first[3]) / minutes
    row(results, f"soak {seconds:g} s: RSS growth, CPU per minute", server,
        f"micrecorder {last[2] - first[2]:+d} KiB (of {last[2]}), {ours_rate:.3f} s/min",
        f"parecord {last[4] - first[4]:+d} KiB (of {last[4]}), {theirs_rate:.3f} s/min",
        f"{ratio(ours_rate, theirs_rate):.2f} CPU", "flat", None)


MEASUREMENTS = {
    "roundtrip": measure_roundtrip,
    "monitor-cpu": measure_monitor_cpu,
    "recorder-cpu": measure_recorder_cpu,
    "keywait": measure_keywait,
    "writes": measure_writes,
    "memory": measure_memory,
    "gaps": measure_gaps,
    "soak": measure_soak,
}
DEFAULT = ["roundtrip", "monitor-cpu", "recorder-cpu", "keywait", "writes", "memory"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rig", required=True)
    parser.add_argument("--server", action="append", choices=SERVERS,
                        help="a server to measure on (again for both; default both)")
    parser.add_argument("measurements", nargs="*", default=DEFAULT,
                        help=f"any of {', '.join(MEASUREMENTS)}, or all (default: {' '.join(DEFAULT)})")
    args = parser.parse_args()
    args.signal = os.path.join(args.build, "tests", "rig", "rig_signal")
    names = list(MEASUREMENTS) if args.measurements == ["all"] else args.measurements
    for name in names:
        if name not in MEASUREMENTS:
            sys.exit(f"bench: unknown measurement {name} ({', '.join(MEASUREMENTS)}, all)")
    results = []
    with tempfile.TemporaryDirectory(prefix="mic-bench-") as top:
        for name in names:
            for server in args.server or SERVERS:
                print(f"== {name} on {server}", flush=True)
                try:
                    MEASUREMENTS[name](args, top, server, results)
                except (subprocess.CalledProcessError, OSError, subprocess.TimeoutExpired) as error:
                    print(f"  {name} on {server} could not be measured: {error}", flush=True)
                    row(results, name, server, f"not measured: {error}", "", "", "", None)
    print()
    header = ("figure", "server", "ours", "theirs", "ratio", "target", "")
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


if __name__ == "__main__":
    main()
