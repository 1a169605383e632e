"""AudioFile and the functions over it: read, blocks, info."""

from __future__ import annotations

import os
import stat
import threading
import warnings
from dataclasses import dataclass
from typing import Any, Iterator, List, Optional, Tuple

import numpy as np

from . import _errors
from ._decoder import INFO_COMPRESSION_LEVEL, INFO_FILE_VERSION, SAMPLE_F32, SAMPLE_S32, Decoder
from ._errors import ArgumentError, DamagedWarning, Error, error_code, make_error
from ._library import library
from ._source import Source, StreamSource, open_source, path_bytes

DTYPES = ("float64", "float32", "int32", "int16")
# The decoder's output for each dtype: floats come from the library's F32 (float64 is that float,
# widened exactly), integers from its S32 (int16 is the top half of it).
_FORMAT = {"float64": SAMPLE_F32, "float32": SAMPLE_F32, "int32": SAMPLE_S32, "int16": SAMPLE_S32}
_OUTPUT = {SAMPLE_F32: np.float32, SAMPLE_S32: np.int32}

# Frames per Read call straight into the caller's array, and per call through a conversion.
_DIRECT_FRAMES = 1 << 20
_CONVERTED_FRAMES = 1 << 16
# Frames per piece while reading a stream of unknown length to its end.
_GROWTH_FRAMES = 1 << 18


def _dtype_name(dtype: Any) -> str:
    try:
        name = np.dtype(dtype).name
    except Exception:  # NumPy's parser raises TypeError, ValueError or even SyntaxError
        name = ""
    if name not in DTYPES:
        raise ArgumentError(f"dtype must be one of {', '.join(DTYPES)}, not {dtype!r}")
    return name


def _open(file: Any) -> Source:
    lib = library()
    if isinstance(file, (str, os.PathLike)):
        try:
            mode = os.stat(path_bytes(file)).st_mode
        except OSError:
            mode = 0  # the library says why (missing, no access)
        if mode and not stat.S_ISREG(mode) and not stat.S_ISDIR(mode):
            # A pipe or device read once, front to back: looking at its start consumes it, so
            # that start is kept here rather than read again by the library.
            try:
                stream = open(file, "rb")
            except OSError as error:
                raise make_error(error_code(error), file) from None
            try:
                source = StreamSource(lib, stream)
            except BaseException:
                stream.close()
                raise
            source.owned = stream
            return source
    return open_source(lib, file)


@dataclass(frozen=True)
class Info:
    """What :func:`info` tells about a file.

    ``frames`` and ``duration`` (seconds) are None where the input cannot seek and the stream does
    not state its length; ``bits`` (8, 16 or 24) and the APE facts ``version`` (the format's
    version times 1000, 3990 for 3.99) and ``compression_level`` (1000 to 5000) are None for Ogg
    Vorbis and MP3.
    """

    name: str
    format: str
    samplerate: int
    channels: int
    frames: Optional[int]
    duration: Optional[float]
    bits: Optional[int] = None
    version: Optional[int] = None
    compression_level: Optional[int] = None


class AudioFile:
    """An open APE, Ogg Vorbis or MP3 file, read as NumPy arrays of shape (frames, channels).

    ``file`` is a path (str or os.PathLike), a bytes-like object (read in place; keep it
    unchanged while the file is open), or a binary file-like object, seekable or not (read from
    where it stands). ``dtype`` is what :meth:`read` and :meth:`blocks` give by default; on an
    unseekable input it is also the only kind (float or integer) they can give, so choose it here.

    MP3 comes out at the stream's own rate and channels. Use it as a context manager, from one
    thread at a time (calls from several threads are serialised).
    """

    def __init__(self, file: Any, dtype: Any = "float64") -> None:
        self._lock = threading.RLock()
        self._source: Optional[Source] = None
        self._decoder: Optional[Decoder] = None
        self._scratch: Optional[np.ndarray] = None
        self._damaged_earlier = 0  # counted by handles this one replaced
        self._dtype = _dtype_name(dtype)
        source = _open(file)
        self._source = source
        try:
            self._decoder = Decoder(library(), source, _FORMAT[self._dtype])
            decoder = self._decoder
            self.samplerate: int = decoder.samplerate()
            self.channels: int = decoder.channels()
            self.frames: Optional[int] = decoder.total_frames() if source.seekable else None
            self.bits: Optional[int] = None
            self.version: Optional[int] = None
            self.compression_level: Optional[int] = None
            if source.format == "APE":
                self.bits = decoder.bits()
                self.version = decoder.ape_info(INFO_FILE_VERSION)
                self.compression_level = decoder.ape_info(INFO_COMPRESSION_LEVEL)
        except BaseException:
            self.close()
            raise

    # ---- facts -----------------------------------------------------------------------------

    @property
    def name(self) -> str:
        return self._opened().name

    @property
    def format(self) -> str:
        """'APE', 'OGG' or 'MP3'."""
        return self._opened().format

    @property
    def seekable(self) -> bool:
        return self._opened().seekable

    @property
    def duration(self) -> Optional[float]:
        """Seconds, or None when the length is not known."""
        return None if self.frames is None else self.frames / self.samplerate

    @property
    def closed(self) -> bool:
        return self._decoder is None

    @property
    def damaged_frames(self) -> int:
        """APE frames whose check failed, delivered as silence so far (a frame read again after a
        seek counts again); for Ogg Vorbis and MP3 the damage met so far: holes in the stream
        (their frames are lost, and :meth:`tell` does not count them), data the decoder could not
        decode, and a stream cut short of its own end."""
        with self._lock:
            return self._damaged_earlier + self._current().damaged_frames()

    def info(self) -> Info:
        return Info(self.name, self.format, self.samplerate, self.channels, self.frames,
                    self.duration, self.bits, self.version, self.compression_level)

    def __repr__(self) -> str:
        if self.closed:
            return "<audiodec.AudioFile (closed)>"
        return (f"<audiodec.AudioFile {self.name!r} {self.format} {self.samplerate} Hz "
                f"{self.channels} ch {self.frames} frames>")

    # ---- position --------------------------------------------------------------------------

    def tell(self) -> int:
        """The frame the next read starts at."""
        with self._lock:
            return self._current().tell()

    def seek(self, frame: int, whence: int = os.SEEK_SET) -> int:
        """Moves to ``frame`` (from the start, the current frame or the end by ``whence``),
        sample-exact; returns the new position. Raises :class:`Error` on an unseekable input."""
        with self._lock:
            decoder = self._current()
            if not self._opened().seekable:
                raise decoder.error(_errors.E_UNSEEKABLE)
            if whence == os.SEEK_SET:
                target = frame
            elif whence == os.SEEK_CUR:
                target = decoder.tell() + frame
            elif whence == os.SEEK_END:
                target = self._known_frames() + frame
            else:
                raise ArgumentError(f"whence must be os.SEEK_SET, SEEK_CUR or SEEK_END: {whence}")
            decoder.seek(int(target))
            return int(target)

    # ---- reading ---------------------------------------------------------------------------

    def read(self, frames: int = -1, dtype: Any = None, always_2d: bool = False) -> np.ndarray:
        """Up to ``frames`` frames from the current position (all that are left when negative):
        an array of shape (frames, channels), or (frames,) for mono unless ``always_2d``.

        dtype float64 and float32 give full scale as +-1.0 (an integer sample v of b bits is
        v / 2**(b-1) exactly; Ogg Vorbis and MP3 are their decoders' own floats), int32 the
        sample at the top of 32 bits, int16 its top 16 bits.
        """
        with self._lock:
            name = self._dtype if dtype is None else _dtype_name(dtype)
            damaged = self.damaged_frames
            data = self._read(int(frames), name)
            self._warn_damaged(damaged)
        return _shaped(data, always_2d)

    def blocks(self, blocksize: int, overlap: int = 0, frames: int = -1, dtype: Any = None,
               always_2d: bool = False, fill_value: Optional[float] = None
               ) -> Iterator[np.ndarray]:
        """Yields arrays of ``blocksize`` frames from the current position, each starting
        ``blocksize - overlap`` frames after the one before; the last may be shorter, unless
        ``fill_value`` pads it. ``frames`` (negative: to the end) bounds the frames read."""
        name = self._dtype if dtype is None else _dtype_name(dtype)
        blocksize, overlap, frames = int(blocksize), int(overlap), int(frames)
        if blocksize <= 0 or not 0 <= overlap < blocksize:
            raise ArgumentError("blocks need blocksize > 0 and 0 <= overlap < blocksize")
        block: Optional[np.ndarray] = None
        left = frames
        while True:
            want = blocksize if block is None else blocksize - overlap
            if left >= 0:
                want = min(want, left)
            with self._lock:
                damaged = self.damaged_frames
                fresh = self._read(want, name)
                self._warn_damaged(damaged)
            if left >= 0:
                left -= len(fresh)
            if len(fresh) == 0:
                return
            if block is not None and overlap:
                fresh = np.concatenate((block[len(block) - overlap:], fresh))
            block = fresh
            out = block
            if fill_value is not None and len(out) < blocksize:
                out = np.full((blocksize, self.channels), fill_value, dtype=out.dtype)
                out[:len(block)] = block
            yield _shaped(out, always_2d)
            if len(block) < blocksize or left == 0:
                return

    def _read(self, frames: int, dtype: str) -> np.ndarray:
        decoder = self._decoder_for(dtype)
        to_end = frames < 0
        if self.frames is not None:
            count = max(self.frames - decoder.tell(), 0)
            if not to_end:
                count = min(frames, count)
        else:
            # Unknown length: read in pieces, so that a large request allocates what it gets.
            return self._read_pieces(decoder, dtype, frames)
        out = np.empty((count, self.channels), dtype=dtype)
        got = self._fill(decoder, out)
        if got < count:
            return out[:got]
        if to_end and self.frames is not None:
            # All the stream counts was delivered; anything it still holds follows.
            rest = self._read_pieces(decoder, dtype, -1)
            if len(rest):
                return np.concatenate((out, rest))
        return out

    def _read_pieces(self, decoder: Decoder, dtype: str, frames: int) -> np.ndarray:
        """Up to ``frames`` frames (negative: to the end) in pieces of a bounded size."""
        pieces: List[np.ndarray] = []
        left = frames
        while left != 0:
            size = _GROWTH_FRAMES if left < 0 else min(left, _GROWTH_FRAMES)
            piece = np.empty((size, self.channels), dtype=dtype)
            got = self._fill(decoder, piece)
            pieces.append(piece[:got])
            if got < size:
                break
            left = left - got if left > 0 else left
        if len(pieces) == 1:
            return pieces[0]
        return np.concatenate(pieces) if pieces else np.empty((0, self.channels), dtype=dtype)

    def _fill(self, decoder: Decoder, out: np.ndarray) -> int:
        """Decodes into ``out`` (frames x channels, C order) until it is full or the stream ends;
        returns the frames written. Large calls straight into the array, or through a scratch
        buffer where the dtype is a conversion of the decoder's output."""
        wanted = out.shape[0]
        if wanted == 0:
            return 0
        output = _OUTPUT[decoder.sample_format]
        direct = out.dtype == output
        got = 0
        if direct:
            base, frame_bytes = out.ctypes.data, out.strides[0]
        else:
            scratch = self._scratch_for(output)
            scratch_pointer = scratch.ctypes.data
        watch_format = decoder.family != "ApeDecoder"
        while got < wanted:
            if direct:
                step = decoder.read(base + got * frame_bytes, min(wanted - got, _DIRECT_FRAMES))
            else:
                step = decoder.read(scratch_pointer, min(wanted - got, _CONVERTED_FRAMES))
            if step == 0:
                break
            if watch_format:
                self._check_format(decoder, step)
            if not direct:
                target = out[got:got + step]
                if out.dtype == np.int16:
                    np.right_shift(scratch[:step], 16, out=target, casting="unsafe")
                else:
                    target[...] = scratch[:step]
            got += step
        return got

    def _check_format(self, decoder: Decoder, step: int) -> None:
        # A chained Ogg file or joined MP3 files may change format; one Read never spans it.
        rate, channels = decoder.samplerate(), decoder.channels()
        if rate != self.samplerate or channels != self.channels:
            raise Error(_errors.E_UNSUPPORTED,
                        f"the stream changes from {self.samplerate} Hz, {self.channels} channels "
                        f"to {rate} Hz, {channels} channels at frame {decoder.tell() - step}; "
                        "an array cannot hold both", self.name)

    def _scratch_for(self, output: Any) -> np.ndarray:
        if self._scratch is None or self._scratch.dtype != output:
            self._scratch = np.empty((_CONVERTED_FRAMES, self.channels), dtype=output)
        return self._scratch

    def _warn_damaged(self, before: int) -> None:
        decoder = self._current()
        after = self.damaged_frames
        if after <= before:
            return
        if decoder.family == "ApeDecoder":
            text = (f"{after - before} damaged frame(s) delivered as silence (the last one: "
                    f"frame {decoder.last_damaged_frame()})")
        else:
            text = f"{after - before} damage(s) in the stream (the last one: {decoder.last_damage})"
        warnings.warn(DamagedWarning(f"{self.name}: {text}"), stacklevel=3)

    # ---- handles ---------------------------------------------------------------------------

    def _opened(self) -> Source:
        if self._source is None or self._decoder is None:
            raise Error(_errors.E_FAILED, "the file is closed")
        return self._source

    def _current(self) -> Decoder:
        self._opened()
        assert self._decoder is not None
        return self._decoder

    def _known_frames(self) -> int:
        if self.frames is None:
            raise self._current().error(_errors.E_UNSEEKABLE)
        return self.frames

    def _decoder_for(self, dtype: str) -> Decoder:
        decoder = self._current()
        wanted = _FORMAT[dtype]
        if decoder.sample_format == wanted:
            return decoder
        source = self._opened()
        if not source.seekable:
            raise Error(_errors.E_UNSEEKABLE,
                        f"an unseekable input is read in the sample format it was opened with; "
                        f"open it with AudioFile(file, dtype={dtype!r})", self.name)
        # Floats and integers come from differently set up handles: the other one takes over at
        # the same frame.
        position = decoder.stream_position()
        replacement = Decoder(decoder.library, source, wanted)
        try:
            if position:
                replacement.seek(position)
            replacement.carry_from(decoder)
        except BaseException:
            replacement.close()
            raise
        self._damaged_earlier += decoder.damaged_frames()
        decoder.close()
        self._decoder = replacement
        return replacement

    def close(self) -> None:
        """Releases the decoder; the file object given stays open (it is the caller's)."""
        with self._lock:
            decoder, self._decoder = self._decoder, None
            source, self._source = self._source, None
            if decoder is not None:
                decoder.close()
            if source is not None:
                source.close()
                owned = getattr(source, "owned", None)
                if owned is not None:
                    owned.close()

    def __enter__(self) -> "AudioFile":
        return self

    def __exit__(self, *_: Any) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_lock", None) is not None:
            self.close()

    # ---- ranges ----------------------------------------------------------------------------

    def _start_and_count(self, frames: int, start: int, stop: Optional[int]) -> Tuple[int, int]:
        """Where a read of (frames, start, stop) begins and how many frames it takes (negative:
        to the end), with negative start and stop counted from the end as in slicing."""
        if frames >= 0 and stop is not None:
            raise ArgumentError("give frames or stop, not both")
        if self.frames is not None:
            start, stop, _ = slice(start, stop).indices(self.frames)
            stop = max(stop, start)
            return start, (stop - start if frames < 0 else frames)
        if start < 0 or (stop is not None and stop < 0):
            raise self._current().error(
                _errors.E_UNSEEKABLE, "counting from the end needs the length, and this input "
                "cannot seek to find it")
        if stop is not None:
            return start, max(stop - start, 0)
        return start, frames

    def _skip_to(self, start: int, dtype: str) -> None:
        if start == 0:
            return
        if self._opened().seekable:
            self.seek(start)
            return
        # Nothing to seek with: the frames before start are decoded and dropped.
        left = start - self.tell()
        while left > 0:
            got = len(self._read(min(left, _GROWTH_FRAMES), dtype))
            if got == 0:
                return
            left -= got


def _shaped(data: np.ndarray, always_2d: bool) -> np.ndarray:
    if data.shape[1] == 1 and not always_2d:
        return data[:, 0]
    return data


def read(file: Any, frames: int = -1, start: int = 0, stop: Optional[int] = None,
         dtype: Any = "float64", always_2d: bool = False) -> Tuple[np.ndarray, int]:
    """Decodes an APE, Ogg Vorbis or MP3 file: (data, samplerate).

    ``data`` has shape (frames, channels), or (frames,) for mono unless ``always_2d``. ``start``
    and ``stop`` (or ``frames``, not both) choose a range; negative values count from the end.
    ``file`` and ``dtype`` are as for :class:`AudioFile`.
    """
    with AudioFile(file, dtype=dtype) as audio:
        first, count = audio._start_and_count(int(frames), int(start),
                                              None if stop is None else int(stop))
        audio._skip_to(first, audio._dtype)
        data = audio.read(count, always_2d=always_2d)
        return data, audio.samplerate


def blocks(file: Any, blocksize: int, overlap: int = 0, frames: int = -1, start: int = 0,
           stop: Optional[int] = None, dtype: Any = "float64", always_2d: bool = False,
           fill_value: Optional[float] = None) -> Iterator[np.ndarray]:
    """Yields a file's audio in blocks (see :meth:`AudioFile.blocks`), over the range that
    ``start``, ``stop`` and ``frames`` choose as in :func:`read`."""
    with AudioFile(file, dtype=dtype) as audio:
        first, count = audio._start_and_count(int(frames), int(start),
                                              None if stop is None else int(stop))
        audio._skip_to(first, audio._dtype)
        yield from audio.blocks(blocksize, overlap, count, always_2d=always_2d,
                                fill_value=fill_value)


def info(file: Any) -> Info:
    """The format, rate, channels, length and (APE) bit depth, version and level of a file."""
    with AudioFile(file) as audio:
        return audio.info()
