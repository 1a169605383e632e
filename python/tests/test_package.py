"""The package itself: its version, where it finds the library, and installing it."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys

import pytest

import audiodec
from audiodec import _library
from conftest import REPOSITORY, SAMPLES

PACKAGE = os.path.join(REPOSITORY, "python")


def test_version_is_the_librarys_and_the_projects():
    lib = _library.library()
    assert audiodec.__version__ == lib.AudiodecVersion().decode()
    assert re.fullmatch(r"\d+\.\d+\.\d+", audiodec.__version__)
    with open(os.path.join(PACKAGE, "pyproject.toml"), encoding="utf-8") as project:
        assert f'version = "{audiodec.__version__}"' in project.read()
    with open(os.path.join(REPOSITORY, "CMakeLists.txt"), encoding="utf-8") as cmake:
        assert f"VERSION {audiodec.__version__}" in cmake.read()


def _fake_build(root, name: str, content: bytes) -> str:
    folder = os.path.join(root, "build", name, "src")
    os.makedirs(folder)
    path = os.path.join(folder, "libaudiodec.so")
    with open(path, "wb") as out:
        out.write(content)
    return path


def test_where_the_library_is_looked_for(tmp_path):
    root = str(tmp_path)
    explicit = list(_library.candidates({"AUDIODEC_LIBRARY": "/some/libaudiodec.so"}, root))
    assert explicit == [("AUDIODEC_LIBRARY", "/some/libaudiodec.so")]
    plain = _fake_build(root, "plain", b"\x7fELF plain")
    _fake_build(root, "sanitize", b"\x7fELF __asan_init")
    release = _fake_build(root, "release", b"\x7fELF release")
    found = list(_library.candidates({}, root))
    assert found[0] == ("installed", _library.SONAME)
    builds = [path for how, path in found if how == "build folder"]
    assert builds == [release, plain]  # release first; the sanitizer build is never loaded


def test_the_error_names_every_place_looked_at(tmp_path):
    with pytest.raises(audiodec.LibraryNotFoundError) as failure:
        _library.load({"AUDIODEC_LIBRARY": str(tmp_path / "missing.so")}, str(tmp_path))
    assert "missing.so" in str(failure.value)
    # In a fresh interpreter: this one has the library loaded, and the loader knows its soname.
    script = ("import sys, audiodec._library as l\n"
              "try:\n    l.load({}, sys.argv[1])\n"
              "except l.LibraryNotFoundError as e:\n    print(e)\n")
    environment = {**os.environ, "PYTHONPATH": PACKAGE}
    message = subprocess.run([sys.executable, "-c", script, str(tmp_path)], env=environment,
                             capture_output=True, text=True, check=True).stdout
    if message:  # empty where this machine has the library installed
        assert f"{_library.SONAME} (installed" in message
        assert os.path.join(str(tmp_path), "build", "*", "src", "libaudiodec.so") in message


def test_a_missing_library_is_no_missing_input(tmp_path):
    """Every call of a fresh interpreter that cannot load the library raises an ImportError that
    is an audiodec.Error, and nothing a handler of missing inputs would take for one."""
    script = """
import sys, audiodec
for call in (audiodec.read, audiodec.info, audiodec.AudioFile, audiodec.tags,
             lambda path: next(audiodec.blocks(path, 10)), lambda path: audiodec.__version__):
    try:
        call(sys.argv[1])
    except (FileNotFoundError, OSError) as error:
        print("misreported as", type(error).__name__)
    except audiodec.LibraryNotFoundError as error:
        assert isinstance(error, ImportError) and isinstance(error, audiodec.Error)
        assert error.msg == error.detail and sys.argv[2] in str(error), str(error)
        print("library not found")
"""
    missing = str(tmp_path / "libaudiodec.so")
    environment = {**os.environ, "PYTHONPATH": PACKAGE, "AUDIODEC_LIBRARY": missing}
    shown = subprocess.run([sys.executable, "-c", script, str(tmp_path / "x.ape"), missing],
                           env=environment, capture_output=True, text=True, check=True)
    assert shown.stdout.splitlines() == ["library not found"] * 6, shown.stdout + shown.stderr


def test_a_build_folder_is_found_without_the_variable():
    environment = {key: value for key, value in os.environ.items()
                   if key != "AUDIODEC_LIBRARY"}
    environment["PYTHONPATH"] = PACKAGE
    found = subprocess.run(
        [sys.executable, "-c", "import audiodec._library as l; print(l.library().path)"],
        env=environment, capture_output=True, text=True, check=True).stdout.strip()
    assert found == _library.SONAME or found.startswith(os.path.join(REPOSITORY, "build"))


@pytest.mark.skipif(shutil.which("pip3") is None and not os.path.exists("/usr/bin/pip3"),
                    reason="pip (python3-pip) is missing")
def test_pip_installs_it_offline_without_build_isolation(tmp_path):
    """Into a virtual environment that sees the system's NumPy, from a copy of the package (pip
    builds in the source folder), then used from elsewhere without PYTHONPATH."""
    source = str(tmp_path / "source")
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("__pycache__", "tests",
                                                                   "bench", "*.egg-info"))
    venv = str(tmp_path / "venv")
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    python = os.path.join(venv, "bin", "python")
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-deps",
                    "--no-build-isolation", "--no-cache-dir", source], check=True,
                   env={**os.environ, "PIP_DISABLE_PIP_VERSION_CHECK": "1"})
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    environment["AUDIODEC_LIBRARY"] = _library.library().path
    script = ("import audiodec, sys; data, rate = audiodec.read(sys.argv[1]); "
              "print(audiodec.__file__, data.shape, rate, audiodec.__version__)")
    shown = subprocess.run([python, "-c", script, os.path.join(SAMPLES, "chord.ogg")],
                           cwd=str(tmp_path), env=environment, capture_output=True, text=True,
                           check=True).stdout.split()
    assert shown[0].startswith(venv)
    assert shown[-2:] == ["44100", audiodec.__version__]
    assert os.path.exists(os.path.join(os.path.dirname(shown[0]), "py.typed"))
