"""Failures: what they raise, with the library's code and text."""

from __future__ import annotations

import os

import pytest

import audiodec


def test_a_missing_file_is_both_an_error_and_file_not_found(tmp_path):
    missing = str(tmp_path / "nothing.ogg")
    for call in (audiodec.read, audiodec.info, audiodec.AudioFile, audiodec.tags,
                 lambda path: next(audiodec.blocks(path, 10))):
        with pytest.raises(audiodec.NotFoundError) as failure:
            call(missing)
        error = failure.value
        assert isinstance(error, FileNotFoundError)
        assert isinstance(error, audiodec.Error) and isinstance(error, RuntimeError)
        assert error.code == -2
        assert error.text == audiodec.error_text(-2)
        assert error.filename == missing
        assert missing in str(error) and error.text in str(error)


def _write(path, data: bytes) -> str:
    with open(path, "wb") as out:
        out.write(data)
    return str(path)


def test_what_is_not_audio(tmp_path, media):
    with open(media["ogg_stereo"].path, "rb") as file:
        ogg = file.read()
    cases = [
        ("text", _write(tmp_path / "notes.txt", b"just some words\n" * 100), -4),
        ("empty", _write(tmp_path / "empty.mp3", b""), -4),
        ("a folder", str(tmp_path), -4),
        ("bytes of text", b"just some words\n" * 100, -4),
        ("empty bytes", b"", -4),
        ("Ogg cut after its headers", ogg[:4000], None),
    ]
    for label, file, code in cases:
        with pytest.raises(audiodec.Error) as failure:
            audiodec.read(file)
        assert not isinstance(failure.value, FileNotFoundError), label
        if code is not None:
            assert failure.value.code == code, label
            assert failure.value.text == audiodec.error_text(code), label


def test_tags_need_an_audio_file(tmp_path):
    for path in (_write(tmp_path / "notes.txt", b"just some words\n" * 100), str(tmp_path)):
        with pytest.raises(audiodec.Error) as failure:
            audiodec.tags(path)
        assert failure.value.code == -4, path


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_a_file_without_permission(tmp_path, media):
    path = tmp_path / "locked.ogg"
    path.write_bytes(open(media["ogg_mono"].path, "rb").read())
    path.chmod(0)
    with pytest.raises(audiodec.Error) as failure:
        audiodec.read(str(path))
    assert failure.value.code == -3


def test_arguments_the_calls_cannot_take(media):
    path = media["ogg_stereo"].path
    # NumPy's own parser raises SyntaxError for the last one.
    for dtype in ("int8", "float16", "uint16", "complex64", "nonsense", "i4,i4,,"):
        with pytest.raises(audiodec.ArgumentError) as failure:
            audiodec.read(path, dtype=dtype)
        assert isinstance(failure.value, ValueError) and failure.value.code == -10
    with audiodec.AudioFile(path) as audio:
        with pytest.raises(audiodec.ArgumentError):
            audio.seek(0, whence=7)
        for frame in (-1, 1 << 63, -(1 << 64)):  # the last two are beyond what ctypes takes
            with pytest.raises(audiodec.ArgumentError) as failure:
                audio.seek(frame)
            assert failure.value.code == -10, frame


class WrongPath:
    def __fspath__(self):
        return 42


# Paths no file has: a NUL would end the name early in C (naming another file), a lone
# surrogate has no bytes, __fspath__ gives no path.
PATHS = [("NUL", "{good}\0.ape"), ("lone surrogate", "\ud800.ape"), ("__fspath__", WrongPath())]


@pytest.mark.parametrize("label,path", PATHS)
def test_paths_that_name_no_file(sample_ape, label, path):
    path = path.format(good=sample_ape) if isinstance(path, str) else path
    for call in (audiodec.read, audiodec.info, audiodec.AudioFile, audiodec.tags,
                 lambda path: next(audiodec.blocks(path, 10))):
        with pytest.raises(audiodec.ArgumentError) as failure:
            call(path)
        assert failure.value.code == -10, label


def test_what_tags_cannot_take(sample_ape):
    for codepage in ("Ä", "UTF-8\0", 1252, b"UTF-8"):
        with pytest.raises(audiodec.ArgumentError) as failure:
            audiodec.tags(sample_ape, codepage=codepage)
        assert failure.value.code == -10 and failure.value.filename == sample_ape, codepage
    with audiodec.tags(sample_ape) as fields:
        with pytest.raises(audiodec.ArgumentError):
            fields["Title"] = "half a pair \ud83d"
        assert fields["Title"] == "A major chord"


def test_error_texts_are_the_libraries():
    texts = [audiodec.error_text(code) for code in range(-13, 0)]
    assert len(set(texts)) == len(texts) and all(texts)
    assert audiodec.error_text(-2) == "no such file"
    for wrong in ("x", 1.5, None, 1 << 32):  # the last would pass as 0, "no error"
        with pytest.raises(audiodec.ArgumentError):
            audiodec.error_text(wrong)
