"""Where the bytes come from: a path, bytes in memory, or a binary file-like object.

A file-like object is read through the library's callback input. The ctypes callback objects and
the structure that holds them live as long as the source, which outlives every handle set up on
it. An exception raised inside a callback never crosses into the library: the callback returns
-1, the exception is kept, and :meth:`Source.call` raises it once the library call returns.
"""

from __future__ import annotations

import ctypes
import os
from typing import Any, Callable, Optional, TypeVar

import numpy as np

from . import _errors
from ._errors import ArgumentError, Error, make_error
from ._library import AudiodecIo, Library, ReadFn, SeekFn, TellFn

FORMATS = {1: "APE", 2: "OGG", 3: "MP3"}
FAMILIES = {"APE": "ApeDecoder", "OGG": "OggDecoder", "MP3": "MP3Decoder"}

# Judged by its first bytes, as the library judges an unseekable file it opens itself.
DETECT_PREFIX = 2 << 20
_ID3V2_HEADER = 10

T = TypeVar("T")


class Source:
    """One input, recognised, ready to set decoder handles up on."""

    name: str
    format: str
    seekable: bool

    def call(self, function: Callable[..., T], *arguments: Any) -> T:
        """Calls into the library; raises what a callback raised meanwhile."""
        return function(*arguments)

    def setup(self, library: Library, family: str, handle: int) -> bool:
        raise NotImplementedError

    def close(self) -> None:
        """Lets go of the input (a file object stays open: it is the caller's)."""


class PathSource(Source):
    def __init__(self, library: Library, path: "os.PathLike[Any] | str") -> None:
        self.name = os.fsdecode(path)
        self._path = os.fsencode(path)
        self.seekable = True
        kind = library.AudiodecDetect(self._path)
        self.format = _recognised(library, kind, self.name)

    def setup(self, library: Library, family: str, handle: int) -> bool:
        return bool(library.path_setup(family)(handle, self._path))


class MemorySource(Source):
    def __init__(self, library: Library, data: Any) -> None:
        self.name = "<memory>"
        try:
            # A view, not a copy; it holds the object (and keeps a bytearray from being resized)
            # for as long as any handle reads from it.
            self._data = np.frombuffer(data, dtype=np.uint8)
        except (TypeError, ValueError) as error:
            raise ArgumentError(f"cannot read bytes from this object: {error}") from None
        self.seekable = True
        kind = library.AudiodecDetectMemory(self._pointer(), self._data.size)
        self.format = _recognised(library, kind, self.name)

    def _pointer(self) -> Optional[int]:
        return self._data.ctypes.data if self._data.size else None

    def setup(self, library: Library, family: str, handle: int) -> bool:
        return bool(getattr(library, family + "SetupMemory")(handle, self._pointer(),
                                                             self._data.size))

    def close(self) -> None:
        self._data = np.empty(0, dtype=np.uint8)


class StreamSource(Source):
    """A binary file-like object; positions count from where it stood when it was given."""

    def __init__(self, library: Library, stream: Any) -> None:
        self.name = _stream_name(stream)
        self._stream = stream
        self._pending: Optional[BaseException] = None
        self.seekable = _is_seekable(stream)
        self._base = stream.tell() if self.seekable else 0
        self._readinto = getattr(stream, "readinto", None)
        prefix = self._read_prefix()
        kind = library.AudiodecDetectMemory(prefix, len(prefix))
        if self.seekable:
            stream.seek(self._base)
            self._prefix = b""
        else:
            # An unseekable stream cannot give its first bytes again: they are served from here.
            self._prefix = prefix
        self._prefix_used = 0
        self.format = _recognised(library, kind, self.name)
        self._callbacks = (ReadFn(self._read), SeekFn(self._seek), TellFn(self._tell))
        io = AudiodecIo()
        io.read = self._callbacks[0]
        if self.seekable:
            io.seek = self._callbacks[1]
            io.tell = self._callbacks[2]
        self._io = io

    def _read_prefix(self) -> bytes:
        prefix = self._read_up_to(DETECT_PREFIX)
        if not (self.seekable and prefix[:3] == b"ID3" and len(prefix) == DETECT_PREFIX):
            return prefix
        size = _ID3V2_HEADER + _syncsafe(prefix[6:10])
        if prefix[5] & 0x10:
            size += _ID3V2_HEADER  # a footer
        if size + DETECT_PREFIX <= len(prefix):
            return prefix
        # A large ID3v2 tag (cover art) is looked past, as the library looks past it in a file:
        # what follows it is judged behind an empty tag of the same version.
        self._stream.seek(self._base + size)
        return prefix[:5] + bytes(5) + self._read_up_to(DETECT_PREFIX)

    def _read_up_to(self, size: int) -> bytes:
        pieces = []
        left = size
        while left > 0:
            piece = self._stream.read(left)
            if piece is None:
                raise ArgumentError("the file object is non-blocking and has no data ready",
                                    self.name)
            if isinstance(piece, str):
                raise ArgumentError("the file object is open in text mode; open it with 'rb'",
                                    self.name)
            if not piece:
                break
            pieces.append(bytes(piece))
            left -= len(piece)
        return b"".join(pieces)

    def call(self, function: Callable[..., T], *arguments: Any) -> T:
        self._pending = None
        result = function(*arguments)
        pending, self._pending = self._pending, None
        if pending is not None:
            raise pending
        return result

    def _keep(self, error: BaseException) -> int:
        if self._pending is None:
            self._pending = error
        return -1

    def _read(self, _user: Any, buffer: int, size: int) -> int:
        try:
            done = 0
            if self._prefix:
                piece = self._prefix[self._prefix_used:self._prefix_used + size]
                ctypes.memmove(buffer, piece, len(piece))
                self._prefix_used += len(piece)
                done = len(piece)
                if self._prefix_used == len(self._prefix):
                    self._prefix = b""  # served; the count stays, to refuse a second start
                if done == size:
                    return done
            if self._readinto is not None:
                area = (ctypes.c_char * (size - done)).from_address(buffer + done)
                got = self._readinto(memoryview(area).cast("B"))
                if got is None:
                    raise Error(_errors.E_IO, "the file object is non-blocking and has no data "
                                "ready", self.name)
            else:
                data = self._stream.read(size - done)
                got = len(data) if data else 0
                if got > size - done:
                    raise Error(_errors.E_IO, "the file object read more than it was asked for",
                                self.name)
                if got:
                    ctypes.memmove(buffer + done, bytes(data), got)
            return done + int(got)
        except BaseException as error:  # raised again once the library returns
            return self._keep(error)

    def _seek(self, _user: Any, offset: int, origin: int) -> int:
        try:
            if origin == 0:
                if offset < 0:
                    return -1
                self._stream.seek(self._base + offset, 0)
            elif origin == 1:
                if self._stream.tell() + offset < self._base:
                    return -1
                self._stream.seek(offset, 1)
            elif origin == 2:
                self._stream.seek(offset, 2)
                if self._stream.tell() < self._base:
                    self._stream.seek(self._base, 0)
                    return -1
            else:
                return -1
            return 0
        except BaseException as error:  # raised again once the library returns
            return self._keep(error)

    def _tell(self, _user: Any) -> int:
        try:
            return int(self._stream.tell()) - self._base
        except BaseException as error:  # raised again once the library returns
            return self._keep(error)

    def setup(self, library: Library, family: str, handle: int) -> bool:
        if self.seekable:
            self._stream.seek(self._base)
        elif self._prefix_used > 0:
            raise Error(_errors.E_UNSEEKABLE,
                        "the file object cannot seek, and its start has been read already",
                        self.name)
        setup = getattr(library, family + "SetupIo")
        return bool(self.call(setup, handle, ctypes.byref(self._io), None))

    def close(self) -> None:
        self._stream = None
        self._readinto = None


def _syncsafe(data: bytes) -> int:
    return (data[0] & 0x7F) << 21 | (data[1] & 0x7F) << 14 | (data[2] & 0x7F) << 7 | data[3] & 0x7F


def _is_seekable(stream: Any) -> bool:
    try:
        if not stream.seekable():
            return False
        stream.tell()
        return True
    except (AttributeError, OSError, ValueError):
        return False


def _stream_name(stream: Any) -> str:
    name = getattr(stream, "name", None)
    if isinstance(name, (str, bytes)):
        return os.fsdecode(name)
    return "<file object>"


def _recognised(library: Library, kind: int, name: str) -> str:
    if kind < 0:
        raise make_error(kind, name)
    if kind not in FORMATS:
        raise Error(_errors.E_FORMAT, "not an APE, Ogg Vorbis or MP3 file", name)
    return FORMATS[kind]


def open_source(library: Library, file: Any) -> Source:
    """The source for a path (str or os.PathLike), a bytes-like object, or a binary file object."""
    if isinstance(file, (str, os.PathLike)):
        return PathSource(library, file)
    if isinstance(file, (bytes, bytearray, memoryview)):
        return MemorySource(library, file)
    if hasattr(file, "read"):
        return StreamSource(library, file)
    raise ArgumentError(f"not a path, bytes or a binary file object: {type(file).__name__}")
