"""How much audiodec.read costs beside the library's own bulk Read, and how threads scale.

    AUDIODEC_LIBRARY=build/release/src/libaudiodec.so PYTHONPATH=python \\
        /usr/bin/python3 python/bench/bench_read.py [--seconds 60] [--repeat 7] [--threads 8]

Makes a music-like signal, encodes it with oggenc, lame and the project's own APE encoder (the
audiodec tool of a build folder; --tool names another), then for each file and dtype times
(the best of --repeat runs, the two kinds taking turns):

  C Read     one handle, the sample format the package uses for that dtype (F32 for floats,
             S32 for integers), one Read call per 2**20 frames into a buffer allocated and
             touched before the clock starts: the library's bulk path and nothing else;
  read       audiodec.read(path, dtype=...), which opens, allocates, decodes and converts.

Then the same file read eight times one after the other and on eight threads at once (medians
of three), and each APE file read with the library's decoding threads (read(threads=8))
against without.
"""

from __future__ import annotations

import argparse
import ctypes
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

import audiodec  # noqa: E402
from audiodec._decoder import options as handle_options  # noqa: E402
from audiodec._library import AudiodecInfo, library  # noqa: E402

LIBRARY_FORMAT = {"float64": 1, "float32": 1, "int32": 2, "int16": 2}


def signal(rate: int, seconds: float) -> np.ndarray:
    rng = np.random.default_rng(1)
    t = np.arange(int(rate * seconds)) / rate
    left = sum(np.sin(2 * np.pi * f * t) for f in (220.0, 277.2, 329.6, 440.0, 1760.0))
    right = sum(np.sin(2 * np.pi * f * 1.01 * t + 1) for f in (196.0, 246.9, 293.7, 880.0))
    noise = rng.standard_normal((len(t), 2))
    swell = 0.6 + 0.4 * np.sin(2 * np.pi * 0.3 * t)
    out = np.stack([left, right], axis=1) * 0.12 * swell[:, None]
    return np.clip((out + 0.02 * noise) * 32767, -32768, 32767).astype("<i2")


def make_files(folder: str, seconds: float, tool: str) -> dict:
    wav = os.path.join(folder, "music.wav")
    with wave.open(wav, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(signal(44100, seconds).tobytes())
    files = {
        "OGG q4": (["oggenc", "-Q", "-q", "4", "-o", "{out}", wav], "music.ogg"),
        "MP3 192k": (["lame", "--quiet", "-b", "192", wav, "{out}"], "music.mp3"),
        "APE 2000": ([tool, "encode", wav, "{out}", "-c", "2000", "-f"], "music2000.ape"),
        "APE 4000": ([tool, "encode", wav, "{out}", "-c", "4000", "-f"], "music4000.ape"),
    }
    made = {}
    for label, (command, name) in files.items():
        out = os.path.join(folder, name)
        subprocess.run([part.replace("{out}", out) for part in command], check=True,
                       stdout=subprocess.DEVNULL)
        made[label] = out
    return made


class CRead:
    """The library's bulk Read on one handle, driven as a C host would, timed around the Read
    calls only."""

    def __init__(self) -> None:
        self.lib = library()

    def run(self, path: str, sample_format: int) -> float:
        lib = self.lib
        error = ctypes.c_int(0)
        handle = lib.AudiodecOpen(os.fsencode(path), ctypes.byref(handle_options(sample_format, 0)),
                                  ctypes.byref(error))
        assert handle, error.value
        try:
            info = AudiodecInfo()
            info.size = ctypes.sizeof(AudiodecInfo)
            assert lib.AudiodecGetInfo(handle, ctypes.byref(info)) == 0
            total, channels = info.total_frames, info.channels
            buffer = np.ones((total + 1, channels), dtype=np.int32)  # touched: no page faults
            base, frame_bytes, done = buffer.ctypes.data, buffer.strides[0], 0
            started = time.perf_counter()
            while True:
                got = lib.AudiodecRead(handle, ctypes.c_void_p(base + done * frame_bytes),
                                       min(1 << 20, total + 1 - done))
                if got <= 0:
                    break
                done += got
            elapsed = time.perf_counter() - started
            assert done == total, (done, total)
            return elapsed
        finally:
            lib.AudiodecClose(handle)


def clocked(work) -> float:
    started = time.perf_counter()
    work()
    return time.perf_counter() - started


def timed(work, repeat: int) -> float:
    return statistics.median(clocked(work) for _ in range(repeat))


def paired(first, second, repeat: int) -> tuple:
    """Best times of two kinds of work run in turn, so that a busy moment of a shared machine
    falls on both alike."""
    times_first, times_second = [], []
    for _ in range(repeat):
        times_first.append(first())
        times_second.append(clocked(second))
    return min(times_first), min(times_second)


def threads_speedup(path: str, threads: int, dtype: str) -> tuple:
    def one():
        audiodec.read(path, dtype=dtype)

    serial = timed(lambda: [one() for _ in range(threads)], 3)

    def together():
        workers = [threading.Thread(target=one) for _ in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()

    parallel = timed(together, 3)
    return serial, parallel


def default_tool() -> str:
    found = sorted(glob.glob(os.path.join(REPOSITORY, "build", "release", "tools", "audiodec")))
    return found[0] if found else "audiodec"


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    options.add_argument("--seconds", type=float, default=60.0)
    options.add_argument("--repeat", type=int, default=7)
    options.add_argument("--threads", type=int, default=8)
    options.add_argument("--tool", default=default_tool())
    arguments = options.parse_args()
    print(f"library {library().path} {audiodec.__version__}, {arguments.seconds:g} s of 44.1 kHz "
          f"stereo, best of {arguments.repeat}, {os.cpu_count()} processors")
    with tempfile.TemporaryDirectory() as folder:
        files = make_files(folder, arguments.seconds, arguments.tool)
        c_read = CRead()
        print(f"{'file':10} {'dtype':8} {'C Read ms':>10} {'read ms':>9} {'ratio':>6}")
        for label, path in files.items():
            for dtype in ("float64", "float32", "int32", "int16"):
                c_time, py_time = paired(
                    lambda: c_read.run(path, LIBRARY_FORMAT[dtype]),
                    lambda: audiodec.read(path, dtype=dtype), arguments.repeat)
                print(f"{label:10} {dtype:8} {c_time * 1e3:10.1f} {py_time * 1e3:9.1f} "
                      f"{py_time / c_time:6.2f}")
        print(f"\n{arguments.threads} reads of one file, float32: one after the other, "
              "and on threads at once")
        for label, path in files.items():
            serial, parallel = threads_speedup(path, arguments.threads, "float32")
            print(f"{label:10} serial {serial * 1e3:8.1f} ms  threads {parallel * 1e3:8.1f} ms  "
                  f"speedup {serial / parallel:4.1f}x")
        print(f"\none APE file, float32, read(threads={arguments.threads}) against read()")
        for label, path in files.items():
            if label.startswith("APE"):
                alone, helped = paired(
                    lambda: clocked(lambda: audiodec.read(path, dtype="float32")),
                    lambda: audiodec.read(path, dtype="float32", threads=arguments.threads),
                    arguments.repeat)
                print(f"{label:10} none {alone * 1e3:8.1f} ms  threads {helped * 1e3:8.1f} ms  "
                      f"speedup {alone / helped:4.1f}x")


if __name__ == "__main__":
    main()
