"""Every way in: a path, os.PathLike, bytes-like objects, file objects that can seek and ones
that cannot, a pipe; and what a file object's failures become."""

from __future__ import annotations

import errno
import io
import os
import pathlib
import re
import threading

import numpy as np
import pytest

import audiodec


class Unseekable(io.RawIOBase):
    """A pipe-like binary stream: reads in small pieces, cannot seek."""

    def __init__(self, data: bytes, piece: int = 3000) -> None:
        self._data = data
        self._at = 0
        self._piece = piece

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        size = min(len(buffer), self._piece, len(self._data) - self._at)
        buffer[:size] = self._data[self._at:self._at + size]
        self._at += size
        return size


class RawReadOnly(io.RawIOBase):
    """A raw stream that implements read() alone: the readinto() it inherits raises."""

    def __init__(self, data: bytes) -> None:
        self._stream = io.BytesIO(data)

    def readable(self) -> bool:
        return True

    def read(self, size: int = -1) -> bytes:
        return self._stream.read(size)


class ReadOnly:
    """A file object with nothing but read()."""

    def __init__(self, data: bytes) -> None:
        self._stream = io.BytesIO(data)

    def read(self, size: int = -1) -> bytes:
        return self._stream.read(size)


class Failing(io.BytesIO):
    """Raises ``error`` from the call named ``where``, once armed, at or past byte ``after``."""

    def __init__(self, data: bytes, where: str, error: BaseException, after: int) -> None:
        super().__init__(data)
        self._where, self._error, self._after = where, error, after
        self.armed = False

    def _maybe(self, where: str) -> None:
        if self.armed and where == self._where and self.tell() >= self._after:
            raise self._error

    def readinto(self, buffer) -> int:
        self._maybe("read")
        return super().readinto(buffer)

    def seek(self, offset: int, whence: int = 0) -> int:
        self._maybe("seek")
        return super().seek(offset, whence)


def contents(path: str) -> bytes:
    with open(path, "rb") as file:
        return file.read()


def inputs(path: str):
    """(label, a fresh input) pairs holding the file at ``path``."""
    data = contents(path)
    padded = b"\x55" * 1000 + data

    def offset_stream():
        stream = io.BytesIO(padded)
        stream.seek(1000)
        return stream

    return [
        ("str path", lambda: path),
        ("pathlib", lambda: pathlib.Path(path)),
        ("bytes", lambda: data),
        ("bytearray", lambda: bytearray(data)),
        ("memoryview", lambda: memoryview(padded)[1000:]),
        ("BytesIO", lambda: io.BytesIO(data)),
        ("BytesIO from its position", offset_stream),
        ("unseekable", lambda: Unseekable(data)),
        ("unseekable buffered", lambda: io.BufferedReader(Unseekable(data, 777))),
        ("read() only", lambda: ReadOnly(data)),
        ("raw read() only", lambda: RawReadOnly(data)),
    ]


LABELS = [label for label, _ in inputs(__file__)]


@pytest.mark.parametrize("label", LABELS)
@pytest.mark.parametrize("name", ["ogg_stereo", "mp3_mono"])
def test_every_input_gives_the_same(media, name, label):
    path = media[name].path
    want, rate = audiodec.read(path, dtype="int32")
    make = dict(inputs(path))[label]
    data, got_rate = audiodec.read(make(), dtype="int32")
    assert got_rate == rate
    np.testing.assert_array_equal(data, want)
    with audiodec.AudioFile(make(), dtype="int16") as audio:
        assert audio.format == media[name].format
        seekable = label not in ("unseekable", "unseekable buffered", "read() only",
                                 "raw read() only")
        assert audio.seekable == seekable
        assert audio.frames == (len(want) if seekable else None)
        assert audio.info().duration == (len(want) / rate if seekable else None)


def test_an_open_file_is_read_from_where_it_stands(media):
    path = media["mp3_cbr"].path
    want, _ = audiodec.read(path)
    with open(path, "rb") as file:
        data, _ = audiodec.read(file, start=100)
        np.testing.assert_array_equal(data, want[100:])
        assert not file.closed


def test_a_large_id3v2_tag_before_mp3(media):
    # Cover art larger than the first look at a stream: a seekable one is looked past it.
    size = 3 << 20
    syncsafe = bytes((size >> shift) & 0x7F for shift in (21, 14, 7, 0))
    data = b"ID3\x04\x00\x00" + syncsafe + b"\x00" * size + contents(media["mp3_cbr"].path)
    want, _ = audiodec.read(media["mp3_cbr"].path, dtype="int16")
    for label, source in (("bytes", data), ("seekable", io.BytesIO(data))):
        got, _ = audiodec.read(source, dtype="int16")
        np.testing.assert_array_equal(got, want, err_msg=label)


def test_an_unseekable_input(media):
    path = media["ogg_stereo"].path
    want, _ = audiodec.read(path, dtype="float32")

    def stream():
        return Unseekable(contents(path))

    data, _ = audiodec.read(stream(), start=5000, stop=9000, dtype="float32")
    np.testing.assert_array_equal(data, want[5000:9000])
    data, _ = audiodec.read(stream(), frames=10 ** 12, dtype="float32")  # allocates what it gets
    np.testing.assert_array_equal(data, want)
    blocks = list(audiodec.blocks(stream(), 4096, overlap=96, start=10, dtype="float32"))
    np.testing.assert_array_equal(blocks[1], want[10 + 4000:10 + 8096])
    with audiodec.AudioFile(stream(), dtype="float32") as audio:
        for call in (lambda: audio.seek(10), lambda: audio.read(10, dtype="int16")):
            with pytest.raises(audiodec.Error) as failure:
                call()
            assert failure.value.code == -13
        np.testing.assert_array_equal(audio.read(100), want[:100])
        assert audio.tell() == 100
    with pytest.raises(audiodec.Error) as failure:
        audiodec.read(stream(), start=-10)
    assert failure.value.code == -13


def test_a_pipe_given_by_path(media, tmp_path):
    path = media["mp3_vbr48k"].path
    want, _ = audiodec.read(path, dtype="int16")
    fifo = str(tmp_path / "pipe")
    os.mkfifo(fifo)

    def feed():
        with open(fifo, "wb") as out:
            out.write(contents(path))

    writer = threading.Thread(target=feed)
    writer.start()
    try:
        data, _ = audiodec.read(fifo, dtype="int16")
    finally:
        writer.join()
    np.testing.assert_array_equal(data, want)


def test_bytes_stay_readable_after_the_caller_drops_them(media):
    data = bytearray(contents(media["ogg_mono"].path))
    audio = audiodec.AudioFile(data, dtype="int16")
    with pytest.raises(BufferError):
        data.extend(b"more")  # the open file holds the buffer
    del data
    first = audio.read()
    audio.close()
    np.testing.assert_array_equal(first, audiodec.read(media["ogg_mono"].path,
                                                       dtype="int16")[0])


class Refused(Exception):
    pass


# Where the file object fails, and after how many bytes.
FAILURES = [("read", 0), ("read", 20000), ("seek", 0)]
# What it raises, and the code that comes out.
RAISED = [(Refused, -7), (lambda text: OSError(errno.ENOSPC, text), -8)]


@pytest.mark.parametrize("raised,code", RAISED)
@pytest.mark.parametrize("where,after", FAILURES)
@pytest.mark.parametrize("name", ["ogg_stereo", "mp3_cbr"])
def test_an_exception_in_the_file_object_reaches_the_caller(media, name, where, after, raised,
                                                            code):
    data = contents(media[name].path)
    error = raised(f"{where} after {after}")
    stream = Failing(data, where, error, after)
    with audiodec.AudioFile(stream, dtype="int16") as audio:
        stream.armed = True
        with pytest.raises(audiodec.Error) as failure:
            audio.seek(1000)
            audio.read()
    assert failure.value.__cause__ is error
    assert failure.value.code == code
    assert type(error).__name__ in str(failure.value) and str(error) in str(failure.value)


def test_an_exception_in_the_file_object_while_it_is_opened(media):
    data = contents(media["ogg_stereo"].path)
    for where in ("read", "seek"):
        error = Refused(where)
        stream = Failing(data, where, error, 0)
        stream.armed = True
        with pytest.raises(audiodec.Error) as failure:
            audiodec.AudioFile(stream)
        assert failure.value.__cause__ is error, where
    closed = io.BytesIO(data)
    closed.close()
    with pytest.raises(audiodec.Error) as failure:
        audiodec.read(closed)
    assert isinstance(failure.value.__cause__, ValueError)  # I/O on a closed file


def test_interrupting_a_read_in_the_file_object(media):
    stream = Failing(contents(media["ogg_stereo"].path), "read", KeyboardInterrupt(), 30000)
    stream.armed = True
    with pytest.raises(KeyboardInterrupt):
        audiodec.read(stream)


class Misbehaving:
    """A seekable binary file whose ``call`` (read, readinto or tell), once armed, returns what
    ``answer`` makes of the size asked instead of doing its work."""

    def __init__(self, data: bytes, call: str, answer) -> None:
        self._stream = io.BytesIO(data)
        self._call, self._answer = call, answer
        self.armed = False
        if call == "readinto":
            self.readinto = self._readinto

    def _wrong(self, call: str) -> bool:
        return self.armed and call == self._call

    def read(self, size: int = -1):
        return self._answer(size) if self._wrong("read") else self._stream.read(size)

    def _readinto(self, buffer):
        return self._answer(len(buffer)) if self._wrong("readinto") else \
            self._stream.readinto(buffer)

    def tell(self):
        return self._answer(0) if self._wrong("tell") else self._stream.tell()

    def seek(self, offset: int, whence: int = 0) -> int:
        return self._stream.seek(offset, whence)

    def seekable(self) -> bool:
        return True


# Answers no binary file gives: (call, answer for a size asked, what is raised, its text).
WRONG_ANSWERS = [
    ("read", lambda size: "x" * size, audiodec.ArgumentError, "text mode"),
    ("read", lambda size: None, audiodec.ArgumentError, "non-blocking"),
    ("read", lambda size: size, audiodec.Error, "returned int, not bytes"),
    ("readinto", lambda size: -5, audiodec.Error, "returned -5 for"),
    ("readinto", lambda size: size + 1, audiodec.Error, "bytes asked"),
    ("readinto", lambda size: None, audiodec.ArgumentError, "non-blocking"),
    ("readinto", lambda size: str(size), audiodec.Error, "returned str, not a count"),
    ("tell", lambda size: -5, audiodec.Error, "tell() returned -5"),
    ("tell", lambda size: 1 << 64, audiodec.Error, f"tell() returned {1 << 64}"),
    ("tell", lambda size: 1.0, audiodec.Error, "returned float, not a position"),
]


@pytest.mark.parametrize("call,answer,raised,text", WRONG_ANSWERS)
@pytest.mark.parametrize("name", ["ogg_stereo", "mp3_cbr"])
def test_a_wrong_answer_of_the_file_object_is_an_error(media, name, call, answer, raised, text):
    data = contents(media[name].path)
    stream = Misbehaving(data, call, answer)
    stream.armed = True
    with pytest.raises(raised, match=re.escape(text)):
        audiodec.AudioFile(stream)
    if call == "tell":
        return  # Ogg asks for the position only while it opens
    stream = Misbehaving(data, call, answer)
    with audiodec.AudioFile(stream, dtype="int16") as audio:
        stream.armed = True
        with pytest.raises(raised, match=re.escape(text)):
            audio.seek(1000)
            audio.read()


def test_bad_file_objects(media):
    data = contents(media["ogg_stereo"].path)

    class TooMuch(ReadOnly):
        calls = 0

        def read(self, size=-1):
            self.calls += 1  # the first call is the look at its start
            return super().read(size) if self.calls == 1 else b"x" * (size + 1)

    with pytest.raises(audiodec.Error):
        audiodec.read(TooMuch(data))
    with open(media["ogg_stereo"].path, encoding="latin-1") as text:
        with pytest.raises(audiodec.ArgumentError, match="text mode"):
            audiodec.read(text)
    for wrong in (42, None, [data]):
        with pytest.raises(audiodec.ArgumentError):
            audiodec.read(wrong)
