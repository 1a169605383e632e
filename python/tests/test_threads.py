"""Eight threads reading eight files at once give what reading them one after the other gives.
(That the threads overlap in time is shown by the benchmark, not asserted here.)"""

from __future__ import annotations

import io
import threading

import numpy as np
import pytest

import audiodec
from conftest import encode

THREADS = 8


@pytest.fixture(scope="module")
def eight_files(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("threads"))
    files = []
    for index in range(THREADS):
        fmt = "OGG" if index % 2 == 0 else "MP3"
        options = ["-q", str(2 + index % 4)] if fmt == "OGG" else ["-V", str(index % 6)]
        files.append(encode(folder, f"t{index}", fmt, (44100, 48000, 32000)[index % 3],
                            1 + index % 2, 2.0, options, 100 + index).path)
    return files


def in_threads(work, items):
    """Runs work(item) for every item on a thread of its own, all started together."""
    results = [None] * len(items)
    errors = []
    start = threading.Barrier(len(items))

    def run(index):
        try:
            start.wait()
            results[index] = work(items[index])
        except BaseException as error:  # reported below, on the test's thread
            errors.append(error)

    threads = [threading.Thread(target=run, args=(index,)) for index in range(len(items))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    return results


def opened(path, how):
    if how == "path":
        return path
    with open(path, "rb") as file:
        data = file.read()
    return data if how == "bytes" else io.BytesIO(data)


@pytest.mark.parametrize("how", ["path", "bytes", "file object"])
def test_eight_threads_eight_files(eight_files, how):
    serial = [audiodec.read(path, dtype="float32") for path in eight_files]

    def work(path):
        source = opened(path, how)
        whole = audiodec.read(source, dtype="float32")
        with audiodec.AudioFile(opened(path, how), dtype="int16") as audio:
            audio.seek(audio.frames // 3)
            part = audio.read(4000)
        return whole, part

    parallel = in_threads(work, eight_files)
    for path, (data, rate), ((got, got_rate), part) in zip(eight_files, serial, parallel):
        assert got_rate == rate
        np.testing.assert_array_equal(got, data, err_msg=path)
        np.testing.assert_array_equal(part, audiodec.read(path, frames=4000,
                                                          start=len(data) // 3,
                                                          dtype="int16")[0])


@pytest.mark.filterwarnings("ignore::audiodec.DamagedWarning")
def test_eight_threads_over_the_ape_sets(ape_set):
    # The eight longest files: the decoding dominates, and the threads share no state.
    rows = sorted(ape_set, key=lambda row: -row.pcm_bytes)[:THREADS]
    paths = [row.path for row in rows]
    serial = [audiodec.read(path, dtype="int32")[0] for path in paths]
    parallel = in_threads(lambda path: audiodec.read(path, dtype="int32")[0], paths)
    for path, want, got in zip(paths, serial, parallel):
        np.testing.assert_array_equal(got, want, err_msg=path)


@pytest.mark.filterwarnings("ignore::audiodec.DamagedWarning")
def test_decoding_threads_give_the_output_of_one(ape_set, media):
    # Damaged frames included; Ogg Vorbis and MP3 decode on the calling thread whatever is asked.
    rows = sorted(ape_set, key=lambda row: -row.pcm_bytes)[:3] + [
        row for row in ape_set if row.damaged][:1]
    paths = [row.path for row in rows] + [media["ogg_stereo"].path, media["mp3_cbr"].path]
    for path in paths:
        want, _ = audiodec.read(path, dtype="int32")
        for threads in (1, 2, 4):
            got, _ = audiodec.read(path, dtype="int32", threads=threads)
            np.testing.assert_array_equal(got, want, err_msg=f"{path}, {threads} threads")
        blocks = list(audiodec.blocks(path, 70000, dtype="int32", threads=3))
        np.testing.assert_array_equal(np.concatenate(blocks), want, err_msg=path)
        # Seeks, a change of dtype (another handle) and a close mid-file.
        floats, _ = audiodec.read(path, dtype="float32")
        with audiodec.AudioFile(path, dtype="int32", threads=4) as audio:
            for position in (len(want) // 2, 0, len(want) // 5):
                audio.seek(position)
                np.testing.assert_array_equal(audio.read(50000), want[position:position + 50000])
            position = audio.tell()
            np.testing.assert_array_equal(audio.read(1000, dtype="float32"),
                                          floats[position:position + 1000])


def test_threads_reach_every_handle(media, monkeypatch):
    lib = audiodec._library.library()
    opened = []
    original = lib.AudiodecOpen

    def recording(path, options, error):
        chosen = options._obj  # what ctypes.byref points at
        opened.append((chosen.threads, chosen.sample_format))
        return original(path, options, error)

    monkeypatch.setattr(lib, "AudiodecOpen", recording)
    path = media["ogg_mono"].path
    audiodec.read(path, threads=3)
    next(audiodec.blocks(path, 100, threads=5))
    with audiodec.AudioFile(path, threads=2) as audio:
        audio.read(10, dtype="int16")  # another handle, in S32
    audiodec.read(path)
    assert opened == [(3, 1), (5, 1), (2, 1), (2, 2), (0, 1)]


@pytest.mark.parametrize("threads,refused", [(-1, audiodec.ArgumentError),
                                             (1 << 31, audiodec.ArgumentError),
                                             (1.5, audiodec.ArgumentError),
                                             ("2", audiodec.ArgumentError)])
def test_thread_counts_that_are_refused(media, threads, refused):
    with pytest.raises(refused):
        audiodec.read(media["ogg_mono"].path, threads=threads)
    with pytest.raises(refused):
        audiodec.AudioFile(media["ogg_mono"].path, threads=threads)
