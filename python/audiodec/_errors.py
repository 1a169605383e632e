"""The package's exceptions and warnings.

Every failure of a call raises :class:`Error` or one of its subclasses::

    RuntimeError
     +-- Error                    the library's code, its text, a detail, the file
          +-- NotFoundError       an input file that does not exist (also FileNotFoundError)
          +-- ArgumentError       an argument the call cannot take (also ValueError)
          +-- LibraryNotFoundError  libaudiodec.so cannot be loaded (also ImportError)

A failure inside a file object given as input (its read, readinto, seek or tell raising, or
answering what a binary file cannot) is an :class:`Error` too, raised once the library call that
met it returns; what the file object raised is its ``__cause__``. KeyboardInterrupt and
SystemExit pass through as they are. Left as Python raises them: an argument that int() cannot
take where a number is asked for (TypeError or ValueError, as in python-soundfile), KeyError for
a tag that is not there, and MemoryError from NumPy.
"""

from __future__ import annotations

import errno
import os
from typing import Callable, Optional, Union

# The library's codes, here so that other modules name them as _errors.E_...
from ._constants import (E_ACCESS, E_ARGUMENT, E_CHANGED, E_DAMAGED, E_FAILED,  # noqa: F401
                         E_FORMAT, E_IO, E_NO_MEMORY, E_NO_SPACE, E_NOT_FOUND, E_TOO_LARGE,
                         E_UNSEEKABLE, E_UNSUPPORTED, OK)

PathType = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


# Set once the library is loaded: its text for a code.
_library_text: Optional[Callable[[int], str]] = None


def set_text_source(texts: Callable[[int], str]) -> None:
    global _library_text
    _library_text = texts


def text_of(code: int) -> str:
    """The library's text for a code (before the library is loaded: a stand-in)."""
    if _library_text is not None:
        return _library_text(code)
    return "no such file" if code == E_NOT_FOUND else f"error {code}"


class Error(RuntimeError):
    """A failure of the library or of a call into it.

    ``code`` is the library's error code (one of the ``AUDIODEC_E_`` values, negative), ``text``
    the library's text for it, ``detail`` what this package adds (or None), ``filename`` the file
    concerned when there is one.
    """

    code: int
    text: str
    detail: Optional[str]
    filename: Optional[str]

    def __init__(self, code: int, detail: Optional[str] = None,
                 filename: Optional[PathType] = None) -> None:
        super().__init__(code, detail)
        self._fill(code, detail, filename)

    def _fill(self, code: int, detail: Optional[str], filename: Optional[PathType]) -> None:
        self.code = code
        self.text = text_of(code)
        self.detail = detail
        self.filename = _display(filename)

    def __str__(self) -> str:
        where = f"{self.filename}: " if self.filename is not None else ""
        more = f": {self.detail}" if self.detail else ""
        return f"{where}{self.text}{more} (audiodec error {self.code})"


class NotFoundError(Error, FileNotFoundError):
    """A file that does not exist: both an :class:`Error` and a :class:`FileNotFoundError`."""

    def __init__(self, code: int = E_NOT_FOUND, detail: Optional[str] = None,
                 filename: Optional[PathType] = None) -> None:
        FileNotFoundError.__init__(self, errno.ENOENT, text_of(code))
        self._fill(code, detail, filename)

    __str__ = Error.__str__


class ArgumentError(Error, ValueError):
    """An argument the call cannot take: both an :class:`Error` and a :class:`ValueError`."""

    def __init__(self, detail: Optional[str] = None,
                 filename: Optional[PathType] = None) -> None:
        Error.__init__(self, E_ARGUMENT, detail, filename)


class LibraryNotFoundError(Error, ImportError):
    """libaudiodec.so cannot be loaded: both an :class:`Error` and an :class:`ImportError`, and
    never a :class:`FileNotFoundError`, so that it cannot pass for a missing input. ``detail``
    names every place looked at and why each failed."""

    def __init__(self, detail: str) -> None:
        ImportError.__init__(self, detail)
        self._fill(E_NOT_FOUND, detail, None)

    def __str__(self) -> str:
        return f"{self.detail} (audiodec error {self.code})"


class DamagedWarning(UserWarning):
    """Damaged or missing data was met: APE frames whose check failed and holes in an Ogg Vorbis
    stream (delivered as silence), data a decoder could not decode, a stream cut short of its
    own end. Its text quotes the library's sentence naming each cause and where it is."""


def _display(filename: Optional[PathType]) -> Optional[str]:
    if filename is None:
        return None
    return os.fsdecode(os.fspath(filename))


def make_error(code: int, filename: Optional[PathType] = None,
               detail: Optional[str] = None) -> Error:
    """The exception for a library code: a :class:`NotFoundError` for a missing file, an
    :class:`ArgumentError` for a refused argument."""
    if code == E_NOT_FOUND:
        return NotFoundError(code, detail, filename)
    if code == E_ARGUMENT:
        return ArgumentError(detail, filename)
    return Error(code, detail, filename)


def error_code(error: OSError) -> int:
    """The library's code for a system error met in this package."""
    return {errno.ENOENT: E_NOT_FOUND, errno.EACCES: E_ACCESS, errno.EPERM: E_ACCESS,
            errno.ENOSPC: E_NO_SPACE, errno.ENOMEM: E_NO_MEMORY}.get(error.errno or 0, E_IO)
