"""The calls over a whole file: read, blocks, info."""

from __future__ import annotations

from typing import Any, Iterator, Optional, Tuple

import numpy as np

from . import _errors
from ._audiofile import GROWTH_FRAMES, AudioFile, Info, out_dtype
from ._errors import ArgumentError


def _start_and_count(audio: AudioFile, frames: int, start: int, stop: Optional[int],
                     padded: bool = False) -> Tuple[int, int]:
    """Where a read of (frames, start, stop) begins and how many frames it takes (negative: to
    the end), with negative start and stop counted from the end as in slicing. Beyond the end,
    start stays at the end; so does stop, unless the read is ``padded`` (fill_value): then the
    frames it asks for past the end are counted, to be filled."""
    if frames >= 0 and stop is not None:
        raise ArgumentError("give frames or stop, not both")
    length = audio.frames
    if length is not None:
        first = start if start >= 0 else max(length + start, 0)
        if frames >= 0 or stop is None:
            return min(first, length), frames
        last = stop if stop >= 0 else max(length + stop, 0)
        if not padded:
            first, last = min(first, length), min(last, length)
        return min(first, length), max(last - first, 0)
    if start < 0 or (stop is not None and stop < 0):
        raise audio._current().error(
            _errors.E_UNSEEKABLE, "counting from the end needs the length, and this input "
            "cannot seek to find it")
    if stop is not None:
        return start, max(stop - start, 0)
    return start, frames


def _skip_to(audio: AudioFile, start: int) -> None:
    if start == 0:
        return
    if audio.seekable:
        audio.seek(start)
        return
    # Nothing to seek with: the frames before start are decoded and dropped.
    left = start - audio.tell()
    while left > 0:
        got = len(audio._read(min(left, GROWTH_FRAMES), audio._dtype))
        if got == 0:
            return
        left -= got


def _range(audio: AudioFile, frames: Any, start: Any, stop: Any, padded: bool = False) -> int:
    """Moves to the range's start; the frames it takes (negative: to the end)."""
    first, count = _start_and_count(audio, int(frames), int(start),
                                    None if stop is None else int(stop), padded)
    _skip_to(audio, first)
    return count


def read(file: Any, frames: int = -1, start: int = 0, stop: Optional[int] = None,
         dtype: Any = "float64", always_2d: bool = False, fill_value: Optional[float] = None,
         out: Optional[np.ndarray] = None, threads: int = 0) -> Tuple[np.ndarray, int]:
    """Decodes an APE, Ogg Vorbis or MP3 file: (data, samplerate).

    ``data`` has shape (frames, channels), or (frames,) for mono unless ``always_2d``. ``start``
    and ``stop`` (or ``frames``, not both) choose a range; negative values count from the end.
    ``file``, ``dtype`` and ``threads`` are as for :class:`AudioFile`.

    ``fill_value``: where the file holds fewer frames than ``frames`` (or ``stop``) asks for,
    data still has that many, the rest set to ``fill_value``. ``out``: an array to decode into,
    whose dtype and shape decide, as for :meth:`AudioFile.read`; without ``frames`` or ``stop``
    its length is the number of frames read. ``data`` is then ``out`` or a view of it.
    """
    if out is not None:
        dtype = out_dtype(out)
    with AudioFile(file, dtype=dtype, threads=threads) as audio:
        count = _range(audio, frames, start, stop, padded=fill_value is not None)
        data = audio.read(count, always_2d=always_2d, fill_value=fill_value, out=out)
        return data, audio.samplerate


def blocks(file: Any, blocksize: int, overlap: int = 0, frames: int = -1, start: int = 0,
           stop: Optional[int] = None, dtype: Any = "float64", always_2d: bool = False,
           fill_value: Optional[float] = None, threads: int = 0) -> Iterator[np.ndarray]:
    """Yields a file's audio in blocks (see :meth:`AudioFile.blocks`), over the range that
    ``start``, ``stop`` and ``frames`` choose as in :func:`read`."""
    with AudioFile(file, dtype=dtype, threads=threads) as audio:
        count = _range(audio, frames, start, stop)
        yield from audio.blocks(blocksize, overlap, count, always_2d=always_2d,
                                fill_value=fill_value)


def info(file: Any) -> Info:
    """The format, rate, channels, length, subtype and bit rate, and (APE) bit depth, version
    and level of a file."""
    with AudioFile(file) as audio:
        return audio.info()
