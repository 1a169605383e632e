"""Where the bytes come from: a path, bytes in memory, or a binary file-like object; each opens
the library's one decoder handle over them, which recognises the format by content.

A file-like object is read through the library's callback input. The ctypes callback objects and
the structure that holds them live as long as the source, which outlives every handle opened on
it. An exception raised inside a callback never crosses into the library: the callback returns
-1, the exception is kept, and :meth:`Source.call` raises it once the library call returns, as an
:class:`Error` whose cause it is (KeyboardInterrupt and SystemExit as they are). What a file
object answers is checked before the library sees it: the library takes a count it did not ask
for as a failed read, which it may deliver as the end of the stream, and a position beyond int64
is cut short by ctypes (a loop).
"""

from __future__ import annotations

import ctypes
import operator
import os
from typing import Any, Callable, NoReturn, Optional, TypeVar

import numpy as np

from . import _errors
from ._errors import ArgumentError, Error, error_code, make_error
from ._library import AudiodecIo, AudiodecOptions, Library, ReadFn, SeekFn, TellFn

# Positions and counts cross into the library as int64.
_INT64_LIMIT = 1 << 63

T = TypeVar("T")


class Source:
    """One input, ready to open decoder handles on."""

    name: str

    def call(self, function: Callable[..., T], *arguments: Any) -> T:
        """Calls into the library; raises what a callback raised meanwhile."""
        return function(*arguments)

    def open(self, library: Library, options: AudiodecOptions) -> int:
        """A new handle over the input from its start; raises :class:`Error` when it cannot be
        opened (``AUDIODEC_E_FORMAT`` for what is no APE, Ogg Vorbis or MP3 stream)."""
        error = ctypes.c_int(_errors.E_FAILED)
        handle = self.call(self._open, library, ctypes.byref(options), ctypes.byref(error))
        if not handle:
            code = error.value if error.value < 0 else _errors.E_FAILED
            detail = "not an APE, Ogg Vorbis or MP3 file" if code == _errors.E_FORMAT else None
            raise make_error(code, self.name, detail)
        return int(handle)

    def _open(self, library: Library, options: Any, error: Any) -> Optional[int]:
        raise NotImplementedError

    def close(self) -> None:
        """Lets go of the input (a file object stays open: it is the caller's)."""


def path_bytes(path: Any) -> bytes:
    """The path as the library takes it; refuses what would name another file there (a NUL ends
    the name in C) or no file at all."""
    try:
        encoded = os.fsencode(path)
    except TypeError as error:
        raise ArgumentError(f"not a path: {error}") from None
    except UnicodeError as error:
        raise ArgumentError(f"the path cannot be a file name here: {error}") from None
    if b"\0" in encoded:
        raise ArgumentError(f"the path {os.fsdecode(encoded)!r} holds a NUL character")
    return encoded


class PathSource(Source):
    """A file by its name; a pipe or device so named is read front to back by the library."""

    def __init__(self, path: "os.PathLike[Any] | str") -> None:
        self._path = path_bytes(path)
        self.name = os.fsdecode(self._path)

    def _open(self, library: Library, options: Any, error: Any) -> Optional[int]:
        return library.AudiodecOpen(self._path, options, error)


class MemorySource(Source):
    def __init__(self, data: Any) -> None:
        self.name = "<memory>"
        try:
            # A view, not a copy; it holds the object (and keeps a bytearray from being resized)
            # for as long as any handle reads from it.
            self._data = np.frombuffer(data, dtype=np.uint8)
        except (TypeError, ValueError) as error:
            raise ArgumentError(f"cannot read bytes from this object: {error}") from None

    def _open(self, library: Library, options: Any, error: Any) -> Optional[int]:
        pointer = self._data.ctypes.data if self._data.size else None
        return library.AudiodecOpenMemory(pointer, self._data.size, options, error)

    def close(self) -> None:
        self._data = np.empty(0, dtype=np.uint8)


class StreamSource(Source):
    """A binary file-like object; positions count from where it stood when it was given."""

    def __init__(self, stream: Any) -> None:
        self.name = _stream_name(stream)
        self._stream = stream
        self._pending: Optional[BaseException] = None
        self._readinto = getattr(stream, "readinto", None)
        self._started = False  # whether a handle has read from it
        try:
            self.seekable = _is_seekable(stream)
            self._base = self._where() if self.seekable else 0
        except Exception as error:
            self._raise(error)
        self._callbacks = (ReadFn(self._read), SeekFn(self._seek), TellFn(self._tell))
        io = AudiodecIo()
        io.read = self._callbacks[0]
        if self.seekable:
            io.seek = self._callbacks[1]
            io.tell = self._callbacks[2]
        self._io = io

    def _checked_bytes(self, piece: Any, asked: int) -> bytes:
        """What read() returned, as bytes, or why it is not what a binary file gives."""
        if piece is None:
            raise ArgumentError("the file object is non-blocking and has no data ready",
                                self.name)
        if isinstance(piece, str):
            raise ArgumentError("the file object is open in text mode; open it with 'rb'",
                                self.name)
        try:
            data = bytes(memoryview(piece))
        except TypeError:
            raise Error(_errors.E_IO, f"the file object's read() returned "
                        f"{type(piece).__name__}, not bytes", self.name) from None
        if len(data) > asked:
            raise Error(_errors.E_IO, f"the file object's read() gave {len(data)} bytes for "
                        f"{asked} asked", self.name)
        return data

    def _checked_count(self, got: Any, asked: int) -> int:
        """What readinto() returned, as a count of the bytes it wrote."""
        if got is None:
            raise ArgumentError("the file object is non-blocking and has no data ready",
                                self.name)
        try:
            count = operator.index(got)
        except TypeError:
            raise Error(_errors.E_IO, f"the file object's readinto() returned "
                        f"{type(got).__name__}, not a count", self.name) from None
        if not 0 <= count <= asked:
            raise Error(_errors.E_IO, f"the file object's readinto() returned {count} for "
                        f"{asked} bytes asked", self.name)
        return count

    def call(self, function: Callable[..., T], *arguments: Any) -> T:
        self._pending = None
        result = function(*arguments)
        pending, self._pending = self._pending, None
        if pending is not None:
            self._raise(pending)
        return result

    def _raise(self, error: BaseException) -> NoReturn:
        """Raises what the file object (or the check of its answer) raised as an Error."""
        if isinstance(error, Error) or not isinstance(error, Exception):
            raise error
        if isinstance(error, OSError):
            code = error_code(error)
        elif isinstance(error, MemoryError):
            code = _errors.E_NO_MEMORY
        else:
            code = _errors.E_IO
        raise make_error(code, self.name, f"the file object raised {type(error).__name__}: "
                         f"{error}") from error

    def _keep(self, error: BaseException) -> int:
        if self._pending is None:
            self._pending = error
        return -1

    def _read(self, _user: Any, buffer: int, size: int) -> int:
        try:
            self._started = True
            if self._readinto is not None:
                area = (ctypes.c_char * size).from_address(buffer)
                try:
                    got = self._readinto(memoryview(area).cast("B"))
                except NotImplementedError:
                    self._readinto = None  # a raw stream that implements read() alone
                else:
                    return self._checked_count(got, size)
            data = self._checked_bytes(self._stream.read(size), size)
            ctypes.memmove(buffer, data, len(data))
            return len(data)
        except BaseException as error:  # raised again once the library returns
            return self._keep(error)

    def _seek(self, _user: Any, offset: int, origin: int) -> int:
        try:
            if origin == 0:
                if offset < 0:
                    return -1
                self._stream.seek(self._base + offset, 0)
            elif origin == 1:
                if self._where() + offset < self._base:
                    return -1
                self._stream.seek(offset, 1)
            elif origin == 2:
                self._stream.seek(offset, 2)
                if self._where() < self._base:
                    self._stream.seek(self._base, 0)
                    return -1
            else:
                return -1
            return 0
        except BaseException as error:  # raised again once the library returns
            return self._keep(error)

    def _where(self) -> int:
        return _position(self._stream.tell(), self.name)

    def _tell(self, _user: Any) -> int:
        try:
            return self._where() - self._base
        except BaseException as error:  # raised again once the library returns
            return self._keep(error)

    def _open(self, library: Library, options: Any, error: Any) -> Optional[int]:
        if self.seekable:
            try:
                self._stream.seek(self._base)
            except Exception as failure:
                self._raise(failure)
        elif self._started:
            raise Error(_errors.E_UNSEEKABLE,
                        "the file object cannot seek, and its start has been read already",
                        self.name)
        return library.AudiodecOpenIo(ctypes.byref(self._io), None, None, 0, options, error)

    def close(self) -> None:
        self._stream = None
        self._readinto = None


def _position(value: Any, name: str) -> int:
    """A position a file object's tell() gave, as the library can hold it."""
    try:
        position = operator.index(value)
    except TypeError:
        raise Error(_errors.E_IO, f"the file object's tell() returned {type(value).__name__}, "
                    "not a position", name) from None
    if not 0 <= position < _INT64_LIMIT:
        raise Error(_errors.E_IO, f"the file object's tell() returned {position}", name)
    return position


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


def open_source(file: Any) -> Source:
    """The source for a path (str or os.PathLike), a bytes-like object, or a binary file object."""
    if isinstance(file, (str, os.PathLike)):
        return PathSource(file)
    if isinstance(file, (bytes, bytearray, memoryview)):
        return MemorySource(file)
    if hasattr(file, "read"):
        return StreamSource(file)
    raise ArgumentError(f"not a path, bytes or a binary file object: {type(file).__name__}")
