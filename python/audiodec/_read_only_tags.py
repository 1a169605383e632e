"""The tags of an Ogg Vorbis or MP3 file as a read-only mapping, in the library's vocabulary."""

from __future__ import annotations

import os
import threading
from typing import Any, Dict, Iterator, List, Mapping, NoReturn, Optional

from . import _errors
from ._constants import SAMPLE_DEFAULT
from ._decoder import Decoder
from ._errors import Error
from ._library import library
from ._source import PathSource

_FORMATS = {"OGG": "Ogg Vorbis", "MP3": "MP3"}


class ReadOnlyTags(Mapping[str, str]):
    """The Vorbis comments of an Ogg Vorbis file or the ID3 tags of an MP3 file (ID3v2, else
    ID3v1), as the library reads them: names in one vocabulary (TITLE, ARTIST, ALBUM,
    ALBUMARTIST, DATE, TRACKNUMBER, TRACKTOTAL, DISCNUMBER, DISCTOTAL, GENRE, COMMENT, COMPOSER,
    the REPLAYGAIN_ names, any other name upper-cased), compared ignoring ASCII case. A name of
    several values gives them joined by NUL ("one\\0two"), as an APE list is given.

    These tags are not edited here: setting or deleting a field, :meth:`save` and :meth:`remove`
    raise :class:`Error` (code ``AUDIODEC_E_UNSUPPORTED``) and change nothing. Pictures are
    :attr:`AudioFile.pictures`.
    """

    def __init__(self, path: "os.PathLike[Any] | str", format: str) -> None:
        self._lock = threading.RLock()
        self._closed = False
        source = PathSource(path)
        self.name = source.name
        self.format = format
        decoder = Decoder(library(), source, SAMPLE_DEFAULT)
        try:
            fields = decoder.tags()
        finally:
            decoder.close()
        # By the name's upper case: the name as the library gives it, and its values in order.
        self._fields: Dict[str, List[str]] = {}
        self._names: Dict[str, str] = {}
        for name, value in fields:
            key = name.upper()
            self._names.setdefault(key, name)
            self._fields.setdefault(key, []).append(value)

    def _open(self) -> Dict[str, List[str]]:
        if self._closed:
            raise Error(_errors.E_FAILED, "the tags are closed", self.name)
        return self._fields

    def __getitem__(self, name: str) -> str:
        with self._lock:
            fields = self._open()
            if not isinstance(name, str) or name.upper() not in fields:
                raise KeyError(name)
            return "\0".join(fields[name.upper()])

    def __iter__(self) -> Iterator[str]:
        with self._lock:
            return iter([self._names[key] for key in self._open()])

    def __len__(self) -> int:
        with self._lock:
            return len(self._open())

    def __repr__(self) -> str:
        if self._closed:
            return "<audiodec.ReadOnlyTags (closed)>"
        return f"<audiodec.ReadOnlyTags {self.name!r} {dict(self.items())!r}>"

    @property
    def kind(self) -> Optional[str]:
        """The tag the file holds: 'VORBIS' (an Ogg Vorbis stream always has one), 'ID3' or
        None."""
        with self._lock:
            if self.format == "OGG":
                return "VORBIS"
            return "ID3" if self._open() else None

    def _refuse(self, what: str) -> NoReturn:
        self._open()
        raise Error(_errors.E_UNSUPPORTED, f"the tags of an {_FORMATS[self.format]} file are "
                    f"read-only here (only APE tags are edited): {what}", self.name)

    def __setitem__(self, name: str, value: Any) -> None:
        self._refuse(f"field {name!r} cannot be set")

    def __delitem__(self, name: str) -> None:
        self._refuse(f"field {name!r} cannot be removed")

    def save(self) -> None:
        self._refuse("they cannot be saved")

    def remove(self, force: bool = False) -> None:
        self._refuse("they cannot be removed")

    def close(self) -> None:
        with self._lock:
            self._closed = True

    def __enter__(self) -> "ReadOnlyTags":
        return self

    def __exit__(self, *_: Any) -> None:
        self.close()
