"""One decoder handle of the library (Audiodec), opened on a source in one sample format."""

from __future__ import annotations

import ctypes
import operator
from typing import Any, List, NamedTuple, Optional, Tuple

from . import _errors
from ._errors import ArgumentError, Error, make_error
from ._library import AudiodecInfo, AudiodecOptions, AudiodecPicture, Library
from ._source import Source

_INT64_LIMIT = 1 << 63
_INT_LIMIT = 1 << 31


class Picture(NamedTuple):
    """A picture of the file's tags: ``type`` the ID3/FLAC picture type (3: the front cover),
    ``mime`` its media type, ``description`` its caption, ``data`` the image's bytes."""

    type: int
    mime: str
    description: str
    data: bytes


def options(sample_format: int, threads: int) -> AudiodecOptions:
    """The handle's options: MP3 at the stream's own rate and channels."""
    chosen = AudiodecOptions()
    chosen.size = ctypes.sizeof(AudiodecOptions)
    chosen.sample_format = sample_format
    chosen.mp3_classic_output = 0
    chosen.threads = threads
    return chosen


def _text(value: Optional[bytes]) -> str:
    return "" if value is None else value.decode("utf-8", "replace")


class Decoder:
    """An Audiodec handle in F32 or S32 output. Used by one thread at a time; the source
    outlives it."""

    def __init__(self, library: Library, source: Source, sample_format: int,
                 threads: int = 0) -> None:
        self.library = library
        self.source = source
        self.sample_format = sample_format
        self.threads = threads
        self._handle: Optional[int] = None
        self._info = AudiodecInfo()
        # The library's sentences for the damage met since take_damage() last took them.
        self._damage: List[str] = []
        self._handle = source.open(library, options(sample_format, threads))

    @property
    def handle(self) -> int:
        if self._handle is None:
            raise Error(_errors.E_FAILED, "the file is closed", self.source.name)
        return self._handle

    def error(self, code: int, detail: Optional[str] = None) -> Error:
        return make_error(code, self.source.name, detail)

    def _failure(self, code: int) -> Error:
        """The error of the latest call, with the library's sentence naming its cause."""
        message = _text(self.library.AudiodecGetErrorMessage(self.handle))
        return self.error(code, message or None)

    def info(self) -> AudiodecInfo:
        """The facts of the frames the next read delivers."""
        self._info.size = ctypes.sizeof(AudiodecInfo)
        result = self.library.AudiodecGetInfo(self.handle, ctypes.byref(self._info))
        if result < 0:
            raise self.error(result)
        return self._info

    def read(self, pointer: int, frames: int) -> int:
        """Up to ``frames`` frames into the memory at ``pointer``: the frames delivered, 0 at
        the end. Damage they hold is noted for :meth:`take_damage`."""
        handle = self.handle
        got = self.source.call(self.library.AudiodecRead, handle, pointer, frames)
        if got < 0:
            raise self._failure(int(got))
        if self.library.AudiodecGetError(handle) == _errors.E_DAMAGED:
            self._damage.append(_text(self.library.AudiodecGetErrorMessage(handle)))
        return int(got)

    def take_damage(self) -> List[str]:
        """The library's sentences for the damage met since the last call."""
        taken, self._damage = self._damage, []
        return taken

    def seek(self, frame: int) -> None:
        if not -_INT64_LIMIT <= frame < _INT64_LIMIT:  # ctypes would refuse it with its own error
            raise self.error(_errors.E_ARGUMENT, f"frame {frame} is out of range")
        result = self.source.call(self.library.AudiodecSeek, self.handle, frame)
        if result < 0:
            raise self._failure(int(result))

    def tell(self) -> int:
        """The frame the next read starts at, on the stream's whole timeline (damage that was
        filled counted)."""
        return int(self.library.AudiodecTell(self.handle))

    def damaged_frames(self) -> int:
        """Sample frames so far not decoded from intact data."""
        return int(self.library.AudiodecGetDamagedFrames(self.handle))

    def tags(self) -> List[Tuple[str, str]]:
        """The text fields as (name, value) pairs in the library's vocabulary, one per value."""
        handle = self.handle
        name, value = ctypes.c_char_p(), ctypes.c_char_p()
        fields = []
        for index in range(self.library.AudiodecTagCount(handle)):
            if self.library.AudiodecTagGet(handle, index, ctypes.byref(name),
                                           ctypes.byref(value)) == 0:
                fields.append((_text(name.value), _text(value.value)))
        return fields

    def pictures(self) -> List[Picture]:
        handle = self.handle
        held = AudiodecPicture()
        found = []
        for index in range(self.library.AudiodecPictureCount(handle)):
            if self.library.AudiodecPictureGet(handle, index, ctypes.byref(held)) != 0:
                continue
            data = ctypes.string_at(held.data, held.bytes) if held.bytes else b""
            found.append(Picture(int(held.type), _text(held.mime), _text(held.description),
                                 data))
        return found

    def close(self) -> None:
        handle, self._handle = self._handle, None
        if handle is not None:
            self.library.AudiodecClose(handle)

    def __del__(self) -> None:
        self.close()


def checked_threads(threads: Any) -> int:
    """The worker threads asked for, as the library takes them (0 or 1: none)."""
    try:
        count = operator.index(threads)
    except TypeError:
        raise ArgumentError(f"threads is a count, not {type(threads).__name__}") from None
    if not 0 <= count < _INT_LIMIT:
        raise ArgumentError(f"threads must be 0 or more, not {count}")
    return count
