#!/usr/bin/env python3
"""Decode speed beside the peer codecs, on the same audio, in one run.

Makes music-like 16-bit stereo audio with the project's signal helpers, encodes it at every APE
level with the project's encoder, with `flac -8` and with `wavpack -hh`, checks that our decoding
gives the audio back, then times `flac -d`, `wvunpack` and our decoding round after round (the
order rotating) and prints the median ratios beside the goals, single-thread, with the one-block
DecodeBlock loop beside the bulk read and its own ratio to it, then the thread scaling of a long
level-2000 file against `flac -d` of the same audio: one handle's ApeDecoderRead on the threads
ApeDecoderSetThreads gives it, with the heap it holds. Every time is the wall time of a whole
process writing its PCM nowhere, so start-up and file reading count alike for everyone. The
machine's load average is printed before and after, as the machine may be shared.

  bench/compare-peers.py [--build build/release] [--ours read|cli] [--rounds 7] [--seconds 180]

--ours read (the default) times bench/ApePeerBench: the exports as a host calls them,
ApeDecoderRead in requests of 65536 blocks, with the classic ApeDecoderDecodeBlock loop beside it
(goal: within BLOCK_LOOP_GOAL times the bulk read, as the median over rounds of the two in the
same round). --ours cli times `audiodec decode --raw FILE - -q` for the levels; the thread rows
are always the library's. --threads is the largest thread count of those rows (1, 2, 4 and 8 are
always there; 0 skips them). The peers come from Debian's flac and wavpack packages
(scripts/setup-debian.sh installs them).
"""

import argparse
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LEVELS = [1000, 2000, 3000, 4000, 5000]
# (level, peer, at most this many times the peer's time), single-thread
GOALS = {1000: ("flac", 1.75), 2000: ("flac", 2.25), 3000: ("wv", 0.6), 4000: ("flac", 3.6),
         5000: ("flac", 8.0)}
# The one-block loop at most this many times the bulk read, at every level.
BLOCK_LOOP_GOAL = 1.15


def load():
    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg())


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def timed(command):
    with open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        run(command, stdout=sink, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start


def machine():
    model = platform.processor() or "unknown processor"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} logical processors, {platform.system()} {platform.release()}"


def version(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True).stdout + \
              subprocess.run(command, capture_output=True, text=True).stderr
        return out.strip().splitlines()[0] if out.strip() else "?"
    except OSError:
        return "missing"


# (threads, at most this many times flac -d's time) for the long file through one handle's Read
THREAD_GOALS = {2: 1.3, 4: 0.75, 8: 0.4}


def library_thread_rows(args, helper, tool, path):
    """A long level-2000 file through one handle's ApeDecoderRead with ApeDecoderSetThreads,
    against `flac -d` of the same audio in the same rounds; the heap the handle holds beside the
    limit of 8 MB plus two frames' PCM per thread."""
    load_before = load()
    run([helper, "wav", str(args.long_seconds), path("long.wav")])
    run([tool, "encode", path("long.wav"), path("long.ape"), "-c", "2000"],
        stdout=subprocess.DEVNULL)
    run(["flac", "-8", "-s", "-f", "-o", path("long.flac"), path("long.wav")])
    run([helper, "decode", path("long.ape"), "--repeat", "1", "--library-threads",
         str(args.threads), "--out", path("long.raw")], stdout=subprocess.DEVNULL)
    with open(path("long.wav"), "rb") as wav, open(path("long.raw"), "rb") as raw:
        if wav.read()[44:] != raw.read():
            sys.exit(f"the long file did not decode to the input on {args.threads} threads")
    counts = sorted({1, 2, 4, 8, args.threads})
    jobs = {"flac": ["flac", "-d", "-s", "-c", path("long.flac")]}
    for n in counts:
        jobs[n] = [helper, "decode", path("long.ape"), "--repeat", "1", "--library-threads",
                   str(n)]
    times = {name: [] for name in jobs}
    ratios = {n: [] for n in counts}
    names = list(jobs)
    for r in range(args.rounds):
        this = {}
        for name in names[r % len(names):] + names[:r % len(names)]:
            this[name] = timed(jobs[name])
            times[name].append(this[name])
        for n in counts:
            ratios[n].append(this[n] / this["flac"])
    held = {}
    for n in counts:
        out = subprocess.run([helper, "memory", path("long.ape"), "--library-threads", str(n)],
                             check=True, capture_output=True, text=True).stdout.split()
        held[n] = (int(out[1]), int(out[2]))
    print(f"\n{args.long_seconds} s at level 2000, one handle's ApeDecoderRead on "
          f"ApeDecoderSetThreads threads; before: {load_before}\n")
    print("| decoder | time | vs flac -d | goal | heap held | limit |")
    print("|---|---|---|---|---|---|")
    print(f"| flac -d | {statistics.median(times['flac']) * 1000:.0f} ms | 1.00x | | | |")
    for n in counts:
        ratio = statistics.median(ratios[n])
        goal = THREAD_GOALS.get(n)
        verdict = f"<= {goal}x: {'met' if ratio <= goal else 'not met'}" if goal else ""
        peak, frame = held[n]
        limit = f"{(8 * 2**20 + 2 * frame * n) / 2**20:.1f} MiB" if n > 1 else ""
        print(f"| APE 2000, {n} thread{'s' if n > 1 else ''} | "
              f"{statistics.median(times[n]) * 1000:.0f} ms | {ratio:.2f}x | {verdict} | "
              f"{peak / 2**20:.1f} MiB | {limit} |")
    print(f"after: {load()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release", help="the project's build folder")
    parser.add_argument("--ours", choices=["read", "cli"], default="read")
    parser.add_argument("--seconds", type=int, default=180)
    parser.add_argument("--long-seconds", type=int, default=180)
    parser.add_argument("--threads", type=int, default=8, help="for the thread rows; 0: none")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    helper = os.path.join(args.build, "bench", "ApePeerBench")
    tool = os.path.join(args.build, "tools", "audiodec")
    for path in (helper, tool):
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} is missing: build the project (Release) first")
    for peer in ("flac", "wavpack", "wvunpack"):
        if shutil.which(peer) is None:
            sys.exit(f"{peer} is missing: run scripts/setup-debian.sh")

    work = tempfile.mkdtemp(prefix="audiodec-peers-")
    try:
        def path(name):
            return os.path.join(work, name)

        help_text = subprocess.run([tool, "decode", "--help"], capture_output=True,
                                   text=True)
        cli_threads = "--threads" in help_text.stdout + help_text.stderr

        def ours(ape, threads=1, api="read"):
            if args.ours == "cli" and api == "read" and (threads == 1 or cli_threads):
                # Bare PCM, and one thread unless asked: the tool would pick several by itself.
                extra = ["--threads", str(threads)] if cli_threads else []
                return [tool, "decode", *extra, "--raw", ape, "-", "-q"]
            return [helper, "decode", ape, "--repeat", "1", "--threads", str(threads),
                    "--api", api]

        print(f"machine: {machine()}")
        print(f"date: {datetime.date.today().isoformat()}; ours: {args.ours}; "
              f"{version(['flac', '--version'])}; {version(['wavpack', '--version'])}")
        print(f"before: {load()}")
        run([helper, "wav", str(args.seconds), path("in.wav")])
        for level in LEVELS:
            run([tool, "encode", path("in.wav"), path(f"{level}.ape"), "-c", str(level)],
                stdout=subprocess.DEVNULL)
            # Our decoding must give the audio back before its time means anything.
            run([helper, "decode", path(f"{level}.ape"), "--repeat", "1", "--out",
                 path("check.raw")], stdout=subprocess.DEVNULL)
            with open(path("in.wav"), "rb") as wav, open(path("check.raw"), "rb") as raw:
                if wav.read()[44:] != raw.read():
                    sys.exit(f"level {level} did not decode to the input")
            if args.ours == "cli":
                with open(path("check.raw"), "wb") as raw:
                    run(ours(path(f"{level}.ape")), stdout=raw)
                with open(path("in.wav"), "rb") as wav, open(path("check.raw"), "rb") as raw:
                    if wav.read()[44:] != raw.read():
                        sys.exit(f"level {level} did not decode to the input through the tool")
        run(["flac", "-8", "-s", "-f", "-o", path("in.flac"), path("in.wav")])
        run(["wavpack", "-hh", "-q", "-y", path("in.wav"), "-o", path("in.wv")])

        jobs = {"flac": ["flac", "-d", "-s", "-c", path("in.flac")],
                "wv": ["wvunpack", "-q", "-y", path("in.wv"), "-o", "-"]}
        for level in LEVELS:
            jobs[level] = ours(path(f"{level}.ape"))
            jobs[f"block{level}"] = ours(path(f"{level}.ape"), api="block")
        names = list(jobs)
        times = {name: [] for name in names}
        ratios = {level: [] for level in LEVELS}
        block_ratios = {level: [] for level in LEVELS}
        for r in range(args.rounds):
            this = {}
            for name in names[r % len(names):] + names[:r % len(names)]:
                this[name] = timed(jobs[name])
                times[name].append(this[name])
            for level in LEVELS:
                ratios[level].append(this[level] / this[GOALS[level][0]])
                block_ratios[level].append(this[f"block{level}"] / this[level])

        size = os.path.getsize(path("in.wav"))
        how = "audiodec decode --raw FILE - -q" if args.ours == "cli" else \
            "ApeDecoderRead, 65536 blocks a request"
        print(f"after the single-thread rounds: {load()}")
        print(f"\n{args.seconds} s of 16-bit stereo, one thread, {args.rounds} rounds, medians "
              f"(ratio: median over rounds of ours / the peer in the same round); ours: {how}; "
              f"DecodeBlock: the one-block loop through the exports, and its median ratio to "
              f"the bulk read in the same round\n")
        print("| decoder | file size | time | ratio | goal | DecodeBlock loop | loop / read |")
        print("|---|---|---|---|---|---|---|")
        for peer, label, file in (("flac", "`flac -d` (`flac -8`)", "in.flac"),
                                  ("wv", "`wvunpack` (`wavpack -hh`)", "in.wv")):
            print(f"| {label} | {100 * os.path.getsize(path(file)) / size:.1f} % | "
                  f"{statistics.median(times[peer]) * 1000:.0f} ms | | | | |")
        for level in LEVELS:
            peer, goal = GOALS[level]
            ratio = statistics.median(ratios[level])
            verdict = "met" if ratio <= goal else "not met"
            block = statistics.median(block_ratios[level])
            block_verdict = "met" if block <= BLOCK_LOOP_GOAL else "not met"
            peer_name = "flac" if peer == "flac" else "wvunpack"
            print(f"| level {level} | "
                  f"{100 * os.path.getsize(path(f'{level}.ape')) / size:.1f} % | "
                  f"{statistics.median(times[level]) * 1000:.0f} ms | {ratio:.2f}x {peer_name} | "
                  f"<= {goal}x: {verdict} | "
                  f"{statistics.median(times[f'block{level}']) * 1000:.0f} ms | "
                  f"{block:.2f}x (<= {BLOCK_LOOP_GOAL}x: {block_verdict}) |")

        if args.threads >= 2:
            library_thread_rows(args, helper, tool, path)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
