"""audiodec: APE, Ogg Vorbis and MP3 files into NumPy arrays, over libaudiodec.so.

    import audiodec
    data, samplerate = audiodec.read("song.ape")          # float64, shape (frames, channels)
    for block in audiodec.blocks("song.ogg", blocksize=4096, dtype="int16"): ...
    audiodec.read("song.mp3", out=buffer, fill_value=0)   # into an array of one's own
    audiodec.tags("song.ogg")["TITLE"]                    # every format's tags

The library is found from the environment variable AUDIODEC_LIBRARY (a path to
libaudiodec.so), else the installed one (by its soname), else a build folder of the repository
this package lies in (build/*/src/libaudiodec.so*). Calls into it release the GIL, so threads
decoding different files run in parallel.

``SEEK_SET``, ``SEEK_CUR`` and ``SEEK_END`` (io's values) are the origins of
:meth:`AudioFile.seek`.

Every failure raises :class:`Error` (a RuntimeError carrying the library's ``code`` and
``text``) or one of its subclasses: :class:`NotFoundError` (also a FileNotFoundError) for an
input that does not exist, :class:`ArgumentError` (also a ValueError) for an argument a call
cannot take, :class:`LibraryNotFoundError` (also an ImportError, never a FileNotFoundError) when
libaudiodec.so cannot be loaded. A file object's own exception comes out as an :class:`Error`
whose ``__cause__`` it is. Damaged data raises no error but a :class:`DamagedWarning`.
"""

import operator as _operator
from io import SEEK_CUR, SEEK_END, SEEK_SET

from ._audiofile import DTYPES, AudioFile, Info
from ._decoder import Picture
from ._errors import (ArgumentError, DamagedWarning, Error, LibraryNotFoundError,
                      NotFoundError)
from ._functions import blocks, info, read
from ._library import library as _load_library
from ._read_only_tags import ReadOnlyTags
from ._tags import Tags, tags

__all__ = ["AudioFile", "Info", "Picture", "Tags", "ReadOnlyTags", "Error", "NotFoundError",
           "ArgumentError", "LibraryNotFoundError", "DamagedWarning", "DTYPES", "read", "blocks",
           "info", "tags", "error_text", "SEEK_SET", "SEEK_CUR", "SEEK_END", "__version__"]


def __getattr__(name: str) -> str:
    # The library is loaded on first use, so that importing never fails for want of it.
    if name == "__version__":
        return _load_library().AudiodecVersion().decode("ascii")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def error_text(code: int) -> str:
    """The library's English text for one of its error codes."""
    try:
        number = _operator.index(code)
    except TypeError:
        raise ArgumentError(f"an error code is an int, not {type(code).__name__}") from None
    if not -(1 << 31) <= number < 1 << 31:  # ctypes would pass on only its low 32 bits
        raise ArgumentError(f"{number} is no error code")
    return _load_library().error_text(number)


for _public in (AudioFile, Info, Picture, Tags, ReadOnlyTags, Error, NotFoundError, ArgumentError,
                LibraryNotFoundError, DamagedWarning):
    _public.__module__ = __name__
