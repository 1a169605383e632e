"""The tags of Ogg Vorbis and MP3 files (read-only, in one vocabulary) and the pictures of every
format, against what mutagen (an independent tagger) reads from the same files."""

from __future__ import annotations

import base64
import io
import os
import shutil
from typing import Dict, List

import pytest
from mutagen.apev2 import APEv2
from mutagen.flac import Picture as FlacPicture
from mutagen.id3 import (APIC, COMM, ID3, TALB, TCOM, TCON, TDRC, TIT2, TPE1, TPE2, TPOS, TRCK,
                         TXXX, ID3NoHeaderError)
from mutagen.oggvorbis import OggVorbis

import audiodec
from conftest import encode

PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 40
JPEG = b"\xff\xd8\xff\xe0" + bytes(range(255, -1, -1)) * 30
# (type, mime, description, data) of the pictures the Ogg and MP3 files get.
PICTURES = [(3, "image/png", "front", PNG), (4, "image/jpeg", "back ♫", JPEG)]


def _ogg_tags(path: str) -> None:
    tags = OggVorbis(path)
    tags["TITLE"] = "Ünïcödé ♫ 日本語"
    tags["artist"] = ["One", "Two"]  # a name of two values, stored lower-case
    tags["TRACKNUMBER"] = "3"
    tags["replaygain_track_gain"] = "-6.50 dB"
    tags["Custom_Key"] = "a=b"
    blocks = []
    for kind, mime, description, data in PICTURES:
        picture = FlacPicture()
        picture.type, picture.mime, picture.desc, picture.data = kind, mime, description, data
        blocks.append(base64.b64encode(picture.write()).decode("ascii"))
    tags["METADATA_BLOCK_PICTURE"] = blocks
    tags.save()


def _mp3_tags(path: str) -> None:
    tags = ID3()
    tags.add(TIT2(encoding=3, text="Ünïcödé ♫ 日本語"))
    tags.add(TPE1(encoding=3, text=["One", "Two"]))
    tags.add(TALB(encoding=1, text="Album in UTF-16"))
    tags.add(TPE2(encoding=3, text="The Band"))
    tags.add(TDRC(encoding=3, text="2024-05-01"))
    tags.add(TRCK(encoding=3, text="3/12"))
    tags.add(TPOS(encoding=3, text="1/2"))
    tags.add(TCON(encoding=3, text="(17)"))
    tags.add(TCOM(encoding=3, text="Composer"))
    tags.add(COMM(encoding=3, lang="eng", desc="", text="a comment"))
    tags.add(TXXX(encoding=3, desc="replaygain_track_gain", text="-6.50 dB"))
    for kind, mime, description, data in PICTURES:
        tags.add(APIC(encoding=3, mime=mime, type=kind, desc=description, data=data))
    tags.save(path)


@pytest.fixture(scope="module")
def tagged(tmp_path_factory) -> Dict[str, str]:
    """An Ogg Vorbis and an MP3 file with tags and two pictures each, and copies without."""
    folder = str(tmp_path_factory.mktemp("tagged"))
    made = {}
    for name, fmt, options, tag in (("ogg", "OGG", ["-q", "3"], _ogg_tags),
                                    ("mp3", "MP3", ["-b", "128"], _mp3_tags)):
        plain = encode(folder, name, fmt, 44100, 2, 1.5, options, 40).path
        path = os.path.join(folder, "tagged-" + os.path.basename(plain))
        shutil.copyfile(plain, path)
        tag(path)
        made[name], made[name + " plain"] = path, plain
    return made


# ID3v2 frames and the names they are given; TRCK and TPOS give a number and a total.
ID3_NAMES = {"TIT2": "TITLE", "TPE1": "ARTIST", "TALB": "ALBUM", "TPE2": "ALBUMARTIST",
             "TDRC": "DATE", "TCOM": "COMPOSER"}
ID3_PAIRS = {"TRCK": ("TRACKNUMBER", "TRACKTOTAL"), "TPOS": ("DISCNUMBER", "DISCTOTAL")}


def mutagen_fields(path: str) -> Dict[str, List[str]]:
    """The text fields as mutagen reads them, named in the library's vocabulary."""
    fields: Dict[str, List[str]] = {}
    if path.endswith(".ogg"):
        for name, value in OggVorbis(path).tags:
            if name.upper() != "METADATA_BLOCK_PICTURE":
                fields.setdefault(name.upper(), []).append(value)
        return fields
    try:
        frames = ID3(path).values()
    except ID3NoHeaderError:
        return fields
    for frame in frames:
        if frame.FrameID in ID3_NAMES:
            fields[ID3_NAMES[frame.FrameID]] = [str(text) for text in frame.text]
        elif frame.FrameID in ID3_PAIRS:
            for name, part in zip(ID3_PAIRS[frame.FrameID], str(frame.text[0]).split("/")):
                fields[name] = [part]
        elif frame.FrameID == "TCON":
            fields["GENRE"] = frame.genres  # "(17)" by its name
        elif frame.FrameID == "COMM":
            fields["COMMENT"] = list(frame.text)
        elif frame.FrameID == "TXXX":
            fields[frame.desc.upper()] = list(frame.text)
    return fields


def mutagen_pictures(path: str):
    if path.endswith(".ogg"):
        blocks = [FlacPicture(base64.b64decode(value))
                  for value in OggVorbis(path).get("METADATA_BLOCK_PICTURE", [])]
        return [(block.type, block.mime, block.desc, block.data) for block in blocks]
    if path.endswith(".mp3"):
        return [(int(frame.type), frame.mime, frame.desc, frame.data)
                for frame in ID3(path).getall("APIC")]
    # An APE cover item: the file's name, a zero byte, the image.
    item = bytes(APEv2(path)["Cover Art (Front)"])
    description, _, data = item.partition(b"\0")
    return [(3, "image/png" if data.startswith(b"\x89PNG") else "image/jpeg",
             description.decode(), data)]


@pytest.mark.parametrize("name", ["ogg", "mp3"])
def test_ogg_and_mp3_tags_are_what_mutagen_reads(tagged, name):
    path = tagged[name]
    want = mutagen_fields(path)
    assert want["ARTIST"] == ["One", "Two"] and "TITLE" in want
    with audiodec.tags(path) as tags:
        assert isinstance(tags, audiodec.ReadOnlyTags)
        assert {key: tags[key] for key in tags} == {key: "\0".join(values)
                                                  for key, values in want.items()}
        assert len(tags) == len(want)
        assert tags["title"] == tags["TITLE"] == "Ünïcödé ♫ 日本語"  # ASCII case ignored
        assert "Nothing" not in tags and tags.get("Nothing") is None
        assert tags.kind == ("VORBIS" if name == "ogg" else "ID3")
    with audiodec.tags(tagged[name + " plain"]) as plain:
        assert dict(plain) == mutagen_fields(tagged[name + " plain"]) == {}
        assert plain.kind == ("VORBIS" if name == "ogg" else None)


@pytest.mark.parametrize("name", ["ogg", "mp3"])
def test_ogg_and_mp3_tags_are_read_only(tagged, name):
    path = tagged[name]
    with open(path, "rb") as file:
        before = file.read()
    with audiodec.tags(path) as tags:
        for change in (lambda: tags.__setitem__("TITLE", "changed"),
                       lambda: tags.__delitem__("TITLE"), tags.save, tags.remove):
            with pytest.raises(audiodec.Error) as failure:
                change()
            assert failure.value.code == -5 and "read-only" in str(failure.value)
            assert failure.value.filename == path
        assert tags["TITLE"] == "Ünïcödé ♫ 日本語"
    with pytest.raises(audiodec.Error, match="closed"):
        tags["TITLE"]
    with open(path, "rb") as file:
        assert file.read() == before


@pytest.fixture
def covered_ape(sample_ape) -> str:
    """The bundled APE sample with a front cover, written by the package's own tag editing."""
    with audiodec.tags(sample_ape) as tags:
        tags["Cover Art (Front)"] = b"cover.png\0" + PNG
        tags.save()
    return sample_ape


def _inputs(path: str):
    with open(path, "rb") as file:
        data = file.read()
    return [("path", path), ("bytes", data), ("file object", io.BytesIO(data))]


@pytest.mark.parametrize("name", ["ogg", "mp3", "ape"])
def test_pictures_are_what_mutagen_reads(tagged, covered_ape, name):
    path = covered_ape if name == "ape" else tagged[name]
    want = mutagen_pictures(path)
    assert len(want) == (1 if name == "ape" else 2)
    for label, file in _inputs(path):
        with audiodec.AudioFile(file) as audio:
            pictures = audio.pictures
        assert sorted(pictures) == sorted(want), label
        assert all(isinstance(picture, audiodec.Picture) for picture in pictures)
        assert pictures[0].type == pictures[0][0]
    if name != "ape":
        with audiodec.AudioFile(tagged[name + " plain"]) as audio:
            assert audio.pictures == []


def test_the_pictures_of_an_ape_stream_come_with_its_end(covered_ape):
    # An unseekable input holds its tag at its end: it is known once the end is reached.
    with open(covered_ape, "rb") as file:
        data = file.read()

    class Pipe(io.RawIOBase):
        def __init__(self) -> None:
            self._stream = io.BytesIO(data)

        def readable(self) -> bool:
            return True

        def readinto(self, buffer) -> int:
            return self._stream.readinto(buffer)

    with audiodec.AudioFile(Pipe()) as audio:
        assert not audio.seekable and audio.pictures == []
        audio.read()
        assert audio.pictures == mutagen_pictures(covered_ape)


@pytest.mark.parametrize("name", ["ogg", "mp3", "ape"])
def test_the_bitrate_counts_the_audio_alone(tagged, sample_ape, tmp_path, name):
    """A file and a copy with a large picture in its tags have the same audio, and bit rate."""
    plain = sample_ape if name == "ape" else tagged[name + " plain"]
    big = str(tmp_path / ("big" + os.path.splitext(plain)[1]))
    shutil.copyfile(plain, big)
    cover = PNG * 50  # 500 KB, far more than the audio
    if name == "ape":
        with audiodec.tags(big) as tags:
            tags["Cover Art (Front)"] = b"big.png\0" + cover
            tags.save()
    elif name == "ogg":
        tags = OggVorbis(big)
        picture = FlacPicture()
        picture.type, picture.mime, picture.data = 3, "image/png", cover
        tags["METADATA_BLOCK_PICTURE"] = [base64.b64encode(picture.write()).decode("ascii")]
        tags.save()
    else:
        tags = ID3()
        tags.add(APIC(encoding=3, mime="image/png", type=3, desc="", data=cover))
        tags.save(big)
    assert os.path.getsize(big) > os.path.getsize(plain) + len(cover)
    facts, with_cover = audiodec.info(plain), audiodec.info(big)
    assert facts.bitrate is not None and facts.bitrate > 0
    assert with_cover.bitrate == facts.bitrate
    if name == "mp3":
        assert facts.bitrate == 128  # encoded at a constant 128 kbit/s
