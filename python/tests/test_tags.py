"""APE tags through audiodec.tags, checked both ways against mutagen (an independent tagger)."""

from __future__ import annotations

import os
import shutil

import numpy as np
import pytest
from mutagen.apev2 import APEv2, APENoHeaderError, APEValue, BINARY, TEXT

import audiodec

COVER = bytes(range(256)) * 20 + b"\0\0\xff"


def mutagen_items(path):
    return {key: (value.kind, bytes(value)) for key, value in APEv2(path).items()}


def test_reading_agrees_with_mutagen(sample_ape):
    with audiodec.tags(sample_ape) as tags:
        assert tags.kind == "APE" and not tags.damaged
        mine = {key: (TEXT, value.encode()) for key, value in tags.items()}
        assert mine == mutagen_items(sample_ape)
        assert list(tags) == list(APEv2(sample_ape).keys())


def test_saved_edits_are_what_mutagen_reads(sample_ape):
    audio_before, _ = audiodec.read(sample_ape, dtype="int16")
    with audiodec.tags(sample_ape) as tags:
        tags["Title"] = "Ünïcödé ♫ 日本語"
        tags["Cover Art (Front)"] = COVER
        tags["Year"] = "2024"
        tags["Genre"] = "Rock\0Jazz"  # an APEv2 list of two values
        del tags["Comment"]
        tags.save()
    assert mutagen_items(sample_ape) == {
        "Title": (TEXT, "Ünïcödé ♫ 日本語".encode()),
        "Artist": (TEXT, b"audiodec samples"),
        "Cover Art (Front)": (BINARY, COVER),
        "Year": (TEXT, b"2024"),
        "Genre": (TEXT, b"Rock\0Jazz"),
    }
    assert list(APEv2(sample_ape)["Genre"]) == ["Rock", "Jazz"]
    with audiodec.tags(sample_ape) as again:
        assert again["cover art (front)"] == COVER and isinstance(again["Year"], str)
    audio_after, _ = audiodec.read(sample_ape, dtype="int16")
    np.testing.assert_array_equal(audio_after, audio_before)


def test_what_mutagen_writes_is_read(sample_ape):
    tag = APEv2(sample_ape)
    tag.clear()
    tag["Album"] = APEValue("Ça va — 東京", TEXT)
    tag["Cover Art (Back)"] = APEValue(COVER[::-1], BINARY)
    tag["Artists"] = ["one", "two"]  # APEv2 keeps several values NUL-separated
    tag.save(sample_ape)
    with audiodec.tags(sample_ape) as tags:
        assert dict(tags) == {"Album": "Ça va — 東京", "Cover Art (Back)": COVER[::-1],
                              "Artists": "one\0two"}


def test_remove_cuts_the_tag_and_keeps_the_audio(sample_ape):
    audio_before, _ = audiodec.read(sample_ape, dtype="int16")
    size = os.path.getsize(sample_ape)
    with audiodec.tags(sample_ape) as tags:
        tags.remove()
        assert len(tags) == 0 and dict(tags) == {}
    with pytest.raises(APENoHeaderError):
        APEv2(sample_ape)
    assert os.path.getsize(sample_ape) == size - 176
    np.testing.assert_array_equal(audiodec.read(sample_ape, dtype="int16")[0], audio_before)
    with audiodec.tags(sample_ape) as tags:
        assert tags.kind is None and len(tags) == 0
        tags["Title"] = "new"
        tags.save()
    assert mutagen_items(sample_ape) == {"Title": (TEXT, b"new")}


def test_it_behaves_as_a_mapping(sample_ape):
    with audiodec.tags(sample_ape) as tags:
        assert "TITLE" in tags and "title" in tags and "Nothing" not in tags
        assert tags["tItLe"] == "A major chord"
        assert len(tags) == 3
        assert tags.get("Nothing", "default") == "default"
        with pytest.raises(KeyError):
            tags["Nothing"]
        with pytest.raises(KeyError):
            del tags["Nothing"]
        tags.update({"Genre": "Test", "Track": "3"})
        assert tags.pop("Genre") == "Test"
        assert sorted(tags) == ["Artist", "Comment", "Title", "Track"]
    with pytest.raises(audiodec.Error, match="closed"):
        len(tags)


REFUSED = [
    ("ID3", "value"),  # a key the format reserves
    ("x", "value"),  # too short
    ("k" * 256, "value"),  # too long
    ("Tïtle", "value"),  # not ASCII
    ("Title", ""),  # empty: deleting is del
    ("Title", b""),
    ("Title", 42),
    (42, "value"),
]


@pytest.mark.parametrize("key,value", REFUSED)
def test_refused_keys_and_values(sample_ape, key, value):
    with open(sample_ape, "rb") as file:
        before = file.read()
    with audiodec.tags(sample_ape) as tags:
        with pytest.raises(audiodec.ArgumentError) as failure:
            tags[key] = value
        assert failure.value.code == -10
        assert tags["Title"] == "A major chord" and len(tags) == 3
        tags.save()
    with open(sample_ape, "rb") as file:
        assert file.read()[:len(before) - 176] == before[:-176]
    assert mutagen_items(sample_ape)["Title"] == (TEXT, b"A major chord")


def test_a_file_replaced_since_it_was_opened_is_not_saved(sample_ape, tmp_path):
    copy = str(tmp_path / "copy.ape")
    shutil.copyfile(sample_ape, copy)
    with audiodec.tags(sample_ape) as tags:
        tags["Title"] = "changed"
        os.replace(copy, sample_ape)
        with pytest.raises(audiodec.Error) as failure:
            tags.save()
        assert failure.value.code == -11
        assert failure.value.text == audiodec.error_text(-11)
    assert mutagen_items(sample_ape)["Title"] == (TEXT, b"A major chord")


def test_an_id3v1_tag_in_a_code_page(sample_ape):
    with audiodec.tags(sample_ape) as tags:
        tags.remove()
    title = "Привет".encode("cp1251")
    id3v1 = (b"TAG" + title.ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + b"\0" * 30
             + b"2024" + b"\0" * 30 + b"\xff")
    assert len(id3v1) == 128
    with open(sample_ape, "ab") as out:
        out.write(id3v1)
    with audiodec.tags(sample_ape, codepage="WINDOWS-1251") as tags:
        assert tags.kind == "ID3v1"
        assert tags["Title"] == "Привет" and tags["Artist"] == "Artist"
    with audiodec.tags(sample_ape) as tags:
        assert tags["Title"] == title.decode("cp1252")
    with pytest.raises(audiodec.ArgumentError):
        audiodec.tags(sample_ape, codepage="NO-SUCH-PAGE")


def _patched(path, offset_from_end, value):
    with open(path, "r+b") as file:
        file.seek(-offset_from_end, os.SEEK_END)
        file.write(value.to_bytes(4, "little"))


DAMAGES = [
    ("footer item count 0xFFFFFFFF", 16, 0xFFFFFFFF),
    ("footer item count beyond what is there", 16, 4),
    ("header size disagrees with the footer", 176 - 12, 200),
]


@pytest.mark.parametrize("what,offset,value", DAMAGES, ids=[d[0] for d in DAMAGES])
def test_a_tag_that_cannot_be_read_whole_is_damaged_and_never_written_over(
        sample_ape, what, offset, value):
    _patched(sample_ape, offset, value)
    with open(sample_ape, "rb") as file:
        before = file.read()
    with audiodec.tags(sample_ape) as tags:
        assert tags.damaged and tags.kind is None and len(tags) == 0
        for change in (lambda: tags.__setitem__("Title", "EDITED"),
                       lambda: tags.__setitem__("Cover", b"\1"), tags.save, tags.remove):
            with pytest.raises(audiodec.Error) as failure:
                change()
            assert failure.value.code == -6
        with open(sample_ape, "rb") as file:
            assert file.read() == before
        tags.remove(force=True)
        assert not tags.damaged and len(tags) == 0
    with open(sample_ape, "rb") as file:
        assert file.read() == before[:-176]
    with pytest.raises(APENoHeaderError):
        APEv2(sample_ape)


def test_a_folder_that_cannot_be_synced_after_the_save_is_a_warning(sample_ape, monkeypatch):
    # The library's side (the folder's sync failing after the save) is the C++ suites'; here the
    # package must warn, not raise, with the tag saved.
    with audiodec.tags(sample_ape) as tags:
        tags["Title"] = "new"
        monkeypatch.setattr(tags._library, "ApeDecoderTagGetFolderSyncError", lambda tag: -7)
        with pytest.warns(RuntimeWarning, match="the new tag is in place, but its folder cannot "
                                                "be synced: .*input/output"):
            tags.save()
    assert mutagen_items(sample_ape)["Title"] == (TEXT, b"new")
