"""One decoder handle of the library, set up on a source in one sample format."""

from __future__ import annotations

from typing import Any, Optional

from . import _errors
from ._errors import Error, make_error
from ._library import Library
from ._source import FAMILIES, Source

SAMPLE_F32 = 1
SAMPLE_S32 = 2

# ApeDecoderGetInfo ids.
INFO_FILE_VERSION = 1000
INFO_COMPRESSION_LEVEL = 1001

_INT64_LIMIT = 1 << 63


class Decoder:
    """A handle of the source's family, in F32 or S32 output (MP3 at the stream's own rate and
    channels). Used by one thread at a time; the source outlives it."""

    def __init__(self, library: Library, source: Source, sample_format: int) -> None:
        self.library = library
        self.source = source
        self.family = FAMILIES[source.format]
        self.sample_format = sample_format
        self._handle: Optional[int] = None
        self._fn = {name: getattr(library, self.family + name)
                    for name in ("Read", "SeekFrame", "TellFrame", "GetTotalFrames",
                                 "GetError", "GetSampleRate", "GetChannels", "Delete")}
        handle = getattr(library, self.family + "New")()
        if not handle:
            raise Error(_errors.E_NO_MEMORY, None, source.name)
        self._handle = handle
        try:
            if self.family == "MP3Decoder":
                self._check(library.MP3DecoderKeepSourceFormat(handle, True))
            self._check(getattr(library, self.family + "SetSampleFormat")(handle, sample_format))
            if not source.setup(library, self.family, handle):
                code = self._fn["GetError"](handle)
                raise self.error(code if code < 0 else _errors.E_FAILED)
        except BaseException:
            self.close()
            raise

    @property
    def handle(self) -> int:
        if self._handle is None:
            raise Error(_errors.E_FAILED, "the file is closed", self.source.name)
        return self._handle

    def error(self, code: int, detail: Optional[str] = None) -> Error:
        return make_error(code, self.source.name, detail)

    def _check(self, result: int) -> int:
        if result < 0:
            raise self.error(result)
        return result

    def call(self, name: str, *arguments: Any) -> Any:
        return self.source.call(self._fn[name], self.handle, *arguments)

    def last_error(self) -> int:
        code = self._fn["GetError"](self.handle)
        return code if code < 0 else _errors.E_FAILED

    def read(self, pointer: int, frames: int) -> int:
        got = self.call("Read", pointer, frames)
        if got < 0:
            raise self.error(got)
        return int(got)

    def total_frames(self) -> Optional[int]:
        total = self.call("GetTotalFrames")
        return int(total) if total >= 0 else None

    def seek(self, frame: int) -> None:
        if not -_INT64_LIMIT <= frame < _INT64_LIMIT:  # ctypes would refuse it with its own error
            raise self.error(_errors.E_ARGUMENT, f"frame {frame} is out of range")
        self._check(self.call("SeekFrame", frame))

    def tell(self) -> int:
        position = self.call("TellFrame")
        if position < 0:
            raise self.error(self.last_error())
        return int(position)

    def samplerate(self) -> int:
        return int(self._fn["GetSampleRate"](self.handle))

    def channels(self) -> int:
        return int(self._fn["GetChannels"](self.handle))

    def ape_info(self, query: int) -> int:
        return int(self.library.ApeDecoderGetInfo(self.handle, query))

    def bits(self) -> int:
        return int(self.library.ApeDecoderGetBitsPerSample(self.handle))

    def damaged_frames(self) -> int:
        if self.family != "ApeDecoder":
            return 0
        return int(self.library.ApeDecoderGetDamagedFrameCount(self.handle))

    def last_damaged_frame(self) -> int:
        return int(self.library.ApeDecoderGetLastDamagedFrame(self.handle))

    def close(self) -> None:
        handle, self._handle = self._handle, None
        if handle is not None:
            self._fn["Delete"](handle)

    def __del__(self) -> None:
        self.close()
