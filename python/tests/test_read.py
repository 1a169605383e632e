"""read, blocks, info and AudioFile over generated Ogg Vorbis and MP3 files, against the
library's classic block loop."""

from __future__ import annotations

import io
import os
import shutil

import numpy as np
import pytest

import audiodec
from conftest import MEDIA_TABLE, encode
from reference import SAMPLE_DEFAULT, SAMPLE_F32, floats, integers, wav_order

DTYPES = ["float64", "float32", "int32", "int16"]
NAMES = list(MEDIA_TABLE)

_cache = {}


def expected(classic, media, dtype):
    """The classic loop's output in ``dtype``: floats from its F32 output, integers from its
    16-bit output (int32 is that at the top of 32 bits); Ogg Vorbis of 3 to 8 channels in WAV
    order, as the package delivers it."""
    kind = "float" if dtype.startswith("float") else "int"
    key = (media.path, kind)
    if key not in _cache:
        if kind == "float":
            values = floats(classic.ogg_or_mp3(media.family, media.path, SAMPLE_F32))
        else:
            values = integers(classic.ogg_or_mp3(media.family, media.path, SAMPLE_DEFAULT))
        _cache[key] = wav_order(values) if media.format == "OGG" else values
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
    assert facts.subtype == {"OGG": "VORBIS", "MP3": "MPEG_LAYER_III"}[item.format]
    assert facts.bitrate > 0
    if name == "mp3_cbr":
        assert facts.bitrate == 160  # encoded at a constant 160 kbit/s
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


# out's frames, start, frames asked for, fill_value: what out holds after read(file, out=...),
# and whether read returns out itself (True) or the view of the frames it read (False).
SENTINEL = {"float64": 9.0, "float32": 9.0, "int32": 0x7FFF1234, "int16": 12345}
OUT_CASES = [
    ("the whole file", lambda total: total, 0, -1, None),
    ("more frames than the file", lambda total: total + 500, 0, -1, None),
    ("more frames than the file, filled", lambda total: total + 500, 0, -1, 0.25),
    ("a part from a start", lambda total: 1000, 500, -1, None),
    ("fewer frames than out", lambda total: 1000, 0, 300, None),
    ("fewer frames than out, filled", lambda total: 1000, 0, 300, -1),
    ("past the end, filled", lambda total: 800, -300, -1, 0),
]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", ["ogg_stereo", "ogg_mono"])  # seeks are exact in every dtype
@pytest.mark.parametrize("label,size,start,frames,fill", OUT_CASES,
                         ids=[case[0] for case in OUT_CASES])
def test_read_into_out(media, classic, name, dtype, label, size, start, frames, fill):
    item = media[name]
    whole = expected(classic, item, dtype)
    total = len(whole)
    out = np.full((size(total), item.channels), SENTINEL[dtype], dtype=dtype)
    # dtype and always_2d are out's to decide.
    got, rate = audiodec.read(item.path, frames=frames, start=start, out=out, dtype="float64",
                              always_2d=False, fill_value=fill)
    assert rate == item.samplerate
    first = start if start >= 0 else total + start
    count = len(out) if frames < 0 else frames
    read = whole[first:first + count]
    np.testing.assert_array_equal(out[:len(read)], read)
    rest = out[len(read):]
    assert np.all(rest == (SENTINEL[dtype] if fill is None else np.array(fill).astype(dtype)))
    if fill is not None or len(read) == len(out):
        assert got is out
    else:
        assert got.base is out and len(got) == len(read)


def test_out_decides_the_shape_and_keeps_its_class(media, classic):
    class Tagged(np.ndarray):
        pass

    item = media["mp3_mono"]
    whole = expected(classic, item, "int16")[:, 0]
    flat = np.zeros(len(whole) + 10, dtype=np.int16).view(Tagged)
    got, _ = audiodec.read(item.path, out=flat, always_2d=True)
    assert type(got) is Tagged and got.shape == (len(whole),) and got.base is flat
    np.testing.assert_array_equal(got, whole)
    column = np.zeros((len(whole), 1), dtype=np.float32)
    got, _ = audiodec.read(item.path, out=column)
    assert got is column
    np.testing.assert_array_equal(column, expected(classic, item, "float32"))


def test_reading_a_file_piece_by_piece_into_one_buffer(media, classic):
    item = media["ogg_6ch"]
    whole = expected(classic, item, "int32")
    buffer = np.empty((4000, item.channels), dtype=np.int32)
    pieces = []
    with audiodec.AudioFile(item.path, dtype="float32") as audio:
        audio.seek(123)
        while True:
            got = audio.read(out=buffer)
            pieces.append(got.copy())
            if len(got) < len(buffer):
                break
        assert audio.tell() == len(whole)
        assert len(audio.read(out=buffer)) == 0
        audio.seek(0)
        assert audio.read(10, out=buffer, fill_value=0) is buffer
        np.testing.assert_array_equal(buffer[:10], whole[:10])
        assert not buffer[10:].any() and audio.tell() == 10
    np.testing.assert_array_equal(np.concatenate(pieces), whole[123:])


class _Pipe(io.RawIOBase):
    def __init__(self, data: bytes) -> None:
        self._data = io.BytesIO(data)

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        return self._data.readinto(buffer)


def test_out_and_fill_value_from_a_pipe(media, classic):
    item = media["ogg_mono"]
    with open(item.path, "rb") as file:
        data = file.read()
    whole = expected(classic, item, "int16")[:, 0]
    # The pipe is opened in out's kind (integers), so that no second handle is needed.
    out = np.full(len(whole) + 64, 7, dtype=np.int16)
    got, _ = audiodec.read(_Pipe(data), start=100, out=out)
    assert got.base is out
    np.testing.assert_array_equal(got, whole[100:])
    assert np.all(out[len(got):] == 7)
    padded, _ = audiodec.read(_Pipe(data), frames=len(whole) + 64, dtype="int16", fill_value=3)
    np.testing.assert_array_equal(padded[:len(whole)], whole)
    assert len(padded) == len(whole) + 64 and np.all(padded[len(whole):] == 3)


# read's range and fill_value (no out): the frames the file gives, then how many filled.
FILL_CASES = [
    ({"frames": -1}, slice(None), 0),
    ({"frames": 10 ** 5}, slice(None), None),  # None: up to frames
    ({"start": -100, "frames": 300}, slice(-100, None), 200),
    ({"start": -10, "stop": None}, slice(-10, None), 0),
    ({"start": 10 ** 9, "frames": 50}, slice(0, 0), 50),
    ({"start": 10, "stop": 10 ** 5}, slice(10, None), None),
    ({"start": -10, "stop": -20}, slice(0, 0), 0),
]


@pytest.mark.parametrize("options,part,filled", FILL_CASES)
def test_fill_value_fills_what_the_file_lacks(media, classic, options, part, filled):
    item = media["ogg_mono"]
    whole = expected(classic, item, "float32")[:, 0]
    short, _ = audiodec.read(item.path, dtype="float32", **options)
    np.testing.assert_array_equal(short, whole[part])
    if options.get("start", 0) >= 10 ** 9:
        part = slice(len(whole), None)
    if filled is None:
        asked = options.get("frames") or options["stop"] - options["start"]
        filled = asked - len(whole[part])
    data, _ = audiodec.read(item.path, dtype="float32", fill_value=-0.5, **options)
    assert len(data) == len(whole[part]) + filled
    np.testing.assert_array_equal(data[:len(whole[part])], whole[part])
    assert np.all(data[len(whole[part]):] == -0.5)
    with audiodec.AudioFile(item.path, dtype="int16") as audio:
        audio.seek(audio.frames - 5)
        np.testing.assert_array_equal(audio.read(8, fill_value=2, always_2d=True)[:, 0],
                                      np.r_[expected(classic, item, "int16")[-5:, 0], 2, 2, 2])


def _read_only():
    array = np.zeros((10, 2))
    array.setflags(write=False)
    return array


# What out= cannot be, for a stereo file.
OUT_REFUSALS = [
    ("a list", lambda: [[0.0, 0.0]] * 10, "NumPy array"),
    ("another dtype", lambda: np.zeros((10, 2), dtype=np.uint8), "dtype"),
    ("the wrong channels", lambda: np.zeros((10, 3)), "shape"),
    ("one dimension", lambda: np.zeros(20), "shape"),
    ("three dimensions", lambda: np.zeros((10, 2, 1)), "shape"),
    ("not contiguous", lambda: np.zeros((20, 2))[::2], "C-contiguous"),
    ("read-only", _read_only, "read-only"),
    ("big-endian", lambda: np.zeros((10, 2), dtype=">f4"), "byte order"),
]


@pytest.mark.parametrize("label,make,named", OUT_REFUSALS, ids=[case[0] for case in OUT_REFUSALS])
def test_what_out_cannot_be(media, label, make, named):
    path = media["ogg_stereo"].path
    with pytest.raises(audiodec.ArgumentError, match=named):
        audiodec.read(path, out=make())
    with audiodec.AudioFile(path) as audio:
        with pytest.raises(audiodec.ArgumentError, match=named):
            audio.read(out=make())
        assert audio.tell() == 0


def test_out_cannot_take_more_frames_than_it_holds(media):
    path = media["ogg_stereo"].path
    out = np.zeros((10, 2))
    for options in ({"frames": 11}, {"start": 5, "stop": 16}):
        with pytest.raises(audiodec.ArgumentError, match="out holds 10"):
            audiodec.read(path, out=out, **options)
    assert not out.any()


def test_the_seek_origins_are_exported(media, classic):
    assert (audiodec.SEEK_SET, audiodec.SEEK_CUR, audiodec.SEEK_END) == (
        io.SEEK_SET, io.SEEK_CUR, io.SEEK_END)
    assert {"SEEK_SET", "SEEK_CUR", "SEEK_END"} <= set(audiodec.__all__)
    item = media["ogg_mono"]
    whole = expected(classic, item, "int16")[:, 0]
    with audiodec.AudioFile(item.path, dtype="int16") as audio:
        assert audio.seek(-50, audiodec.SEEK_END) == len(whole) - 50
        assert audio.seek(-20, audiodec.SEEK_CUR) == len(whole) - 70
        np.testing.assert_array_equal(audio.read(), whole[-70:])
        assert audio.seek(5, audiodec.SEEK_SET) == 5
        with pytest.raises(audiodec.ArgumentError, match="whence"):
            audio.seek(0, 3)
