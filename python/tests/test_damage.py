"""Every loss the library knows of in an Ogg Vorbis or MP3 stream is a DamagedWarning: a hole
(its frames are lost, and tell() counts only the frames delivered), a cut end, a stream shorter
than its own header states. Intact files read without one."""

from __future__ import annotations

import io
import warnings

import pytest

import audiodec


def overwritten(data: bytes) -> bytes:
    """16 bytes overwritten in the middle: a page (or frame) that fails its check."""
    middle = len(data) // 2
    return data[:middle] + b"\xaa" * 16 + data[middle + 16:]


def cut(data: bytes) -> bytes:
    return data[:len(data) * 3 // 5]


# name, harm, whether frames go missing from what GetTotalFrames counts
CASES = [
    ("ogg_stereo", overwritten, True),
    ("ogg_stereo", cut, False),
    ("mp3_cbr", cut, False),
    ("mp3_vbr48k", cut, False),
]


def read_warned(file, **options):
    """The whole file through one AudioFile: (data, frames, tell, damaged_frames, warnings)."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        with audiodec.AudioFile(file, **options) as audio:
            data = audio.read(always_2d=True)
            facts = (data, audio.frames, audio.tell(), audio.damaged_frames)
    return facts + ([w for w in seen if w.category is audiodec.DamagedWarning],)


@pytest.mark.parametrize("name,harm,holes", CASES)
def test_a_damaged_or_cut_stream_warns(media, tmp_path, name, harm, holes):
    with open(media[name].path, "rb") as whole:
        damaged = harm(whole.read())
    path = tmp_path / ("damaged" + media[name].path[-4:])
    path.write_bytes(damaged)
    data, frames, tell, count, warned = read_warned(str(path))
    assert warned, "no DamagedWarning"
    assert count >= 1
    assert str(path) in str(warned[0].message)
    # tell() agrees with the frames delivered; a hole delivers fewer than the length counts.
    assert tell == len(data)
    assert (len(data) < frames) == holes
    # The same from bytes in memory.
    data2, _, tell2, count2, warned2 = read_warned(damaged)
    assert warned2 and count2 == count and tell2 == len(data2) == len(data)


@pytest.mark.parametrize("name", ["ogg_stereo", "ogg_mono", "mp3_cbr", "mp3_mono", "mp3_vbr48k"])
def test_intact_streams_read_without_a_warning(media, name):
    _, frames, tell, count, warned = read_warned(media[name].path)
    assert not warned and count == 0 and tell == frames


def test_an_mp3_cut_short_warns_from_a_pipe_too(media):
    # Unseekable: the stated length comes from the stream's Info tag alone.
    with open(media["mp3_cbr"].path, "rb") as whole:
        damaged = cut(whole.read())

    class Pipe(io.RawIOBase):
        def __init__(self) -> None:
            self._data = io.BytesIO(damaged)

        def readable(self) -> bool:
            return True

        def readinto(self, buffer) -> int:
            return self._data.readinto(buffer)

    data, frames, tell, count, warned = read_warned(Pipe(), dtype="int16")
    assert warned and count == 1 and frames is None and tell == len(data) > 0


def test_positions_stay_with_the_frames_delivered_across_a_hole(media, tmp_path):
    with open(media["ogg_stereo"].path, "rb") as whole:
        path = tmp_path / "hole.ogg"
        path.write_bytes(overwritten(whole.read()))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", audiodec.DamagedWarning)
        reference, _, _, _, _ = read_warned(str(path))
        with audiodec.AudioFile(str(path)) as audio:
            # A change of dtype midway (a new handle) and a seek back keep tell() in step.
            first = audio.read(len(reference) // 3, always_2d=True)
            rest = audio.read(dtype="int16", always_2d=True)
            assert audio.tell() == len(first) + len(rest) == len(reference)
            assert audio.damaged_frames == 1
            audio.seek(0)
            assert audio.tell() == 0
            again = audio.read(always_2d=True)
            assert len(again) == len(reference) and audio.tell() == len(reference)
            assert audio.damaged_frames == 2  # met again after the seek
