"""One decoder handle of the library, set up on a source in one sample format."""

from __future__ import annotations

from typing import Any, Optional

from . import _errors
from ._errors import Error, make_error
from ._library import Library
from ._source import FAMILIES, Source

SAMPLE_F32 = 1
SAMPLE_S32 = 2

# Reads refused as damaged in a row before a stream counts as undecodable.
_MOST_REFUSED_READS = 64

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
        # Ogg Vorbis and MP3 damage, as the families report it: the handle's error turning to
        # AUDIODEC_E_DAMAGED (a hole, a cut end), a Read refused as damaged, and (Ogg) frames
        # lost in a hole, which move the stream's position past the frames delivered.
        self._damage = 0
        self.last_damage = ""
        self._lost = 0  # frames lost since the last seek
        self._delivered = 0  # the position the frames delivered since then give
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
            if self.family != "ApeDecoder":
                self._delivered = self.stream_position()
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
        if self.family == "ApeDecoder":
            got = self.call("Read", pointer, frames)
            if got < 0:
                raise self.error(got)
            return int(got)
        for _ in range(_MOST_REFUSED_READS):
            before = self._fn["GetError"](self.handle)
            got = self.call("Read", pointer, frames)
            if got == _errors.E_DAMAGED:
                # The frames before it came out already; decoding goes on after it, or ends.
                self._note_damage(f"damaged data the decoder cannot decode at frame "
                                  f"{self.tell()}")
                continue
            if got < 0:
                raise self.error(got)
            self._check_damage(before, int(got))
            return int(got)
        raise self.error(_errors.E_DAMAGED, "the decoder refuses every piece of the stream")

    def _check_damage(self, before: int, got: int) -> None:
        position = self.call("TellFrame")
        lost = max(int(position) - self._delivered - got - self._lost, 0) if position >= 0 else 0
        self._delivered += got
        if lost > 0:
            self._lost += lost
            self._note_damage(f"a hole in the stream: {lost} frames lost before frame "
                              f"{self.tell()}")
        elif before != _errors.E_DAMAGED and self._fn["GetError"](self.handle) == _errors.E_DAMAGED:
            if got == 0:
                self._note_damage(f"the stream is cut short: it ends at frame {self.tell()}, "
                                  "before its own end")
            else:
                self._note_damage(f"damaged data near frame {self.tell()}")

    def _note_damage(self, what: str) -> None:
        self._damage += 1
        self.last_damage = what

    def total_frames(self) -> Optional[int]:
        total = self.call("GetTotalFrames")
        return int(total) if total >= 0 else None

    def seek(self, frame: int) -> None:
        if not -_INT64_LIMIT <= frame < _INT64_LIMIT:  # ctypes would refuse it with its own error
            raise self.error(_errors.E_ARGUMENT, f"frame {frame} is out of range")
        self._check(self.call("SeekFrame", frame))
        self._delivered = frame
        self._lost = 0

    def tell(self) -> int:
        """The frame the next read starts at, counted in frames delivered: frames lost in a
        hole of an Ogg stream are not counted."""
        return self.stream_position() - self._lost

    def carry_from(self, other: "Decoder") -> None:
        """Takes over another handle's count of lost frames, after a seek to its position."""
        self._lost = other._lost
        self._delivered -= other._lost

    def stream_position(self) -> int:
        """The handle's own position (Ogg: by granule positions, which count lost frames)."""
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
        """APE: the damaged frames delivered as fill; Ogg Vorbis and MP3: the damage met."""
        if self.family != "ApeDecoder":
            return self._damage
        return int(self.library.ApeDecoderGetDamagedFrameCount(self.handle))

    def last_damaged_frame(self) -> int:
        return int(self.library.ApeDecoderGetLastDamagedFrame(self.handle))

    def close(self) -> None:
        handle, self._handle = self._handle, None
        if handle is not None:
            self._fn["Delete"](handle)

    def __del__(self) -> None:
        self.close()
