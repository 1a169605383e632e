"""The tags of a file as a mapping: an APE file's editable, the others' read-only."""

from __future__ import annotations

import ctypes
import os
import threading
import warnings
from typing import Any, Iterator, List, MutableMapping, Optional, Union

from . import _errors
from ._constants import FORMAT_APE, FORMAT_MP3, FORMAT_OGG
from ._errors import ArgumentError, Error, make_error
from ._library import Library, library
from ._read_only_tags import ReadOnlyTags
from ._source import path_bytes

Value = Union[str, bytes]

_NAME_UNITS = 256  # a key has at most 255 characters


def _key(name: str) -> bytes:
    if not isinstance(name, str):
        raise ArgumentError(f"tag keys are str, not {type(name).__name__}")
    return name.encode("utf-16-le", "surrogatepass") + b"\0\0"


def _codepage(name: Any, filename: str) -> bytes:
    if not isinstance(name, str):
        raise ArgumentError(f"a code page is named by a str, not {type(name).__name__}",
                            filename)
    if not name.isascii() or "\0" in name:
        raise ArgumentError(f"code page {name!r}: not an iconv name", filename)
    return name.encode("ascii")


class Tags(MutableMapping[str, Value]):
    """The APE tag (or ID3v1 tag) of an APE file: text fields as ``str``, binary items (cover
    art) as ``bytes``. Keys are compared ignoring ASCII case, as the format does.

    Changes stay in memory until :meth:`save` writes them to the file, crash-safe: the file then
    holds its old tags or the new one, whatever happens. :meth:`remove` cuts the tags off the
    file. Use it as a context manager, or :meth:`close` it.
    """

    def __init__(self, path: "os.PathLike[Any] | str", codepage: Optional[str] = None) -> None:
        self._lock = threading.RLock()
        self._handle: Optional[int] = None
        self._library: Library = library()
        encoded = _path_of(path)
        self.name = os.fsdecode(encoded)
        lib = self._library
        codepage_name = None if codepage is None else _codepage(codepage, self.name)
        kind = lib.AudiodecDetect(encoded)
        if kind < 0:
            raise make_error(kind, self.name)
        if kind != FORMAT_APE:
            raise Error(_errors.E_FORMAT, "not an APE file: only APE files have APE tags here",
                        self.name)
        handle = lib.ApeDecoderNew()
        if not handle:
            raise Error(_errors.E_NO_MEMORY, None, self.name)
        self._handle = handle
        try:
            if codepage_name is not None:
                result = lib.ApeDecoderSetCodePage(handle, codepage_name)
                if result < 0:
                    raise make_error(result, self.name, f"code page {codepage!r}")
            if not lib.ApeDecoderSetupUtf8(handle, encoded):
                code = lib.ApeDecoderGetError(handle)
                code = code if code < 0 else _errors.E_FAILED
                raise make_error(code, self.name)
            self._store = lib.ApeDecoderGetTag(handle)
            if not self._store:
                raise Error(_errors.E_FAILED, "the file's tag could not be read", self.name)
        except BaseException:
            self.close()
            raise

    # ---- the mapping -----------------------------------------------------------------------

    def _tag(self) -> int:
        if self._handle is None:
            raise Error(_errors.E_FAILED, "the tags are closed", self.name)
        return self._store

    def _fail(self, result: int, what: str) -> Error:
        code = self._library.ApeDecoderTagGetError(self._tag())
        if code >= 0:
            code = result if result < 0 else _errors.E_FAILED
        return make_error(code, self.name, what)

    def _names(self) -> List[str]:
        """The keys as the tag stores them, in its order."""
        with self._lock:
            tag = self._tag()
            names = []
            buffer = ctypes.create_string_buffer(2 * _NAME_UNITS)
            for index in range(self._library.ApeDecoderTagGetFieldCount(tag)):
                units = self._library.ApeDecoderTagGetFieldName(tag, index, buffer, _NAME_UNITS)
                if units < 0:
                    raise self._fail(units, f"field {index} has no readable name")
                names.append(buffer.raw[:2 * units].decode("utf-16-le", "replace"))
            return names

    def __getitem__(self, name: str) -> Value:
        with self._lock:
            tag, key = self._tag(), _key(name)
            lib = self._library
            size = lib.ApeDecoderTagGetFieldSize(tag, key)
            if size < 0:
                raise KeyError(name)
            buffer = ctypes.create_string_buffer(max(size, 1))
            got = lib.ApeDecoderTagGetFieldBytes(tag, key, buffer, size)
            if got < 0:
                raise self._fail(got, f"field {name!r} could not be read")
            value = buffer.raw[:got]
            if lib.ApeDecoderTagIsBinary(tag, key) == 1:
                return value
            return value.decode("utf-8", "replace")

    def __setitem__(self, name: str, value: Value) -> None:
        with self._lock:
            tag, key = self._tag(), _key(name)
            lib = self._library
            if isinstance(value, str):
                if not value:
                    raise ArgumentError(f"field {name!r}: a text value cannot be empty "
                                        "(delete the field instead)", self.name)
                # NUL separates the values of an APEv2 list ("one\0two"), kept as given.
                try:
                    text = value.encode("utf-8")
                except UnicodeEncodeError as error:  # a lone surrogate
                    raise ArgumentError(f"field {name!r}: {error}", self.name) from None
                result = lib.ApeDecoderTagSetFieldText(tag, key, text, len(text))
            elif isinstance(value, (bytes, bytearray, memoryview)):
                data = bytes(value)
                if not data:
                    raise ArgumentError(f"field {name!r}: a binary value cannot be empty "
                                        "(delete the field instead)", self.name)
                result = lib.ApeDecoderTagSetFieldBytes(tag, key, data, len(data))
            else:
                raise ArgumentError(f"field {name!r}: values are str or bytes, not "
                                    f"{type(value).__name__}", self.name)
            if result < 0:
                raise self._fail(result, f"field {name!r} could not be set")

    def __delitem__(self, name: str) -> None:
        with self._lock:
            tag, key = self._tag(), _key(name)
            if self._library.ApeDecoderTagGetFieldSize(tag, key) < 0:
                raise KeyError(name)
            result = self._library.ApeDecoderTagSetField(tag, key, None)
            if result < 0:
                raise self._fail(result, f"field {name!r} could not be removed")

    def __iter__(self) -> Iterator[str]:
        return iter(self._names())

    def __len__(self) -> int:
        with self._lock:
            return int(self._library.ApeDecoderTagGetFieldCount(self._tag()))

    def __repr__(self) -> str:
        if self._handle is None:
            return "<audiodec.Tags (closed)>"
        return f"<audiodec.Tags {self.name!r} {dict(self.items())!r}>"

    # ---- the file --------------------------------------------------------------------------

    @property
    def kind(self) -> Optional[str]:
        """The tag the file holds: 'APE', 'ID3v1' or None."""
        with self._lock:
            return {2: "APE", 1: "ID3v1"}.get(self._library.ApeDecoderTagGetKind(self._tag()))

    @property
    def damaged(self) -> bool:
        """True when the file ends in a tag that cannot be read whole (a footer whose numbers
        or header disagree, fields that run past it, a tag that would reach into the audio): no
        field is then read, setting one, :meth:`save` and :meth:`remove` raise :class:`Error`
        (code ``AUDIODEC_E_DAMAGED``) and change nothing; only ``remove(force=True)`` cuts it."""
        with self._lock:
            return self._library.ApeDecoderTagIsDamaged(self._tag()) == 1

    def save(self) -> None:
        """Writes the fields, changes included, to the end of the file as one APE tag (replacing
        its APE and ID3v1 tags); an empty mapping removes them. Returns once it is on disk. When
        the file holds the new tag but its folder could not be synced, a ``RuntimeWarning`` says
        so (the tag is saved)."""
        with self._lock:
            tag = self._tag()
            result = self._library.ApeDecoderTagSave(tag)
            if result < 0:
                raise self._fail(result, "the tag could not be saved")
            folder = self._library.ApeDecoderTagGetFolderSyncError(tag)
            if folder < 0:
                warnings.warn(f"{self.name}: the new tag is in place, but its folder cannot be "
                              f"synced: {self._library.error_text(folder)}", RuntimeWarning,
                              stacklevel=2)

    def remove(self, force: bool = False) -> None:
        """Cuts the APE and ID3v1 tags off the end of the file and empties the mapping. A
        damaged tag (see :attr:`damaged`) is cut only with ``force``, exactly from where its
        footer says it begins, and never when that lies inside the audio."""
        with self._lock:
            tag = self._tag()
            lib = self._library
            remove = lib.ApeDecoderTagRemoveDamaged if force else lib.ApeDecoderTagRemove
            result = remove(tag)
            if result < 0:
                raise self._fail(result, "the tag could not be removed")
            for name in self._names():
                if self._library.ApeDecoderTagSetField(tag, _key(name), None) < 0:
                    raise self._fail(-1, f"field {name!r} could not be dropped")

    def close(self) -> None:
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._library.ApeDecoderDelete(handle)

    def __enter__(self) -> "Tags":
        return self

    def __exit__(self, *_: Any) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_lock", None) is not None:
            self.close()


def _path_of(path: Any) -> bytes:
    if not isinstance(path, (str, os.PathLike)):
        raise ArgumentError("tags are read from a path (str or os.PathLike)")
    return path_bytes(path)


def tags(path: "os.PathLike[Any] | str", codepage: Optional[str] = None
         ) -> Union[Tags, ReadOnlyTags]:
    """The tags of the file at ``path`` as a mapping.

    An APE file gives its APE tag as a mutable mapping (see :class:`Tags`), which :meth:`save`
    writes back. ``codepage`` (an iconv name, default WINDOWS-1252) is how the text of a
    version-1 APE tag or an ID3v1 tag of an APE file is read.

    An Ogg Vorbis or MP3 file gives its Vorbis comments or ID3 tags read-only (see
    :class:`ReadOnlyTags`), named in one vocabulary for both: TITLE, ARTIST, ALBUM, DATE,
    TRACKNUMBER, TRACKTOTAL, GENRE, ... and any other name upper-cased.
    """
    encoded = _path_of(path)
    name = os.fsdecode(encoded)
    if codepage is not None:
        _codepage(codepage, name)
    kind = library().AudiodecDetect(encoded)
    if kind < 0:
        raise make_error(kind, name)
    if kind == FORMAT_APE:
        return Tags(path, codepage)
    if kind in (FORMAT_OGG, FORMAT_MP3):
        return ReadOnlyTags(path, "OGG" if kind == FORMAT_OGG else "MP3")
    raise Error(_errors.E_FORMAT, "not an APE, Ogg Vorbis or MP3 file", name)
