"""The answers the package is checked against: the library's classic block loop and its one
decoder handle, driven through ctypes declarations of their own (not the package's), and the
sample rules of the C interface."""

from __future__ import annotations

import ctypes
from typing import List, NamedTuple, Sequence

import numpy as np

SAMPLE_DEFAULT, SAMPLE_F32, SAMPLE_S32 = 0, 1, 2
INFO_POSITION_BLOCKS = 2000
FRAME_INFO_BLOCKS = 1029
E_DAMAGED = -6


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
        classic block loop in docs/interface.md reads it."""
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

    def ape_frame_blocks(self, path: str, frames: Sequence[int]) -> int:
        """The blocks (sample frames) the given APE frames hold, by the file's frame table."""
        handle_t = ctypes.c_void_p
        new = self._fn("ApeDecoderNew", handle_t)
        delete = self._fn("ApeDecoderDelete", None, handle_t)
        setup = self._fn("ApeDecoderSetupUtf8", ctypes.c_bool, handle_t, ctypes.c_char_p)
        frame_info = self._fn("ApeDecoderGetFrameInfo", ctypes.c_int, handle_t, ctypes.c_int,
                              ctypes.c_int)
        handle = new()
        try:
            assert setup(handle, path.encode())
            return sum(frame_info(handle, FRAME_INFO_BLOCKS, frame) for frame in frames)
        finally:
            delete(handle)

    def handle_damage(self, path: str) -> "Damage":
        """The one decoder handle read to the end of a file: the damage it reports."""
        handle_t = ctypes.c_void_p
        open_ = self._fn("AudiodecOpen", handle_t, ctypes.c_char_p, ctypes.c_void_p,
                         ctypes.c_void_p)
        close = self._fn("AudiodecClose", None, handle_t)
        read = self._fn("AudiodecRead", ctypes.c_int64, handle_t, ctypes.c_void_p,
                        ctypes.c_int64)
        error = self._fn("AudiodecGetError", ctypes.c_int, handle_t)
        message = self._fn("AudiodecGetErrorMessage", ctypes.c_char_p, handle_t)
        damaged = self._fn("AudiodecGetDamagedFrames", ctypes.c_int64, handle_t)
        handle = open_(path.encode(), None, None)
        assert handle, path
        try:
            # Room for 4096 frames of up to 8 channels of up to 32 bits.
            buffer = ctypes.create_string_buffer(4096 * 8 * 4)
            frames, sentences = 0, []
            while True:
                got = read(handle, buffer, 4096)
                assert got >= 0, f"Read failed with {got}"
                if error(handle) == E_DAMAGED:
                    sentences.append(message(handle).decode())
                if got == 0:
                    return Damage(frames, damaged(handle), sentences)
                frames += got
        finally:
            close(handle)


class Damage(NamedTuple):
    frames: int  # delivered in all
    damaged: int  # AudiodecGetDamagedFrames at the end
    sentences: List[str]  # the messages of the reads that reported damage


# Where a Vorbis stream puts its channels (the Vorbis I channel mapping), and the order of the
# WAVE_FORMAT_EXTENSIBLE speaker bits, in which the handle delivers 3 to 8 channels.
VORBIS_LAYOUTS = {
    3: ["FL", "FC", "FR"], 4: ["FL", "FR", "BL", "BR"], 5: ["FL", "FC", "FR", "BL", "BR"],
    6: ["FL", "FC", "FR", "BL", "BR", "LFE"], 7: ["FL", "FC", "FR", "SL", "SR", "BC", "LFE"],
    8: ["FL", "FC", "FR", "SL", "SR", "BL", "BR", "LFE"],
}
WAV_SPEAKERS = ["FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR"]


def wav_order(frames: np.ndarray) -> np.ndarray:
    """Frames x channels of a Vorbis stream, in the order the handle delivers them."""
    layout = VORBIS_LAYOUTS.get(frames.shape[1])
    if layout is None:
        return frames
    return frames[:, sorted(range(len(layout)), key=lambda c: WAV_SPEAKERS.index(layout[c]))]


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
