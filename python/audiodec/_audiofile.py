"""AudioFile: an open file read as NumPy arrays."""

from __future__ import annotations

import threading
import warnings
from dataclasses import dataclass
from io import SEEK_CUR, SEEK_END, SEEK_SET
from typing import Any, Iterator, List, Optional

import numpy as np

from . import _errors
from ._constants import FORMAT_APE, FORMAT_MP3, FORMAT_OGG, SAMPLE_F32, SAMPLE_S32
from ._decoder import Decoder, Picture, checked_threads
from ._errors import ArgumentError, DamagedWarning, Error
from ._library import library
from ._source import Source, open_source

DTYPES = ("float64", "float32", "int32", "int16")
# The decoder's output for each dtype: floats come from the library's F32 (float64 is that float,
# widened exactly), integers from its S32 (int16 is the top half of it).
_FORMAT = {"float64": SAMPLE_F32, "float32": SAMPLE_F32, "int32": SAMPLE_S32, "int16": SAMPLE_S32}
_OUTPUT = {SAMPLE_F32: np.float32, SAMPLE_S32: np.int32}
_FORMAT_NAMES = {FORMAT_APE: "APE", FORMAT_OGG: "OGG", FORMAT_MP3: "MP3"}
# The encoding of the samples, by format (APE: by its depth; 8-bit samples are stored unsigned).
_SUBTYPES = {"OGG": "VORBIS", "MP3": "MPEG_LAYER_III"}
_PCM_SUBTYPES = {8: "PCM_U8", 16: "PCM_16", 24: "PCM_24", 32: "PCM_32"}
# The library's sentences a damage warning quotes; any more are counted.
_QUOTED_DAMAGE = 3

# Frames per Read call straight into the caller's array, and per call through a conversion.
_DIRECT_FRAMES = 1 << 20
_CONVERTED_FRAMES = 1 << 16
# Frames per piece while reading a stream of unknown length to its end.
GROWTH_FRAMES = 1 << 18


def _dtype_name(dtype: Any) -> str:
    try:
        name = np.dtype(dtype).name
    except Exception:  # NumPy's parser raises TypeError, ValueError or even SyntaxError
        name = ""
    if name not in DTYPES:
        raise ArgumentError(f"dtype must be one of {', '.join(DTYPES)}, not {dtype!r}")
    return name


@dataclass(frozen=True)
class Info:
    """What :func:`info` tells about a file.

    ``frames`` and ``duration`` (seconds) are None where the input cannot seek and the stream does
    not state its length; ``bits`` (8, 16 or 24) and the APE facts ``version`` (the format's
    version times 1000, 3990 for 3.99) and ``compression_level`` (1000 to 5000) are None for Ogg
    Vorbis and MP3. ``subtype`` names the samples' encoding: ``"PCM_U8"``, ``"PCM_16"`` or
    ``"PCM_24"`` for APE, ``"VORBIS"``, ``"MPEG_LAYER_III"``. ``bitrate`` is in kbit/s, of the
    audio data alone (tags and pictures are not counted); None when not known.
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
    subtype: str = ""
    bitrate: Optional[int] = None


class AudioFile:
    """An open APE, Ogg Vorbis or MP3 file, read as NumPy arrays of shape (frames, channels).

    ``file`` is a path (str or os.PathLike), a bytes-like object (read in place; keep it
    unchanged while the file is open), or a binary file-like object, seekable or not (read from
    where it stands). ``dtype`` is what :meth:`read` and :meth:`blocks` give by default; on an
    unseekable input it is also the only kind (float or integer) they can give, so choose it here.
    ``threads`` (0 or 1: none) is how many worker threads decode an APE file ahead of the reads;
    the output is the same with any number.

    MP3 comes out at the stream's own rate and channels. Use it as a context manager, from one
    thread at a time (calls from several threads are serialised).
    """

    def __init__(self, file: Any, dtype: Any = "float64", threads: int = 0) -> None:
        self._lock = threading.RLock()
        self._source: Optional[Source] = None
        self._decoder: Optional[Decoder] = None
        self._scratch: Optional[np.ndarray] = None
        self._damaged_earlier = 0  # counted by handles this one replaced
        self._dtype = _dtype_name(dtype)
        self._threads = checked_threads(threads)
        source = open_source(file)
        self._source = source
        try:
            self._decoder = Decoder(library(), source, _FORMAT[self._dtype], self._threads)
            facts = self._decoder.info()
            self.format: str = _FORMAT_NAMES.get(facts.format, "")
            self.samplerate: int = facts.sample_rate
            self.channels: int = facts.channels
            self.frames: Optional[int] = facts.total_frames if facts.total_frames >= 0 else None
            self.seekable: bool = bool(facts.seekable)
            self.bitrate: Optional[int] = facts.bitrate_kbps or None
            self.bits: Optional[int] = facts.source_bits_per_sample or None
            self.version: Optional[int] = None
            self.compression_level: Optional[int] = None
            if self.format == "APE":
                self.version = facts.ape_file_version
                self.compression_level = facts.ape_compression_level
                self.subtype = _PCM_SUBTYPES.get(self.bits or 0, f"PCM_{self.bits}")
            else:
                self.subtype = _SUBTYPES.get(self.format, "")
        except BaseException:
            self.close()
            raise

    # ---- facts -----------------------------------------------------------------------------

    @property
    def name(self) -> str:
        return self._opened().name

    @property
    def duration(self) -> Optional[float]:
        """Seconds, or None when the length is not known."""
        return None if self.frames is None else self.frames / self.samplerate

    @property
    def closed(self) -> bool:
        return self._decoder is None

    @property
    def damaged_frames(self) -> int:
        """Sample frames so far that were not decoded from intact data: delivered as silence
        (APE frames that fail their check, holes in an Ogg Vorbis stream, which keep the
        timeline whole) or missing at the end of a stream cut short (counted once its end is
        reached). Frames read again after a seek count again."""
        with self._lock:
            return self._damaged_earlier + self._current().damaged_frames()

    @property
    def pictures(self) -> List[Picture]:
        """The pictures of the file's tags, as (type, mime, description, data) tuples: APE cover
        art, Vorbis METADATA_BLOCK_PICTURE, ID3v2 APIC. ``type`` is the ID3/FLAC picture type (3:
        the front cover). An APE stream read front to back holds its tags at its end: they are
        known once the end is reached."""
        with self._lock:
            return self._current().pictures()

    def info(self) -> Info:
        return Info(self.name, self.format, self.samplerate, self.channels, self.frames,
                    self.duration, self.bits, self.version, self.compression_level,
                    self.subtype, self.bitrate)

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

    def seek(self, frame: int, whence: int = SEEK_SET) -> int:
        """Moves to ``frame`` (from the start, the current frame or the end by ``whence``),
        sample-exact; returns the new position. Raises :class:`Error` on an unseekable input."""
        with self._lock:
            decoder = self._current()
            if not self.seekable:
                raise decoder.error(_errors.E_UNSEEKABLE)
            if whence == SEEK_SET:
                target = frame
            elif whence == SEEK_CUR:
                target = decoder.tell() + frame
            elif whence == SEEK_END:
                target = self._known_frames() + frame
            else:
                raise ArgumentError(f"whence must be SEEK_SET, SEEK_CUR or SEEK_END: {whence}")
            decoder.seek(int(target))
            return int(target)

    # ---- reading ---------------------------------------------------------------------------

    def read(self, frames: int = -1, dtype: Any = None, always_2d: bool = False,
             fill_value: Optional[float] = None, out: Optional[np.ndarray] = None
             ) -> np.ndarray:
        """Up to ``frames`` frames from the current position (all that are left when negative):
        an array of shape (frames, channels), or (frames,) for mono unless ``always_2d``.

        dtype float64 and float32 give full scale as +-1.0 (an integer sample v of b bits is
        v / 2**(b-1) exactly; Ogg Vorbis and MP3 are their decoders' own floats), int32 the
        sample at the top of 32 bits, int16 its top 16 bits.

        ``fill_value``: where fewer frames are left than ``frames`` asks for, the array still
        has ``frames`` frames, the rest set to ``fill_value`` (without it, the array is shorter).

        ``out``: a C-contiguous NumPy array (or subclass) to decode into instead of a new one.
        Its dtype (one of :data:`DTYPES`, in the machine's byte order) and its shape, (n,
        channels) or, for mono, (n,), decide: ``dtype`` and ``always_2d`` are ignored, and
        ``frames`` is at most n (negative: n). It is returned whole when it was filled, or when
        ``fill_value`` set the rest of it; otherwise the view of its frames that were read, the
        rest of it left untouched.
        """
        frames = int(frames)
        with self._lock:
            if out is None:
                name = self._dtype if dtype is None else _dtype_name(dtype)
            else:
                target = self._frames_of(out)
                name = target.dtype.name
                if frames > len(target):
                    raise ArgumentError(f"{frames} frames asked for, and out holds "
                                        f"{len(target)}", self.name)
                frames = len(target) if frames < 0 else frames
            damaged = self.damaged_frames
            if out is None:
                data = self._read(frames, name)
            else:
                got = self._fill(self._decoder_for(name), target[:frames])
            self._warn_damaged(damaged)
        if out is not None:
            if fill_value is not None:
                target[got:] = fill_value
                return out
            return out if got == len(target) else out[:got]
        if fill_value is not None and frames > len(data):
            padded = np.full((frames, self.channels), fill_value, dtype=data.dtype)
            padded[:len(data)] = data
            data = padded
        return _shaped(data, always_2d)

    def _frames_of(self, out: Any) -> np.ndarray:
        """``out`` as (frames, channels), the same memory; or why it cannot take this file."""
        out_dtype(out)
        if out.ndim == 1 and self.channels == 1:
            target = out[:, np.newaxis]
        elif out.ndim == 2 and out.shape[1] == self.channels:
            target = out
        else:
            shapes = "(frames, 1) or (frames,)" if self.channels == 1 else (
                f"(frames, {self.channels})")
            raise ArgumentError(f"out has shape {out.shape}; this file's frames need {shapes}",
                                self.name)
        if not out.flags.c_contiguous:
            raise ArgumentError("out must be C-contiguous", self.name)
        if not out.dtype.isnative:
            raise ArgumentError(f"out holds {out.dtype.str}: not this machine's byte order",
                                self.name)
        if not out.flags.writeable:
            raise ArgumentError("out is read-only", self.name)
        return target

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
            size = GROWTH_FRAMES if left < 0 else min(left, GROWTH_FRAMES)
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
        watch_format = self.format != "APE"
        while got < wanted:
            if watch_format:
                self._check_format(decoder)
            if direct:
                step = decoder.read(base + got * frame_bytes, min(wanted - got, _DIRECT_FRAMES))
            else:
                step = decoder.read(scratch_pointer, min(wanted - got, _CONVERTED_FRAMES))
            if step == 0:
                break
            if not direct:
                target = out[got:got + step]
                if out.dtype == np.int16:
                    np.right_shift(scratch[:step], 16, out=target, casting="unsafe")
                else:
                    target[...] = scratch[:step]
            got += step
        return got

    def _check_format(self, decoder: Decoder) -> None:
        # A chained Ogg file or joined MP3 files may change format; one Read never spans it, and
        # the facts are those of the frames the next Read delivers.
        facts = decoder.info()
        rate, channels = facts.sample_rate, facts.channels
        if rate != self.samplerate or channels != self.channels:
            raise Error(_errors.E_UNSUPPORTED,
                        f"the stream changes from {self.samplerate} Hz, {self.channels} channels "
                        f"to {rate} Hz, {channels} channels at frame {decoder.tell()}; "
                        "an array cannot hold both", self.name)

    def _scratch_for(self, output: Any) -> np.ndarray:
        if self._scratch is None or self._scratch.dtype != output:
            self._scratch = np.empty((_CONVERTED_FRAMES, self.channels), dtype=output)
        return self._scratch

    def _warn_damaged(self, before: int) -> None:
        """Warns of the damage the latest read met, in the library's words."""
        sentences = self._current().take_damage()
        count = self.damaged_frames - before
        if count <= 0 and not sentences:
            return
        quoted = "; ".join(sentences[:_QUOTED_DAMAGE])
        if len(sentences) > _QUOTED_DAMAGE:
            quoted += f"; and {len(sentences) - _QUOTED_DAMAGE} more"
        text = f"{count} sample frame(s) not decoded from intact data" if count > 0 else ""
        text = ": ".join(part for part in (text, quoted) if part)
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
        if not self.seekable:
            raise Error(_errors.E_UNSEEKABLE,
                        f"an unseekable input is read in the sample format it was opened with; "
                        f"open it with AudioFile(file, dtype={dtype!r})", self.name)
        # Floats and integers come from differently opened handles: the other one takes over at
        # the same frame.
        position = decoder.tell()
        replacement = Decoder(decoder.library, source, wanted, self._threads)
        try:
            if position:
                replacement.seek(position)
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

    def __enter__(self) -> "AudioFile":
        return self

    def __exit__(self, *_: Any) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_lock", None) is not None:
            self.close()


def _shaped(data: np.ndarray, always_2d: bool) -> np.ndarray:
    if data.shape[1] == 1 and not always_2d:
        return data[:, 0]
    return data


def out_dtype(out: Any) -> str:
    if not isinstance(out, np.ndarray):
        raise ArgumentError(f"out must be a NumPy array, not {type(out).__name__}")
    return _dtype_name(out.dtype)
