"""The answers the package is checked against: the library's classic block loop, driven through
ctypes declarations of its own (not the package's), and the sample rules of the C interface."""

from __future__ import annotations

import ctypes
from typing import NamedTuple

import numpy as np

SAMPLE_DEFAULT, SAMPLE_F32, SAMPLE_S32 = 0, 1, 2
INFO_POSITION_BLOCKS = 2000


class Pcm(NamedTuple):
    data: bytes
    samplerate: int
    channels: int
    bits: int


class Classic:
    """New, [SetSampleFormat], Setup, GetBuffer, DecodeBlock until 0, Delete."""

    def __init__(self, path: str) -> None:
        self.dll = ctypes.CDLL(path)

    def _fn(self, name, result, *arguments):
        function = getattr(self.dll, name)
        function.restype = result
        function.argtypes = list(arguments)
        return function

    def ogg_or_mp3(self, family: str, path: str, sample_format: int = SAMPLE_DEFAULT) -> Pcm:
        """The Ogg Vorbis or MP3 family (MP3 at the stream's own rate and channels)."""
        handle_t = ctypes.c_void_p
        new = self._fn(family + "New", handle_t)
        delete = self._fn(family + "Delete", None, handle_t)
        set_format = self._fn(family + "SetSampleFormat", ctypes.c_int, handle_t, ctypes.c_int)
        setup = self._fn(family + "Setup", ctypes.c_bool, handle_t, ctypes.c_char_p)
        buffer = self._fn(family + "GetBuffer", ctypes.c_void_p, handle_t)
        decode = self._fn(family + "DecodeBlock", ctypes.c_int, handle_t)
        rate = self._fn(family + "GetSampleRate", ctypes.c_int, handle_t)
        channels = self._fn(family + "GetChannels", ctypes.c_int, handle_t)
        handle = new()
        try:
            if family == "MP3Decoder":
                keep = self._fn("MP3DecoderKeepSourceFormat", ctypes.c_int, handle_t,
                                ctypes.c_bool)
                assert keep(handle, True) == 0
            assert set_format(handle, sample_format) == 0
            assert setup(handle, path.encode())
            pieces = []
            while True:
                got = decode(handle)
                assert got >= 0, f"DecodeBlock failed with {got}"
                if got == 0:
                    break
                pieces.append(ctypes.string_at(buffer(handle), got))
            bits = 16 if sample_format == SAMPLE_DEFAULT else 32
            return Pcm(b"".join(pieces), rate(handle), channels(handle), bits)
        finally:
            delete(handle)

    def ape(self, path: str) -> Pcm:
        """The APE family's classic output (stored bits), fill for damaged frames, as the
        README's loop reads it."""
        handle_t = ctypes.c_void_p
        new = self._fn("ApeDecoderNew", handle_t)
        delete = self._fn("ApeDecoderDelete", None, handle_t)
        setup = self._fn("ApeDecoderSetup", ctypes.c_bool, handle_t, ctypes.c_char_p)
        buffer = self._fn("ApeDecoderGetBuffer", ctypes.c_void_p, handle_t)
        decode = self._fn("ApeDecoderDecodeBlock", ctypes.c_int, handle_t)
        info = self._fn("ApeDecoderGetInfo", ctypes.c_int, handle_t, ctypes.c_int)
        rate = self._fn("ApeDecoderGetSampleRate", ctypes.c_int, handle_t)
        channels = self._fn("ApeDecoderGetChannels", ctypes.c_int, handle_t)
        bits = self._fn("ApeDecoderGetBitsPerSample", ctypes.c_int, handle_t)
        handle = new()
        try:
            assert setup(handle, path.encode("utf-16-le") + b"\0\0")
            align = channels(handle) * bits(handle) // 8
            pieces = []
            while True:
                position = info(handle, INFO_POSITION_BLOCKS)
                got = decode(handle)
                if got == 0:
                    break
                if got < 0:
                    if info(handle, INFO_POSITION_BLOCKS) == position:
                        break
                    got = align
                pieces.append(ctypes.string_at(buffer(handle), got))
            return Pcm(b"".join(pieces), rate(handle), channels(handle), bits(handle))
        finally:
            delete(handle)


def integers(pcm: Pcm) -> np.ndarray:
    """The samples of classic PCM as integers of their own bits (8-bit centred), frames x
    channels."""
    raw = np.frombuffer(pcm.data, dtype=np.uint8)
    if pcm.bits == 8:
        values = raw.astype(np.int32) - 128
    elif pcm.bits == 16:
        values = raw.view("<i2").astype(np.int32)
    elif pcm.bits == 24:
        triples = raw.reshape(-1, 3).astype(np.int32)
        values = triples[:, 0] | triples[:, 1] << 8 | triples[:, 2] << 16
        values = np.where(values >= 1 << 23, values - (1 << 24), values)
    else:
        values = raw.view("<i4").astype(np.int32)
    return values.reshape(-1, pcm.channels)


def expected(pcm: Pcm, dtype: str) -> np.ndarray:
    """What a read in ``dtype`` must give for classic integer PCM, by the interface's rules:
    S32 is v << (32 - b), F32 is v / 2**(b - 1), int16 the top half of S32."""
    values = integers(pcm).astype(np.int64)
    s32 = (values << (32 - pcm.bits)).astype(np.int32)
    if dtype == "int32":
        return s32
    if dtype == "int16":
        return (s32 >> 16).astype(np.int16)
    scaled = values / float(1 << (pcm.bits - 1))
    return scaled.astype(dtype)


def floats(pcm: Pcm) -> np.ndarray:
    """F32 output of the classic loop, frames x channels."""
    return np.frombuffer(pcm.data, dtype="<f4").reshape(-1, pcm.channels)
