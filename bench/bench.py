"""Measures micrecorder and micmonitor beside the sound server's own tools, each figure
taken side by side in one run (the machine is shared and noisy), and prints a table.
Run through bench/run, which builds the programs first."""

import argparse
import os
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
RATE, CHANNELS = 48000, 2


class Rig:
    """A private sound server of tests/rig/sound_rig.sh, stopped by its own PIDs."""

    def __init__(self, script, signal_path, top, name, options=()):
        self.script = script
        self.dir = os.path.join(top, name)
        subprocess.run(["bash", script, "start", self.dir, "--signal", signal_path, *options],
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

    def stop(self):
        subprocess.run(["bash", self.script, "stop", self.dir], check=False)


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
        self.children = []


def cpu_seconds(pid):
    """utime + stime of a running process, from /proc."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def wait_rusage(child):
    """Waits for a child and gives its user + system CPU and peak RSS."""
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def start_recorder(procs, build, rig):
    """micrecorder with a pipe for standard input: a line on it is the key."""
    return procs.start([os.path.join(build, "recorder", "micrecorder")], cwd=rig.run_dir, env=rig.env,
                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def start_monitor(procs, build, rig):
    return procs.start([os.path.join(build, "monitor", "micmonitor")], cwd=rig.run_dir, env=rig.env,
                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def press_key(child):
    child.stdin.write(b"\n")
    child.stdin.flush()


def end_recordings(recorder, *parecords):
    """Ends ours with a key and theirs with Ctrl+C, as a user would, at the same moment."""
    press_key(recorder)
    for parecord in parecords:
        parecord.send_signal(signal.SIGINT)


def start_parecord(procs, rig, path, source="mic", extra=()):
    return procs.start(["parecord", "-d", source, f"--rate={RATE}", f"--channels={CHANNELS}", "--format=s16le",
                        *extra, path], env=rig.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_wav(path):
    """Channel 0 of a 16-bit WAV (RIFF or RF64), walking its chunks."""
    with open(path, "rb") as wav:
        data = wav.read()
    at, channels, samples = 12, CHANNELS, b""
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"fmt ":
            channels = struct.unpack_from("<H", data, at + 10)[0]
        if tag == b"data":
            samples = data[at + 8:] if size in (0, 0xFFFFFFFF) else data[at + 8:at + 8 + size]
            break
        at += 8 + size + (size & 1)
    count = len(samples) // 2
    values = struct.unpack(f"<{count}h", samples[:count * 2])
    return values[0::channels]


def wav_check(build, path):
    out = subprocess.run([os.path.join(build, "tests", "rig", "wav_check"), path], capture_output=True, text=True)
    report = {}
    for line in out.stdout.splitlines():
        key, _, value = line.partition(": ")
        report[key] = value
    return report


def click_intervals_ms(samples, threshold=4000, quiet=96):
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


# --- measurements -----------------------------------------------------------------

def measure_cpu(args, top, results):
    seconds, rounds = float(os.environ.get("BENCH_CPU_SECONDS", 10)), int(os.environ.get("BENCH_CPU_ROUNDS", 3))
    rig = Rig(args.rig, args.signal, top, "cpu")
    procs = Processes()
    rows = []
    try:
        for round_ in range(rounds):
            time.sleep(0.5)
            recorder = start_recorder(procs, args.build, rig)
            parecord = start_parecord(procs, rig, os.path.join(rig.dir, "parecord.wav"))
            parecord10 = start_parecord(procs, rig, os.path.join(rig.dir, "parecord10.wav"), extra=["--latency-msec=10"])
            time.sleep(seconds)
            end_recordings(recorder, parecord, parecord10)
            ours, _ = wait_rusage(recorder)
            theirs, _ = wait_rusage(parecord)
            theirs10, _ = wait_rusage(parecord10)
            procs.children = []
            rows.append((ours, theirs, theirs10))
            print(f"  cpu round {round_ + 1}: micrecorder {ours:.3f} s, parecord {theirs:.3f} s, "
                  f"parecord --latency-msec=10 {theirs10:.3f} s", flush=True)
    finally:
        procs.stop_all()
        rig.stop()
    median_ratio = statistics.median(ratio(o, t) for o, t, _ in rows)
    median_ratio10 = statistics.median(ratio(o, t) for o, _, t in rows)
    results.append((f"CPU of {seconds:g} s recording (user+sys)",
                    f"micrecorder {statistics.median(r[0] for r in rows):.3f} s",
                    f"parecord {statistics.median(r[1] for r in rows):.3f} s "
                    f"(at 10 ms: {statistics.median(r[2] for r in rows):.3f} s)",
                    f"{median_ratio:.2f} (vs 10 ms: {median_ratio10:.2f})", "<= 1.5"))


def measure_roundtrip(args, top, results):
    options = ["--mic-hears-speakers"]
    rigs = {name: Rig(args.rig, args.signal, top, f"loop-{name}", options) for name in ("monitor", "loopback", "pipe")}
    procs = Processes()
    click = os.path.join(top, "click.raw")
    with open(click, "wb") as out:
        out.write(struct.pack("<hh", 20000, 20000) * 48 + b"\0" * 4 * 480)
    figures = {}
    try:
        monitor = start_monitor(procs, args.build, rigs["monitor"])
        rigs["loopback"].pactl("load-module", "module-loopback", "source=mic", "sink=spk", "latency_msec=10")
        pipe_env = rigs["pipe"].env
        reader = procs.start(["pacat", "-r", "-d", "mic", "--raw", "--format=s16le", f"--rate={RATE}",
                              f"--channels={CHANNELS}", "--latency-msec=10"], env=pipe_env, stdout=subprocess.PIPE)
        procs.start(["pacat", "-p", "-d", "spk", "--raw", "--format=s16le", f"--rate={RATE}", f"--channels={CHANNELS}",
                     "--latency-msec=10"], env=pipe_env, stdin=reader.stdout)
        reader.stdout.close()
        recordings = {name: os.path.join(rigs[name].dir, "loop.wav") for name in ("loopback", "pipe")}
        for name, path in recordings.items():
            start_parecord(procs, rigs[name], path, extra=["--latency-msec=10"])
        time.sleep(2.0)
        for rig in rigs.values():
            subprocess.run(["pacat", "-p", "-d", "spk", "--raw", "--format=s16le", f"--rate={RATE}",
                            f"--channels={CHANNELS}", click], env=rig.env, check=True)
        time.sleep(3.0)
        press_key(monitor)
        monitor.wait(timeout=20)
        for child in procs.children:
            if child.args[0] == "parecord":
                child.send_signal(signal.SIGINT)
                child.wait(timeout=10)
        recordings["monitor"] = os.path.join(rigs["monitor"].run_dir, "test.wav")
        for name, path in recordings.items():
            intervals = click_intervals_ms(read_wav(path))
            figures[name] = (statistics.median(intervals) if intervals else float("nan"), len(intervals))
            print(f"  round trip {name}: {len(intervals)} repeats, median {figures[name][0]:.2f} ms"
                  + (f", range {min(intervals):.2f}-{max(intervals):.2f} ms" if intervals else ""), flush=True)
    finally:
        procs.stop_all()
        for rig in rigs.values():
            rig.stop()
    results.append(("Monitor round trip (median click repeat)", f"micmonitor {figures['monitor'][0]:.1f} ms",
                    f"loopback {figures['loopback'][0]:.1f} ms, pipe {figures['pipe'][0]:.1f} ms",
                    f"{ratio(figures['monitor'][0], figures['pipe'][0]):.2f} of the pipe", "<= 12 ms"))


def measure_gaps(args, top, results):
    seconds = float(os.environ.get("BENCH_GAPS_SECONDS", 60))
    rig = Rig(args.rig, args.signal, top, "gaps")
    procs = Processes()
    try:
        for _ in range(os.cpu_count() or 2):
            procs.start(["sh", "-c", "while :; do :; done"])
        time.sleep(0.5)
        recorder = start_recorder(procs, args.build, rig)
        parecord = start_parecord(procs, rig, os.path.join(rig.dir, "parecord.wav"))
        time.sleep(seconds)
        end_recordings(recorder, parecord)
        recorder.wait(timeout=30)
        parecord.wait(timeout=30)
    finally:
        procs.stop_all()
        rig.stop()
    ours = wav_check(args.build, os.path.join(rig.dir, "test.wav"))
    theirs = wav_check(args.build, os.path.join(rig.dir, "parecord.wav"))

    def text(report):
        return (f"{report.get('discontinuities', '?')} gaps, {report.get('dropped', '?')} dropped, "
                f"{report.get('repeated', '?')} repeated in {report.get('seconds', '?')} s")

    print(f"  busy cores: micrecorder {text(ours)}; parecord {text(theirs)}", flush=True)
    results.append((f"Gaps over {seconds:g} s, every core busy", "micrecorder " + text(ours), "parecord " + text(theirs),
                    "", "0"))


def measure_soak(args, top, results):
    seconds = float(os.environ.get("BENCH_SOAK_SECONDS", 60))
    step = max(5.0, min(60.0, seconds / 6))
    rig = Rig(args.rig, args.signal, top, "soak")
    procs = Processes()
    samples = []
    try:
        recorder = start_recorder(procs, args.build, rig)
        parecord = start_parecord(procs, rig, os.path.join(rig.dir, "parecord.wav"))
        time.sleep(step)
        start = time.monotonic()
        while True:
            now = time.monotonic() - start
            samples.append((now, cpu_seconds(recorder.pid), rss_kib(recorder.pid), cpu_seconds(parecord.pid),
                            rss_kib(parecord.pid)))
            if now >= seconds - 0.01:
                break
            time.sleep(min(step, seconds - now))
        end_recordings(recorder, parecord)
        recorder.wait(timeout=30)
        parecord.wait(timeout=30)
    finally:
        procs.stop_all()
        rig.stop()
    print("  soak:     t s   micrecorder RSS KiB  CPU s/min   parecord RSS KiB  CPU s/min")
    for before, after in zip(samples, samples[1:]):
        minutes = (after[0] - before[0]) / 60
        print(f"  soak: {after[0]:7.0f}   {after[2]:18d}  {(after[1] - before[1]) / minutes:9.3f}   "
              f"{after[4]:16d}  {(after[3] - before[3]) / minutes:9.3f}")
    first, last = samples[0], samples[-1]
    minutes = (last[0] - first[0]) / 60
    ours_rate, theirs_rate = (last[1] - first[1]) / minutes, (last[3] - first[3]) / minutes
    results.append((f"Soak {seconds:g} s: RSS growth, CPU per minute",
                    f"micrecorder {last[2] - first[2]:+d} KiB (of {last[2]}), {ours_rate:.3f} s/min",
                    f"parecord {last[4] - first[4]:+d} KiB (of {last[4]}), {theirs_rate:.3f} s/min",
                    f"{ratio(ours_rate, theirs_rate):.2f} CPU", "flat"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rig", required=True)
    parser.add_argument("measurements", nargs="*", default=["cpu", "roundtrip", "gaps", "soak"])
    args = parser.parse_args()
    args.signal = os.path.join(args.build, "tests", "rig", "rig_signal")
    table = {"cpu": measure_cpu, "roundtrip": measure_roundtrip, "gaps": measure_gaps, "soak": measure_soak}
    results = []
    with tempfile.TemporaryDirectory(prefix="mic-bench-") as top:
        for name in args.measurements:
            if name not in table:
                sys.exit(f"bench: unknown measurement {name} (cpu, roundtrip, gaps, soak)")
            print(f"== {name}", flush=True)
            table[name](args, top, results)
    print()
    widths = [max(len(row[i]) for row in results + [("figure", "ours", "theirs", "ratio", "target")]) for i in range(5)]
    for row in [("figure", "ours", "theirs", "ratio", "target")] + results:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main()
