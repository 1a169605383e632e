"""Every loss the library reports is a DamagedWarning in the library's own words, and
damaged_frames counts the sample frames not decoded from intact data: APE frames that fail their
check and holes in an Ogg Vorbis stream (delivered as silence, so that the timeline holds), the
frames a stream cut short lacks. tell() stays on that timeline. Intact files read without one."""

from __future__ import annotations

import io
import warnings

import numpy as np
import pytest

import audiodec


def overwritten(data: bytes) -> bytes:
    """16 bytes overwritten in the middle: a page (or frame) that fails its check."""
    middle = len(data) // 2
    return data[:middle] + b"\xaa" * 16 + data[middle + 16:]


def cut(data: bytes) -> bytes:
    return data[:len(data) * 3 // 5]


def contents(path: str) -> bytes:
    with open(path, "rb") as whole:
        return whole.read()


def read_warned(file, **options):
    """The whole file through one AudioFile: (data, frames, tell, damaged_frames, warnings)."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        with audiodec.AudioFile(file, **options) as audio:
            data = audio.read(always_2d=True)
            facts = (data, audio.frames, audio.tell(), audio.damaged_frames)
    return facts + ([str(w.message) for w in seen if w.category is audiodec.DamagedWarning],)


@pytest.fixture
def damaged_ape(ape_set):
    rows = [row for row in ape_set if row.damaged]
    assert rows, "the build's APE fixtures hold damaged files"
    return rows[0]


# name (an APE fixture when None), harm
CASES = [
    ("ogg_stereo", overwritten),
    ("ogg_stereo", cut),
    ("mp3_cbr", cut),
    ("mp3_vbr48k", cut),
    (None, None),
]


@pytest.mark.parametrize("name,harm", CASES, ids=["ogg hole", "ogg cut", "mp3 cut",
                                                  "mp3 vbr cut", "ape crc"])
def test_damage_is_warned_in_the_librarys_words(media, classic, damaged_ape, tmp_path, name,
                                                harm):
    if name is None:
        path = damaged_ape.path
    else:
        path = str(tmp_path / ("damaged" + media[name].path[-4:]))
        with open(path, "wb") as out:
            out.write(harm(contents(media[name].path)))
    handle = classic.handle_damage(path)
    assert handle.sentences and handle.damaged > 0
    for file in (path, contents(path)):
        data, frames, tell, count, warned = read_warned(file)
        assert len(warned) == 1
        assert warned[0].startswith(f"{path if isinstance(file, str) else '<memory>'}: ")
        assert f"{count} sample frame(s) not decoded from intact data" in warned[0]
        for sentence in handle.sentences:
            assert sentence in warned[0]
        assert count == handle.damaged
        assert tell == len(data) == frames == handle.frames


def test_what_the_damaged_frames_are(media, tmp_path):
    # A hole is silence on the whole timeline; a cut MP3 lacks what its Info tag states.
    intact, _ = audiodec.read(media["ogg_stereo"].path, always_2d=True)
    data, frames, _, count, _ = read_warned(overwritten(contents(media["ogg_stereo"].path)))
    assert len(data) == frames == len(intact)
    silent = np.all(data == 0, axis=1)
    assert count > 0 and silent.sum() == count
    assert not np.all(intact == 0, axis=1).any()
    whole, _ = audiodec.read(media["mp3_cbr"].path, always_2d=True)
    data, _, _, count, _ = read_warned(cut(contents(media["mp3_cbr"].path)))
    assert 0 < len(data) < len(whole) and count == len(whole) - len(data)
    np.testing.assert_array_equal(data, whole[:len(data)])


@pytest.mark.parametrize("name", ["ogg_stereo", "ogg_mono", "mp3_cbr", "mp3_mono", "mp3_vbr48k"])
def test_intact_streams_read_without_a_warning(media, name):
    _, frames, tell, count, warned = read_warned(media[name].path)
    assert not warned and count == 0 and tell == frames


def test_an_mp3_cut_short_warns_from_a_pipe_too(media):
    # Unseekable: the stated length comes from the stream's Info tag alone.
    damaged = cut(contents(media["mp3_cbr"].path))
    whole, _ = audiodec.read(media["mp3_cbr"].path, dtype="int16")

    class Pipe(io.RawIOBase):
        def __init__(self) -> None:
            self._data = io.BytesIO(damaged)

        def readable(self) -> bool:
            return True

        def readinto(self, buffer) -> int:
            return self._data.readinto(buffer)

    data, frames, tell, count, warned = read_warned(Pipe(), dtype="int16")
    assert frames is None and tell == len(data) > 0
    assert warned and count == len(whole) - len(data) > 0


def test_positions_stay_on_the_timeline_across_a_hole(media, tmp_path):
    path = tmp_path / "hole.ogg"
    path.write_bytes(overwritten(contents(media["ogg_stereo"].path)))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", audiodec.DamagedWarning)
        reference, _, _, hole, _ = read_warned(str(path))
        with audiodec.AudioFile(str(path)) as audio:
            # A change of dtype midway (a new handle) and a seek back keep tell() in step.
            first = audio.read(len(reference) // 3, always_2d=True)
            rest = audio.read(dtype="int16", always_2d=True)
            assert audio.tell() == len(first) + len(rest) == len(reference)
            assert audio.damaged_frames == hole
            audio.seek(0)
            assert audio.tell() == 0
            again = audio.read(always_2d=True)
            np.testing.assert_array_equal(again, reference)
            assert audio.tell() == len(reference)
            assert audio.damaged_frames == 2 * hole  # met again after the seek
