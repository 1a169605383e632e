"""The APE files the tests decode, from three sets:

- the build's: the files the project's encoder makes at build time, with a manifest, in the build
  folder's tests/ape-fixtures (AUDIODEC_APE_FIXTURE_DIR, else found from the library's build
  folder): every version, level, layout and depth, damaged frames;
- encoded here: WAV files written from known samples, made into APE files by the `audiodec`
  tool's encode command (AUDIODEC_TOOL, else the library's build folder's tools/audiodec, else
  PATH), so that the PCM they must decode to is known;
- the conformance set, where it is present (AUDIODEC_CONFORMANCE_DIR, else ../shared).

A set that should be there and is not gives one row that fails, saying where it looked.
"""

from __future__ import annotations

import csv
import hashlib
import os
import shutil
import subprocess
import wave
from typing import Dict, List, NamedTuple, Optional, Tuple

import numpy as np

from audiodec._library import library

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class ApeRow(NamedTuple):
    id: str  # "<set>:<file name>"
    path: str  # "" for an encoded row until its file is made
    version: int
    level: int
    channels: int
    bits: int
    samplerate: int
    frames: int
    damaged: Tuple[int, ...]  # the APE frames (0 first) that fail their check
    md5: Optional[str]  # of the PCM as the file stores it, where the set knows it
    missing: Optional[str] = None  # why the set is absent: the row fails with it

    @property
    def set(self) -> str:
        return self.id.split(":", 1)[0]

    @property
    def name(self) -> str:
        return self.id.split(":", 1)[1]

    @property
    def pcm_bytes(self) -> int:
        return self.frames * self.channels * self.bits // 8


def _build_folder() -> Optional[str]:
    """The build folder the loaded library comes from (build/<name>), if it is one."""
    path = library().path
    folder = os.path.dirname(os.path.abspath(path)) if os.sep in path else ""
    if os.path.basename(folder) != "src":
        return None
    return os.path.dirname(folder)


def fixture_folder() -> Optional[str]:
    configured = os.environ.get("AUDIODEC_APE_FIXTURE_DIR")
    if configured:
        return configured
    build = _build_folder()
    return None if build is None else os.path.join(build, "tests", "ape-fixtures")


def conformance_folder() -> str:
    configured = os.environ.get("AUDIODEC_CONFORMANCE_DIR")
    base = configured or os.path.join(os.path.dirname(REPOSITORY), "shared", "conformance")
    return os.path.join(base, "ape")


def _manifest(path: str) -> List[Dict[str, str]]:
    with open(path, newline="", encoding="utf-8") as lines:
        return list(csv.DictReader(lines, delimiter="\t"))


def _frames(listed: str) -> Tuple[int, ...]:
    """Frames listed as "1,4,6" ("" or "-" for none)."""
    return tuple(int(frame) for frame in listed.split(",") if frame.strip() not in ("", "-"))


def _absent(set_name: str, why: str) -> ApeRow:
    return ApeRow(f"{set_name}:absent", "", 0, 0, 0, 0, 0, 0, (), None, why)


def fixture_rows() -> List[ApeRow]:
    folder = fixture_folder()
    manifest = os.path.join(folder or "", "manifest.tsv")
    if folder is None or not os.path.exists(manifest):
        where = manifest if folder else f"no build folder beside {library().path}"
        return [_absent("build", f"no APE fixtures ({where}): build the tests (the "
                        "audiodec_ape_fixtures target) or set AUDIODEC_APE_FIXTURE_DIR")]
    return [ApeRow(f"build:{row['name']}", os.path.join(folder, row["name"]),
                   int(row["version"]), int(row["level"]), int(row["channels"]),
                   int(row["bits"]), int(row["sampleRate"]), int(row["blockCount"]),
                   _frames(row["damagedFrames"]), None) for row in _manifest(manifest)]


def conformance_rows() -> List[ApeRow]:
    """The conformance set's rows: none where it is absent, unless CI=true asks for it."""
    manifest = os.path.join(conformance_folder(), "manifest.tsv")
    if not os.path.exists(manifest):
        if os.environ.get("CI") == "true":
            return [_absent("conformance", f"CI=true but the conformance files are missing: "
                            f"{manifest}")]
        return []
    return [ApeRow(f"conformance:{row['name']}",
                   os.path.join(conformance_folder(), row["name"]), int(row["version"]),
                   int(row["level"]), int(row["channels"]), int(row["bits"]),
                   int(row["sampleRate"]), int(row["blockCount"]), _frames(row["corruptFrames"]),
                   row["pcmMd5"]) for row in _manifest(manifest)]


# name: rate, channels, bits, level, version, frames; the signal is music-like noise at the
# depth's full range, in its low bits too.
ENCODED = {
    "m8_l1000.ape": (22050, 1, 8, 1000, 3990, 20000),
    "s16_l3000.ape": (44100, 2, 16, 3000, 3990, 70000),
    "s24_l5000.ape": (48000, 2, 24, 5000, 3990, 50000),
    "m16_l4000_v3950.ape": (32000, 1, 16, 4000, 3950, 30000),
    "s16_l2000_v3930.ape": (44100, 2, 16, 2000, 3930, 80000),
}


def encoded_rows() -> List[ApeRow]:
    return [ApeRow(f"encoded:{name}", "", version, level, channels, bits, rate, frames, (), None)
            for name, (rate, channels, bits, level, version, frames) in ENCODED.items()]


def rows() -> List[ApeRow]:
    return fixture_rows() + encoded_rows() + conformance_rows()


def tool() -> Optional[str]:
    configured = os.environ.get("AUDIODEC_TOOL")
    if configured:
        return configured
    build = _build_folder()
    if build is not None and os.access(os.path.join(build, "tools", "audiodec"), os.X_OK):
        return os.path.join(build, "tools", "audiodec")
    return shutil.which("audiodec")


def stored_pcm(rate: int, channels: int, bits: int, frames: int, seed: int) -> bytes:
    """Samples as a WAV file stores them (8-bit offset by 128, little-endian)."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames)[:, None] / rate
    tone = np.sin(2 * np.pi * np.array([220.0, 331.0][:channels]) * t) * 0.6
    noise = rng.standard_normal((frames, channels)) * 0.1
    top = (1 << (bits - 1)) - 1
    values = np.clip(np.round((tone + noise) * top), -top - 1, top).astype(np.int64)
    if bits == 8:
        return (values + 128).astype(np.uint8).tobytes()
    if bits == 16:
        return values.astype("<i2").tobytes()
    return values.astype("<i4").view(np.uint8).reshape(-1, 4)[:, :3].tobytes()


def make_encoded(folder: str) -> Dict[str, ApeRow]:
    """The encoded set's files in ``folder``: {name: its row}; raises RuntimeError when the
    tool is missing or fails."""
    encoder = tool()
    if encoder is None:
        raise RuntimeError("the audiodec tool is missing (set AUDIODEC_TOOL, or build the "
                           "tools beside the library)")
    made = {}
    for seed, row in enumerate(encoded_rows(), start=1):
        pcm = stored_pcm(row.samplerate, row.channels, row.bits, row.frames, seed)
        wav = os.path.join(folder, row.name[:-4] + ".wav")
        with wave.open(wav, "wb") as out:
            out.setnchannels(row.channels)
            out.setsampwidth(row.bits // 8)
            out.setframerate(row.samplerate)
            out.writeframes(pcm)
        path = os.path.join(folder, row.name)
        command = [encoder, "encode", "-q", "-c", str(row.level), "--file-version",
                   str(row.version), wav, path]
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr}")
        made[row.name] = row._replace(path=path, md5=hashlib.md5(pcm).hexdigest())
    return made
