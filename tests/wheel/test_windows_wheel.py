"""The Windows wheel beside the Linux one, and what its binaries load.

tools/windows.sh runs these on Linux with the two wheels it built:

    QUORVEX_WINDOWS_WHEEL=dist/quorvex-...-win_amd64.whl
    QUORVEX_LINUX_WHEEL=.../quorvex-...-linux_x86_64.whl
    QUORVEX_MSVCRT_MODULE=a .pyd linked against msvcrt.dll (optional: the
                          check below must refuse it)
"""

import os
import re
import shutil
import subprocess
import zipfile

import pytest

WINDOWS = os.environ.get("QUORVEX_WINDOWS_WHEEL")
LINUX = os.environ.get("QUORVEX_LINUX_WHEEL")
pytestmark = pytest.mark.skipif(not (WINDOWS and LINUX),
                                reason="QUORVEX_WINDOWS_WHEEL and QUORVEX_LINUX_WHEEL name the wheels")

# A compiled module's name without its platform's suffix.
BINARY = re.compile(r"\.(cpython-\d+-[^/]+\.so|cp\d+-win_amd64\.pyd)$")

# What python.org's CPython 3.12 itself loads: an extension that needs any
# other DLL (msvcrt.dll, libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll ...) fails to import on a host that lacks it, or mixes
# two C runtimes in one process.
ALLOWED = re.compile(r"(python312|kernel32|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll")


def names(wheel):
    with zipfile.ZipFile(wheel) as archive:
        return sorted(archive.namelist())


def read(wheel, name):
    with zipfile.ZipFile(wheel) as archive:
        return archive.read(name)


def dist_info(wheel):
    return next(n.split("/")[0] for n in names(wheel) if n.endswith(".dist-info/METADATA"))


def dll_imports(path):
    objdump = shutil.which("objdump") or pytest.skip("no objdump")
    listing = subprocess.run([objdump, "-p", str(path)], capture_output=True, text=True,
                             check=True).stdout
    found = re.findall(r"^\s*DLL Name: (\S+)$", listing, re.MULTILINE)
    assert found, f"objdump found no imports in {path}: not a PE file?"
    return found


def refused(imports):
    return [name for name in imports if not ALLOWED.fullmatch(name.lower())]


def test_both_wheels_hold_the_same_files_apart_from_the_binaries_suffixes():
    windows = [BINARY.sub(".<binary>", n) for n in names(WINDOWS)]
    linux = [BINARY.sub(".<binary>", n) for n in names(LINUX)]
    assert windows == linux
    binaries = [n for n in windows if n.endswith(".<binary>")]
    assert binaries == ["Add_strategy_Quorvex.<binary>", "Quorvex.<binary>",
                        "quorvex_lab/_engine.<binary>"]
    for stubs in ("Quorvex-stubs/__init__.pyi", "Add_strategy_Quorvex-stubs/__init__.pyi"):
        assert read(WINDOWS, stubs) == read(LINUX, stubs)


@pytest.mark.parametrize("name", ["METADATA", "entry_points.txt"])
def test_the_metadata_is_the_linux_wheels(name):
    info = dist_info(WINDOWS)
    assert read(WINDOWS, f"{info}/{name}") == read(LINUX, f"{info}/{name}")


def test_the_wheel_is_tagged_for_cpython_312_on_64_bit_windows():
    wheel = read(WINDOWS, f"{dist_info(WINDOWS)}/WHEEL").decode()
    assert re.findall(r"^Tag: (.*)$", wheel, re.MULTILINE) == ["cp312-cp312-win_amd64"]
    assert "Root-Is-Purelib: false" in wheel
    assert os.path.basename(WINDOWS).endswith("-cp312-cp312-win_amd64.whl")


@pytest.mark.parametrize("name", [n for n in names(WINDOWS) if n.endswith(".pyd")] if WINDOWS else [])
def test_the_binaries_load_only_python_and_the_universal_crt(name, tmp_path):
    path = tmp_path / os.path.basename(name)
    path.write_bytes(read(WINDOWS, name))
    imports = dll_imports(path)
    assert not refused(imports), imports
    assert "python312.dll" in imports
    assert any(n.lower().startswith("api-ms-win-crt-") or n.lower() == "ucrtbase.dll" for n in imports)


def test_the_check_refuses_a_module_on_the_old_c_runtime():
    # The MinGW GCC build links msvcrt.dll: what the check is there to catch.
    module = os.environ.get("QUORVEX_MSVCRT_MODULE")
    if not module or not os.path.isfile(module):
        pytest.skip("QUORVEX_MSVCRT_MODULE names no module")
    assert "msvcrt.dll" in refused(dll_imports(module))
