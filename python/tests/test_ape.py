"""APE files of every set (ape_sets: the build's, encoded here, the conformance set where it is)
through read, info, AudioFile and blocks, against their manifests, the samples they were made
from, and the library's classic block loop."""

from __future__ import annotations

import hashlib
import io
import os
import warnings

import numpy as np
import pytest

import audiodec
from ape_sets import rows
from conftest import SAMPLES, resolved
from reference import expected, integers

ROWS = rows()
IDS = [row.id for row in ROWS]
DTYPES = ["float64", "float32", "int32", "int16"]


def native_bytes(s32: np.ndarray, bits: int) -> bytes:
    """int32 output back to the file's own PCM bytes (8-bit offset by 128, little-endian)."""
    values = s32.astype(np.int64) >> (32 - bits)
    if bits == 8:
        return (values + 128).astype(np.uint8).tobytes()
    if bits == 16:
        return values.astype("<i2").tobytes()
    little = values.astype("<i4").view(np.uint8).reshape(-1, 4)
    return little[:, :3].tobytes()


def quiet_read(file, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", audiodec.DamagedWarning)
        return audiodec.read(file, **options)


@pytest.fixture
def row(request):
    return resolved(request, request.param)


_classic = {}


def classic_of(classic, row):
    if row.path not in _classic:
        _classic[row.path] = classic.ape(row.path)
    return _classic[row.path]


@pytest.mark.parametrize("row", ROWS, ids=IDS, indirect=True)
def test_info_is_the_manifests(row):
    facts = audiodec.info(row.path)
    assert facts.format == "APE"
    assert (facts.samplerate, facts.channels, facts.bits, facts.frames) == (
        row.samplerate, row.channels, row.bits, row.frames)
    assert (facts.version, facts.compression_level) == (row.version, row.level)
    assert facts.duration == pytest.approx(row.frames / row.samplerate)
    # 8-bit samples are stored unsigned, as in a WAV file.
    assert facts.subtype == {8: "PCM_U8", 16: "PCM_16", 24: "PCM_24"}[row.bits]
    assert facts.bitrate is None if row.frames == 0 else facts.bitrate > 0


@pytest.mark.parametrize("row", ROWS, ids=IDS, indirect=True)
def test_read_gives_the_manifests_pcm_and_the_classic_loops(row, classic):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always", audiodec.DamagedWarning)
        s32, rate = audiodec.read(row.path, dtype="int32", always_2d=True)
    assert rate == row.samplerate
    assert s32.shape == (row.frames, row.channels)
    warned = [warning for warning in seen if warning.category is audiodec.DamagedWarning]
    assert bool(warned) == bool(row.damaged)
    if warned:
        # Counted in sample frames: every block of the frames that fail their check.
        damaged = classic.ape_frame_blocks(row.path, row.damaged)
        assert f": {damaged} sample frame(s) not decoded" in str(warned[0].message)
    pcm = classic_of(classic, row)
    if row.md5 is not None:
        assert hashlib.md5(native_bytes(s32, row.bits)).hexdigest() == row.md5
        assert hashlib.md5(pcm.data).hexdigest() == row.md5
    for dtype in DTYPES:
        data, _ = quiet_read(row.path, dtype=dtype, always_2d=True)
        assert data.dtype == np.dtype(dtype)
        np.testing.assert_array_equal(data, expected(pcm, dtype), err_msg=dtype)
    # Into an array of the caller's, one frame longer than the file: the rest is filled.
    out = np.full((row.frames + 1, row.channels), 5, dtype=np.int32)
    got, _ = quiet_read(row.path, out=out, fill_value=-1)
    assert got is out
    np.testing.assert_array_equal(out[:-1], s32)
    assert np.all(out[-1] == -1)


@pytest.mark.parametrize("row", ROWS, ids=IDS, indirect=True)
def test_bytes_and_file_objects_give_the_same(row):
    with open(row.path, "rb") as file:
        data = file.read()
    want, _ = quiet_read(row.path, dtype="int32")

    class Pipe(io.RawIOBase):
        def __init__(self):
            self._stream = io.BytesIO(data)

        def readable(self):
            return True

        def readinto(self, buffer):
            return self._stream.readinto(buffer)

    for label, source in (("bytes", data), ("seekable", io.BytesIO(data)), ("pipe", Pipe())):
        got, _ = quiet_read(source, dtype="int32")
        np.testing.assert_array_equal(got, want, err_msg=label)
    # The header states the length, so a pipe knows it too.
    with audiodec.AudioFile(Pipe()) as audio:
        assert not audio.seekable and audio.frames == row.frames


@pytest.mark.parametrize("row", ROWS, ids=IDS, indirect=True)
def test_seeks_blocks_and_damage_counts(row, classic):
    frames = row.frames
    whole = expected(classic_of(classic, row), "float32")
    rng = np.random.default_rng(frames)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", audiodec.DamagedWarning)
        with audiodec.AudioFile(row.path, dtype="float32") as audio:
            for position in list(rng.integers(0, frames + 1, 6)) + [frames]:
                audio.seek(int(position))
                np.testing.assert_array_equal(audio.read(3000, always_2d=True),
                                              whole[position:position + 3000])
        with audiodec.AudioFile(row.path, dtype="float32") as audio:
            got = list(audio.blocks(50000, overlap=1000, always_2d=True))
            assert audio.damaged_frames == classic.ape_frame_blocks(row.path, row.damaged)
    if frames:
        joined = np.concatenate([got[0]] + [block[1000:] for block in got[1:]])
        np.testing.assert_array_equal(joined, whole)


def test_the_bundled_sample(classic):
    path = os.path.join(SAMPLES, "chord.ape")
    pcm = classic.ape(path)
    data, rate = audiodec.read(path, dtype="int16", always_2d=True)
    assert rate == pcm.samplerate
    np.testing.assert_array_equal(data, expected(pcm, "int16"))
    np.testing.assert_array_equal(integers(pcm).astype(np.int16), data)
