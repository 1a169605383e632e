"""read, blocks, info and AudioFile over generated Ogg Vorbis and MP3 files, against the
library's classic block loop."""

from __future__ import annotations

import os
import shutil

import numpy as np
import pytest

import audiodec
from conftest import MEDIA_TABLE, encode
from reference import SAMPLE_DEFAULT, SAMPLE_F32, floats, integers

DTYPES = ["float64", "float32", "int32", "int16"]
NAMES = list(MEDIA_TABLE)

_cache = {}


def expected(classic, media, dtype):
    """The classic loop's output in ``dtype``: floats from its F32 output, integers from its
    16-bit output (int32 is that at the top of 32 bits)."""
    kind = "float" if dtype.startswith("float") else "int"
    key = (media.path, kind)
    if key not in _cache:
        if kind == "float":
            _cache[key] = floats(classic.ogg_or_mp3(media.family, media.path, SAMPLE_F32))
        else:
            _cache[key] = integers(classic.ogg_or_mp3(media.family, media.path, SAMPLE_DEFAULT))
    values = _cache[key]
    if dtype == "int32":
        return values.astype(np.int32) << 16
    return values.astype(dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", NAMES)
def test_read_gives_the_classic_output(media, classic, name, dtype):
    item = media[name]
    want = expected(classic, item, dtype)
    data, rate = audiodec.read(item.path, dtype=dtype)
    assert rate == item.samplerate
    assert data.dtype == np.dtype(dtype)
    if item.channels == 1:
        assert data.shape == (len(want),)
        data = data[:, None]
    np.testing.assert_array_equal(data, want)
    assert len(want) > 0.9 * MEDIA_TABLE[name][3] * item.samplerate
    two_d, _ = audiodec.read(item.path, dtype=dtype, always_2d=True)
    assert two_d.shape == (len(want), item.channels)


@pytest.mark.parametrize("name", NAMES)
def test_info_and_audiofile_facts(media, classic, name):
    item = media[name]
    frames = len(expected(classic, item, "int16"))
    facts = audiodec.info(item.path)
    assert (facts.format, facts.samplerate, facts.channels, facts.frames) == (
        item.format, item.samplerate, item.channels, frames)
    assert facts.duration == pytest.approx(frames / item.samplerate)
    assert (facts.bits, facts.version, facts.compression_level) == (None, None, None)
    with audiodec.AudioFile(item.path) as audio:
        assert audio.info() == facts
        assert (audio.frames, audio.samplerate, audio.channels, audio.tell()) == (
            frames, item.samplerate, item.channels, 0)
    assert audio.closed


# (frames, start, stop) and the slice of the whole that they choose.
RANGES = [
    ((-1, 0, None), slice(None)),
    ((1000, 0, None), slice(0, 1000)),
    ((1000, 500, None), slice(500, 1500)),
    ((-1, 700, 5000), slice(700, 5000)),
    ((-1, -3000, None), slice(-3000, None)),
    ((-1, -3000, -1000), slice(-3000, -1000)),
    ((-1, 5000, 700), slice(5000, 5000)),
    ((10 ** 9, 1234, None), slice(1234, None)),
    ((-1, 10 ** 9, None), slice(10 ** 9, None)),
    ((0, 100, None), slice(100, 100)),
]


@pytest.mark.parametrize("name", ["ogg_stereo", "mp3_mono"])
@pytest.mark.parametrize("arguments,part", RANGES)
def test_read_ranges(media, classic, name, arguments, part):
    item = media[name]
    frames, start, stop = arguments
    whole = expected(classic, item, "int16")
    data, _ = audiodec.read(item.path, frames=frames, start=start, stop=stop, dtype="int16",
                            always_2d=True)
    np.testing.assert_array_equal(data, whole[part])


def test_frames_and_stop_together_are_refused(media):
    with pytest.raises(audiodec.ArgumentError):
        audiodec.read(media["ogg_stereo"].path, frames=10, stop=20)


# blocksize, overlap, frames, fill_value
BLOCKS = [
    (4096, 0, -1, None),
    (4096, 1024, -1, None),
    (1000, 999, 20000, None),
    (3000, 500, 10001, 0.0),
    (7, 3, 50, None),
]


@pytest.mark.parametrize("name", ["ogg_6ch", "mp3_cbr"])
@pytest.mark.parametrize("blocksize,overlap,frames,fill", BLOCKS)
def test_blocks_cover_the_stream(media, classic, name, blocksize, overlap, frames, fill):
    item = media[name]
    whole = expected(classic, item, "float32")
    span = whole if frames < 0 else whole[:frames]
    got = list(audiodec.blocks(item.path, blocksize, overlap=overlap, frames=frames,
                               dtype="float32", fill_value=fill))
    step = blocksize - overlap
    starts = range(0, max(len(span) - overlap, 1), step)
    assert len(got) == len(starts)
    for index, first in enumerate(starts):
        want = span[first:first + blocksize]
        block = got[index]
        if fill is not None:
            assert len(block) == blocksize
            assert np.all(block[len(want):] == fill)
            block = block[:len(want)]
        np.testing.assert_array_equal(block, want)


def test_blocks_over_a_range_and_from_an_open_file(media, classic):
    item = media["ogg_mono"]
    whole = expected(classic, item, "int32")[:, 0]
    got = list(audiodec.blocks(item.path, 512, start=1000, stop=4000, dtype="int32"))
    np.testing.assert_array_equal(np.concatenate(got), whole[1000:4000])
    with audiodec.AudioFile(item.path, dtype="int32") as audio:
        audio.seek(300)
        first = next(audio.blocks(256, always_2d=True))
        assert first.shape == (256, 1)
        np.testing.assert_array_equal(first[:, 0], whole[300:556])


def test_blocks_refuse_bad_sizes(media):
    for blocksize, overlap in ((0, 0), (10, 10), (10, -1)):
        with pytest.raises(audiodec.ArgumentError):
            next(audiodec.blocks(media["ogg_mono"].path, blocksize, overlap))


@pytest.mark.parametrize("dtype", ["int16", "float32"])
@pytest.mark.parametrize("name", NAMES)
def test_seek_then_read_matches_a_read_from_the_start(media, classic, name, dtype):
    item = media[name]
    rng = np.random.default_rng(7)
    whole = expected(classic, item, dtype)
    total = len(whole)
    # After a seek the library's MPEG-2 float output may round a sample differently (by float
    # rounding, far below a 16-bit step); its 16-bit output is exact.
    tolerance = 2.0 ** -20 if item.format == "MP3" and dtype == "float32" else 0

    def same(got, want, message=""):
        np.testing.assert_allclose(got, want, rtol=0, atol=tolerance, err_msg=message)

    with audiodec.AudioFile(item.path, dtype=dtype) as audio:
        positions = list(rng.integers(0, total, 12)) + [0, total - 1, total]
        for position in positions:
            count = int(rng.integers(1, 5000))
            assert audio.seek(int(position)) == position
            part = audio.read(count, always_2d=True)
            assert len(part) == len(whole[position:position + count])
            same(part, whole[position:position + count], f"at frame {position}")
            assert audio.tell() == min(position + count, total)
        assert audio.seek(-100, os.SEEK_END) == total - 100
        assert audio.seek(40, os.SEEK_CUR) == total - 60
        same(audio.read(always_2d=True), whole[total - 60:])
        assert audio.read().shape[0] == 0
        with pytest.raises(audiodec.Error) as failure:
            audio.seek(total + 1)
        assert failure.value.code == -10


def test_a_file_read_in_several_dtypes_stays_in_step(media, classic):
    item = media["mp3_vbr48k"]
    with audiodec.AudioFile(item.path) as audio:
        parts = [(dtype, audio.read(777, dtype=dtype)) for dtype in
                 ("float64", "int16", "int16", "float32", "int32", "float64")]
        for index, (dtype, part) in enumerate(parts):
            np.testing.assert_array_equal(
                part, expected(classic, item, dtype)[777 * index:777 * (index + 1)],
                err_msg=dtype)


def test_read_at_the_end_and_closed_files(media):
    item = media["ogg_mono"]
    audio = audiodec.AudioFile(item.path, dtype="int16")
    audio.seek(audio.frames)
    assert audio.read().shape == (0,)
    assert audio.read(10, always_2d=True).shape == (0, 1)
    audio.close()
    audio.close()
    for call in (audio.read, audio.tell, lambda: audio.seek(0)):
        with pytest.raises(audiodec.Error, match="closed"):
            call()


@pytest.fixture(scope="module")
def chains(media, tmp_path_factory):
    """Two Ogg files joined: one of the same format twice, one whose second link has another
    channel count."""
    folder = str(tmp_path_factory.mktemp("chains"))
    second = encode(folder, "second", "OGG", 44100, 2, 1.0, ["-q", "4"], 91)
    other = encode(folder, "other", "OGG", 44100, 1, 1.0, ["-q", "4"], 92)
    made = {}
    for name, parts in (("same", [media["ogg_stereo"], second]),
                        ("changing", [media["ogg_stereo"], other])):
        path = os.path.join(folder, name + ".ogg")
        with open(path, "wb") as out:
            for part in parts:
                with open(part.path, "rb") as piece:
                    shutil.copyfileobj(piece, out)
        made[name] = path
    return made


def test_a_chain_of_one_format_reads_whole(chains, media, classic):
    want = integers(classic.ogg_or_mp3("OggDecoder", chains["same"]))
    data, rate = audiodec.read(chains["same"], dtype="int16")
    assert rate == 44100
    np.testing.assert_array_equal(data, want)
    assert len(want) > len(expected(classic, media["ogg_stereo"], "int16"))


def test_a_chain_that_changes_channels_is_refused_where_it_changes(chains, media, classic):
    first = expected(classic, media["ogg_stereo"], "float32")
    with audiodec.AudioFile(chains["changing"], dtype="float32") as audio:
        np.testing.assert_array_equal(audio.read(len(first)), first)
        with pytest.raises(audiodec.Error, match=f"changes from 44100 Hz, 2 channels to "
                           f"44100 Hz, 1 channels at frame {len(first)}") as failure:
            audio.read()
        assert failure.value.code == -5
    with pytest.raises(audiodec.Error):
        audiodec.read(chains["changing"])
