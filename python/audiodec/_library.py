"""Finding libaudiodec.so and declaring its functions to ctypes.

ctypes releases the GIL around every call into a CDLL, so decoding on several threads runs in
parallel (one handle per thread).
"""

from __future__ import annotations

import ctypes
import ctypes.util
import glob
import os
from typing import Any, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple

from ._errors import E_UNSUPPORTED, Error, LibraryNotFoundError, set_text_source

SONAME = "libaudiodec.so.0"

c_handle = ctypes.c_void_p
c_int64 = ctypes.c_int64
c_int = ctypes.c_int
c_bool = ctypes.c_bool
c_size = ctypes.c_size_t
c_ptr = ctypes.c_void_p
c_str = ctypes.c_char_p  # UTF-8 text, and UTF-16 text passed as little-endian bytes

ReadFn = ctypes.CFUNCTYPE(c_int64, c_ptr, c_ptr, c_int64)
SeekFn = ctypes.CFUNCTYPE(c_int, c_ptr, c_int64, c_int)
TellFn = ctypes.CFUNCTYPE(c_int64, c_ptr)


class AudiodecIo(ctypes.Structure):
    _fields_ = [("read", ReadFn), ("seek", SeekFn), ("tell", TellFn)]


_IO_PTR = ctypes.POINTER(AudiodecIo)

# name: (result, arguments)
_SIGNATURES: Dict[str, Tuple[Any, Sequence[Any]]] = {
    "AudiodecVersion": (c_str, ()),
    "AudiodecErrorText": (c_str, (c_int,)),
    "AudiodecDetect": (c_int, (c_str,)),
    "AudiodecDetectMemory": (c_int, (c_ptr, c_size)),
    "ApeDecoderSetCodePage": (c_int, (c_handle, c_str)),
    "ApeDecoderGetBitsPerSample": (c_int, (c_handle,)),
    "ApeDecoderGetInfo": (c_int, (c_handle, c_int)),
    "ApeDecoderGetDamagedFrameCount": (c_int, (c_handle,)),
    "ApeDecoderGetLastDamagedFrame": (c_int, (c_handle,)),
    "ApeDecoderGetTag": (c_handle, (c_handle,)),
    "MP3DecoderKeepSourceFormat": (c_int, (c_handle, c_bool)),
    "ApeDecoderTagGetFieldCount": (c_int, (c_handle,)),
    "ApeDecoderTagGetFieldName": (c_int, (c_handle, c_int, c_ptr, c_int)),
    "ApeDecoderTagGetFieldSize": (c_int, (c_handle, c_str)),
    "ApeDecoderTagGetFieldBytes": (c_int, (c_handle, c_str, c_ptr, c_int)),
    "ApeDecoderTagIsBinary": (c_int, (c_handle, c_str)),
    "ApeDecoderTagSetField": (c_int, (c_handle, c_str, c_str)),
    "ApeDecoderTagSetFieldBytes": (c_int, (c_handle, c_str, c_ptr, c_int)),
    "ApeDecoderTagSetFieldText": (c_int, (c_handle, c_str, c_ptr, c_int)),
    "ApeDecoderTagSave": (c_int, (c_handle,)),
    "ApeDecoderTagRemove": (c_int, (c_handle,)),
    "ApeDecoderTagRemoveDamaged": (c_int, (c_handle,)),
    "ApeDecoderTagGetError": (c_int, (c_handle,)),
    "ApeDecoderTagGetKind": (c_int, (c_handle,)),
    "ApeDecoderTagGetFileState": (c_int, (c_handle,)),
    "ApeDecoderTagGetFolderSyncError": (c_int, (c_handle,)),
    "ApeDecoderTagIsDamaged": (c_int, (c_handle,)),
}

# The calls every decoder family has, by the part of the name after the family's prefix.
_FAMILY_SIGNATURES: Dict[str, Tuple[Any, Sequence[Any]]] = {
    "New": (c_handle, ()),
    "Delete": (None, (c_handle,)),
    "SetSampleFormat": (c_int, (c_handle, c_int)),
    "SetupMemory": (c_bool, (c_handle, c_ptr, c_size)),
    "SetupIo": (c_bool, (c_handle, _IO_PTR, c_ptr)),
    "Read": (c_int, (c_handle, c_ptr, c_int)),
    "GetTotalFrames": (c_int64, (c_handle,)),
    "SeekFrame": (c_int, (c_handle, c_int64)),
    "TellFrame": (c_int64, (c_handle,)),
    "GetError": (c_int, (c_handle,)),
    "GetSampleRate": (c_int, (c_handle,)),
    "GetChannels": (c_int, (c_handle,)),
}
FAMILIES = ("ApeDecoder", "OggDecoder", "MP3Decoder")
# Opening by path: the APE family takes UTF-8 through its own call, the others take bytes.
_PATH_SETUP = {"ApeDecoder": "ApeDecoderSetupUtf8", "OggDecoder": "OggDecoderSetup",
               "MP3Decoder": "MP3DecoderSetup"}


class Library:
    """The loaded library: its functions as attributes, each declared to ctypes.

    A function this build of the library does not export is bound to a stand-in that raises
    :class:`Error` naming it, so the families it does serve still work.
    """

    def __init__(self, dll: ctypes.CDLL, path: str) -> None:
        self.dll = dll
        self.path = path
        self.missing: List[str] = []
        set_text_source(self.error_text)
        signatures = dict(_SIGNATURES)
        for family in FAMILIES:
            for suffix, signature in _FAMILY_SIGNATURES.items():
                signatures[family + suffix] = signature
            signatures[_PATH_SETUP[family]] = (c_bool, (c_handle, c_str))
        for name, (result, arguments) in signatures.items():
            setattr(self, name, self._bind(name, result, arguments))

    def _bind(self, name: str, result: Any, arguments: Sequence[Any]) -> Callable[..., Any]:
        try:
            function = getattr(self.dll, name)
        except AttributeError:
            self.missing.append(name)

            def unavailable(*_: Any) -> Any:
                raise Error(E_UNSUPPORTED, f"{name} is not exported by {self.path}")

            return unavailable
        function.restype = result
        function.argtypes = list(arguments)
        return function

    def has(self, name: str) -> bool:
        return name not in self.missing

    def error_text(self, code: int) -> str:
        return self.AudiodecErrorText(code).decode("utf-8", "replace")

    def path_setup(self, family: str) -> Callable[..., Any]:
        return getattr(self, _PATH_SETUP[family])


def _repository_root() -> str:
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _has_sanitizer_runtime(path: str) -> bool:
    # A sanitizer build of the library aborts the interpreter while loading (its runtime must come
    # first), so such candidates are passed over instead of tried.
    try:
        with open(path, "rb") as library:
            data = library.read()
    except OSError:
        return False
    return b"__asan_init" in data or b"__tsan_init" in data


def candidates(environ: Mapping[str, str], root: Optional[str] = None
               ) -> Iterator[Tuple[str, str]]:
    """The places to try, in order, as (how it was found, path or name) pairs."""
    explicit = environ.get("AUDIODEC_LIBRARY")
    if explicit:
        yield "AUDIODEC_LIBRARY", explicit
        return
    # The dynamic loader's own search (its cache, LD_LIBRARY_PATH) finds an installed library by
    # its soname; find_library also knows an unversioned one.
    yield "installed", SONAME
    installed = ctypes.util.find_library("audiodec")
    if installed and installed != SONAME:
        yield "installed", installed
    if root is None:
        root = _repository_root()
        if not os.path.exists(os.path.join(root, "include", "audiodec.h")):
            return  # an installed copy of the package, outside the repository
    pattern = os.path.join(root, "build", "*", "src", "libaudiodec.so*")
    builds = sorted(glob.glob(pattern))
    # The release build first, then the others; one file per build folder.
    builds.sort(key=lambda path: os.path.basename(os.path.dirname(os.path.dirname(path)))
                != "release")
    folders = set()
    for path in builds:
        folder = os.path.dirname(path)
        if folder in folders:
            continue
        folders.add(folder)
        if not _has_sanitizer_runtime(path):
            yield "build folder", path
    if not folders:
        yield "build folder", pattern


def load(environ: Optional[Mapping[str, str]] = None, root: Optional[str] = None) -> Library:
    """Loads the library from AUDIODEC_LIBRARY, else the installed one, else a build folder of
    this repository; raises :class:`LibraryNotFoundError` (an ImportError, not a
    FileNotFoundError: an input may be missing too) naming every place it looked."""
    environ = os.environ if environ is None else environ
    tried: List[str] = []
    for how, where in candidates(environ, root):
        if "*" in where:
            tried.append(f"{where} ({how}: no such file)")
            continue
        try:
            dll = ctypes.CDLL(where)
        except OSError as error:
            tried.append(f"{where} ({how}: {error})")
            continue
        return Library(dll, where)
    raise LibraryNotFoundError("libaudiodec.so cannot be loaded; looked at: " + "; ".join(tried))


_library: Optional[Library] = None


def library() -> Library:
    """The library, loaded on first use."""
    global _library
    if _library is None:
        _library = load()
    return _library
