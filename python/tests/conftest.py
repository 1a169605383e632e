"""Shared fixtures: the library's classic loop as the reference, generated Ogg Vorbis and MP3
files, the APE sets (ape_sets)."""

from __future__ import annotations

import os
import shutil
import subprocess
import wave
from typing import Dict, List, NamedTuple

import numpy as np
import pytest

import audiodec
from audiodec._library import library
from ape_sets import ApeRow, make_encoded
from ape_sets import rows as ape_rows
from reference import Classic

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLES = os.path.join(REPOSITORY, "samples")


class Media(NamedTuple):
    path: str
    format: str  # 'OGG' or 'MP3'
    samplerate: int
    channels: int

    @property
    def family(self) -> str:
        return {"OGG": "OggDecoder", "MP3": "MP3Decoder"}[self.format]


def signal(rate: int, channels: int, frames: int, seed: int) -> np.ndarray:
    """Music-like 16-bit audio: a chord that moves between the channels, over soft noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    out = np.empty((frames, channels))
    for channel in range(channels):
        tone = sum(np.sin(2 * np.pi * f * (1 + 0.01 * channel) * t + channel)
                   for f in (220.0, 277.2, 329.6, 880.0))
        sweep = 0.5 + 0.5 * np.sin(2 * np.pi * 0.7 * t + channel)
        out[:, channel] = 0.18 * tone * sweep + 0.03 * rng.standard_normal(frames)
    return np.clip(out * 32767, -32768, 32767).astype(np.int16)


def write_wav(path: str, rate: int, samples: np.ndarray) -> None:
    with wave.open(path, "wb") as out:
        out.setnchannels(samples.shape[1])
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.astype("<i2").tobytes())


def encode(folder: str, name: str, fmt: str, rate: int, channels: int, seconds: float,
           options: List[str], seed: int) -> Media:
    wav = os.path.join(folder, name + ".wav")
    write_wav(wav, rate, signal(rate, channels, int(rate * seconds), seed))
    out = os.path.join(folder, name + (".ogg" if fmt == "OGG" else ".mp3"))
    if fmt == "OGG":
        command = ["oggenc", "-Q", "--serial", str(seed), *options, "-o", out, wav]
    else:
        command = ["lame", "--quiet", *options, wav, out]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return Media(out, fmt, rate, channels)


# name: format, rate, channels, seconds, encoder options
MEDIA_TABLE = {
    "ogg_stereo": ("OGG", 44100, 2, 3.0, ["-q", "4"]),
    "ogg_mono": ("OGG", 22050, 1, 2.0, ["-q", "2"]),
    "ogg_6ch": ("OGG", 48000, 6, 1.0, ["-q", "3"]),
    "mp3_cbr": ("MP3", 44100, 2, 3.0, ["-b", "160"]),
    "mp3_mono": ("MP3", 22050, 1, 2.0, ["-m", "m", "-b", "48"]),
    "mp3_vbr48k": ("MP3", 48000, 2, 2.0, ["-V", "4"]),
}


@pytest.fixture(scope="session")
def media(tmp_path_factory) -> Dict[str, Media]:
    for tool in ("oggenc", "lame"):
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} is missing (scripts/setup-debian.sh installs it)")
    folder = str(tmp_path_factory.mktemp("media"))
    return {name: encode(folder, name, fmt, rate, channels, seconds, options, seed)
            for seed, (name, (fmt, rate, channels, seconds, options))
            in enumerate(MEDIA_TABLE.items(), start=1)}


@pytest.fixture(scope="session")
def classic() -> Classic:
    return Classic(library().path)


@pytest.fixture(scope="session")
def encoded_apes(tmp_path_factory) -> Dict[str, ApeRow]:
    """The APE files encoded here from known samples (see ape_sets), made on first use."""
    try:
        return make_encoded(str(tmp_path_factory.mktemp("encoded-ape")))
    except RuntimeError as error:
        pytest.fail(str(error))


def resolved(request, row: ApeRow) -> ApeRow:
    """The row ready to read: a set that is absent fails, an encoded file is made."""
    if row.missing:
        pytest.fail(row.missing)
    if row.set == "encoded":
        return request.getfixturevalue("encoded_apes")[row.name]
    return row


@pytest.fixture(scope="session")
def ape_set(request) -> List[ApeRow]:
    """Every APE file of every set, ready to read."""
    return [resolved(request, row) for row in ape_rows()]


@pytest.fixture
def sample_ape(tmp_path) -> str:
    """A copy of the bundled APE sample (with its tag), free to edit."""
    path = str(tmp_path / "chord.ape")
    shutil.copyfile(os.path.join(SAMPLES, "chord.ape"), path)
    return path


def read_all(file, dtype="float64", **options):
    data, rate = audiodec.read(file, dtype=dtype, always_2d=True, **options)
    return data, rate
