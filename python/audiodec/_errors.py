"""The package's exceptions and warnings."""

from __future__ import annotations

import errno
import os
from typing import Optional, Union

# The library's codes (include/audiodec.h); kept here so that errors can be raised even when the
# library itself could not be loaded.
OK = 0
E_FAILED = -1
E_NOT_FOUND = -2
E_ACCESS = -3
E_FORMAT = -4
E_UNSUPPORTED = -5
E_DAMAGED = -6
E_IO = -7
E_NO_SPACE = -8
E_NO_MEMORY = -9
E_ARGUMENT = -10
E_CHANGED = -11
E_TOO_LARGE = -12
E_UNSEEKABLE = -13

PathType = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Error(RuntimeError):
    """A failure of the library or of a call into it.

    ``code`` is the library's error code (one of the ``AUDIODEC_E_`` values, negative), ``text``
    the library's text for it (or a more specific one from this package), ``filename`` the file
    concerned when there is one.
    """

    code: int
    text: str
    filename: Optional[str]

    def __init__(self, code: int, text: str, filename: Optional[PathType] = None) -> None:
        super().__init__(code, text)
        self.code = code
        self.text = text
        self.filename = _display(filename)

    def __str__(self) -> str:
        where = f"{self.filename}: " if self.filename is not None else ""
        return f"{where}{self.text} (audiodec error {self.code})"


class NotFoundError(Error, FileNotFoundError):
    """A file that does not exist: both an :class:`Error` and a :class:`FileNotFoundError`."""

    def __init__(self, code: int, text: str, filename: Optional[PathType] = None) -> None:
        FileNotFoundError.__init__(self, errno.ENOENT, text)
        self.code = code
        self.text = text
        self.filename = _display(filename)

    __str__ = Error.__str__


class ArgumentError(Error, ValueError):
    """An argument the call cannot take: both an :class:`Error` and a :class:`ValueError`."""

    def __init__(self, text: str, filename: Optional[PathType] = None) -> None:
        Error.__init__(self, E_ARGUMENT, text, filename)


class DamagedWarning(UserWarning):
    """Damaged data was met and delivered as silence (APE frames whose check failed)."""


def _display(filename: Optional[PathType]) -> Optional[str]:
    if filename is None:
        return None
    return os.fsdecode(os.fspath(filename))


def make_error(code: int, text: str, filename: Optional[PathType] = None) -> Error:
    """The exception for a library code: a :class:`NotFoundError` for a missing file."""
    if code == E_NOT_FOUND:
        return NotFoundError(code, text, filename)
    if code == E_ARGUMENT:
        error: Error = ArgumentError(text, filename)
        return error
    return Error(code, text, filename)
