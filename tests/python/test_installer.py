"""Add_strategy_Quorvex: what importing it does to the host's page, and
add_code_after_line called directly.

Every import that installs runs in a fresh interpreter, from a copy of the
built module in a temporary folder that also holds the page.
"""

import contextlib
import importlib.machinery
import importlib.util
import io
import os
import shutil
import stat
import sys

import pytest

NAME = "Add_strategy_Quorvex"
ANCHOR = '<option value="Glimmerfast">Glimmerfast</option> '
OPTION = '<option value="Quorvex">Quorvex</option>'
CODE1 = "\n" + " " * 48 + OPTION + "\n"
NOT_FOUND = f"Target line '{ANCHOR}' not found in file. Code not added.\n"


def lines(*texts):
    return "".join(texts)


def written(text):
    """The bytes a text-mode write gives: each "\n" becomes the line separator."""
    return text.replace("\n", os.linesep).encode()


# Ten lines of a strategy menu, the anchor fifth.
MENU = [
    "<html>\n",
    "<body>\n",
    '<select id="strategy">\n',
    '                                                <option value="Steady">Steady</option>\n',
    "                                                " + ANCHOR + "\n",
    '                                                <option value="Ladder">Ladder</option>\n',
    "</select>\n",
    '<button id="start">Start</button>\n',
    "</body>\n",
    "</html>\n",
]


def built_module_file():
    suffixes = importlib.machinery.EXTENSION_SUFFIXES
    folder = os.environ.get("QUORVEX_MODULE_DIR")
    if folder:
        for suffix in suffixes:
            candidate = os.path.join(folder, NAME + suffix)
            if os.path.isfile(candidate):
                return candidate
        pytest.skip(f"no {NAME} module for this Python in QUORVEX_MODULE_DIR={folder}")
    spec = importlib.util.find_spec(NAME)  # finds the file without running it
    if spec is None or not spec.origin:
        pytest.skip(f"QUORVEX_MODULE_DIR is not set and {NAME} is not importable")
    return spec.origin


@pytest.fixture(scope="session")
def module_file():
    return built_module_file()


class Site:
    """A folder with the installer in it, as the host ships it."""

    def __init__(self, folder, module_file, run):
        self.folder = folder
        self.page = folder / "index.html"
        self._run = run
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(module_file, folder)

    def write(self, content):
        data = content.encode() if isinstance(content, str) else content
        self.page.write_bytes(data)
        return data

    def files(self):
        return sorted(p.name for p in self.folder.iterdir() if not p.name.endswith((".so", ".pyd")))

    def run(self, code, env=None):
        return self._run(code, extra_path=(self.folder,), cwd=self.folder, env=env)

    def import_installer(self, before="", env=None):
        result = self.run(f"{before}\nimport {NAME}\n", env=env)
        assert result.returncode == 0, result.stderr
        assert result.stderr == ""
        return result.stdout


@pytest.fixture
def site(tmp_path, module_file, fresh_python):
    return Site(tmp_path.resolve() / "site", module_file, fresh_python)


# ---------------------------------------------------------------------------
# Importing the installer


@pytest.mark.parametrize(
    "page, expected, output",
    [
        pytest.param(
            lines(*MENU),
            lines(*MENU[:4], MENU[4].rstrip("\n"), CODE1, *MENU[5:]),
            "",
            id="anchor fifth of ten",
        ),
        pytest.param(lines(*MENU[:4], *MENU[5:]), None, NOT_FOUND, id="no anchor"),
        pytest.param(
            lines(*MENU[:4], "        " + ANCHOR.rstrip() + "\n", *MENU[5:]),
            None,
            NOT_FOUND,
            id="anchor without its final blank",
        ),
        pytest.param(
            lines("<select>\n", ANCHOR + "\n", ANCHOR + "\n", "</select>\n"),
            lines("<select>\n", ANCHOR, CODE1, ANCHOR + "\n", "</select>\n"),
            "",
            id="only the first of two anchors",
        ),
        pytest.param(
            lines("<select>\n", ANCHOR),
            lines("<select>\n", ANCHOR, CODE1),
            "",
            id="anchor last without a line break",
        ),
        pytest.param(
            lines("<select>\r\n", ANCHOR + "\r\n", "</select>\r\n"),
            lines("<select>\n", ANCHOR, CODE1, "</select>\n"),
            "",
            id="CRLF read as universal newlines",
        ),
        pytest.param(
            lines("<select>\n", ANCHOR, CODE1, "</select>\n"),
            None,
            "",
            id="already installed",
        ),
    ],
)
def test_import_edits_page(site, page, expected, output):
    before = site.write(page)
    assert site.import_installer() == output
    assert site.page.read_bytes() == (before if expected is None else written(expected))
    assert site.files() == ["index.html"]


def test_second_process_adds_no_second_option(site):
    site.write(lines(*MENU))
    assert site.import_installer() == ""
    once = site.page.read_bytes()
    assert site.import_installer() == ""
    assert site.page.read_bytes() == once
    assert once.count(OPTION.encode()) == 1


def test_missing_page_is_reported_and_not_created(site):
    assert site.import_installer() == (
        f"An error occurred: [Errno 2] No such file or directory: {str(site.page)!r}\n"
    )
    assert site.files() == []


# Each an environment whose default text encoding can't decode some bytes
# of the page; those bytes must come back as they were.
ENCODINGS = [
    pytest.param({"PYTHONUTF8": "1"}, "utf-8", id="utf-8"),
    pytest.param({"PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0", "LC_ALL": "C"}, "ascii",
                 id="C locale", marks=pytest.mark.skipif(os.name == "nt", reason="POSIX locale")),
]


@pytest.mark.parametrize("env, encoding", ENCODINGS)
def test_bytes_the_default_encoding_cannot_decode_come_back_as_they_were(site, env, encoding):
    head, tail = lines(*MENU[:4]).encode(), lines(*MENU[5:]).encode()
    odd = "José ".encode() + b"\xff\xfe\x81<!-- \x8d -->\n"
    anchor = MENU[4].encode()
    site.write(head + odd + anchor + tail)
    shown = site.run("import locale; print(locale.getpreferredencoding(False))", env=env)
    assert shown.stdout.strip().lower().replace("ansi_x3.4-1968", "ascii") == encoding
    assert site.import_installer(env=env) == ""
    page = head + odd + anchor.rstrip(b"\n") + CODE1.encode() + tail
    assert site.page.read_bytes() == page.replace(b"\n", os.linesep.encode())


def test_packaged_host_page_is_used(site, tmp_path):
    unpacked = tmp_path.resolve() / "unpacked"
    unpacked.mkdir()
    (unpacked / "index.html").write_text(lines(*MENU))
    beside = site.write(lines(*MENU))
    output = site.import_installer(before=f"import sys; sys._MEIPASS = {str(unpacked)!r}")
    assert output == ""
    assert (unpacked / "index.html").read_text() == lines(
        *MENU[:4], MENU[4].rstrip("\n"), CODE1, *MENU[5:]
    )
    assert site.page.read_bytes() == beside


def test_path_error_fails_the_import(site):
    site.write(lines(*MENU))
    result = site.run(f"import sys; sys._MEIPASS = 5\nimport {NAME}\n")
    assert result.returncode != 0
    assert f"init {NAME}" in result.stderr
    assert result.stderr.rstrip().splitlines()[-1].startswith("TypeError")


# A direct rewrite would have emptied the page before the failure.
HALF_WRITTEN = """
import builtins, errno
_open = builtins.open
class HalfWritten:
    def __init__(self, f):
        self._f = f
    def writelines(self, lines):
        self._f.write(lines[0])
        self._f.flush()
        raise OSError(errno.ENOSPC, "No space left on device")
    def __getattr__(self, name):
        return getattr(self._f, name)
def open(file, mode="r", *args, **kwargs):
    f = _open(file, mode, *args, **kwargs)
    return HalfWritten(f) if "w" in mode else f
builtins.open = open
"""

REPLACE_REFUSED = """
import errno, os
def refuse(src, dst):
    raise OSError(errno.EBUSY, "Device or resource busy")
os.replace = refuse
"""

# The errors name the temporary file, which the user never asked about.
REPLACE_NAMING_BOTH = """
import errno, os
def refuse(src, dst):
    raise OSError(errno.EXDEV, "Invalid cross-device link", src, None, dst)
os.replace = refuse
"""

CHMOD_REFUSED = """
import errno, os
def refuse(path, mode):
    raise OSError(errno.EPERM, "Operation not permitted", path)
os.chmod = refuse
"""


@pytest.mark.parametrize(
    "failure, message",
    [
        pytest.param(HALF_WRITTEN, "[Errno 28] No space left on device", id="write"),
        pytest.param(REPLACE_REFUSED, "[Errno 16] Device or resource busy", id="replace"),
        pytest.param(REPLACE_NAMING_BOTH, "[Errno 18] Invalid cross-device link: {page!r}",
                     id="replace naming both files"),
        pytest.param(CHMOD_REFUSED, "[Errno 1] Operation not permitted: {page!r}",
                     id="mode not taken"),
    ],
)
def test_failed_rewrite_keeps_old_page(site, failure, message):
    before = site.write(lines(*MENU))
    message = message.format(page=str(site.page))
    assert site.import_installer(before=failure) == f"An error occurred: {message}\n"
    assert site.page.read_bytes() == before
    assert site.files() == ["index.html"]


def test_rewrite_keeps_permissions(site):
    site.write(lines(*MENU))
    if os.name != "nt":  # Windows has no POSIX mode bits, only its read-only flag
        site.page.chmod(0o640)
    mode = stat.S_IMODE(site.page.stat().st_mode)
    assert site.import_installer() == ""
    assert OPTION in site.page.read_text()
    assert stat.S_IMODE(site.page.stat().st_mode) == mode
    if os.name != "nt":
        assert mode == 0o640


@pytest.mark.skipif(not hasattr(os, "symlink") or os.name == "nt", reason="needs symlinks")
def test_symlinked_page_stays_a_link(site, tmp_path):
    real = tmp_path.resolve() / "pages" / "index.html"
    real.parent.mkdir()
    real.write_text(lines(*MENU))
    site.page.symlink_to(real)
    assert site.import_installer() == ""
    assert site.page.is_symlink()
    assert OPTION in real.read_text()
    assert sorted(p.name for p in real.parent.iterdir()) == ["index.html"]


def test_loading_rules(site):
    original = site.write(lines(*MENU))
    check = f"""
import sys
m = sys.modules[{NAME!r}]
installed = open(m.file_path_html, "rb").read()
open(m.file_path_html, "wb").write({original!r})
del sys.modules[{NAME!r}]
import {NAME} as again
print(again is m, open(m.file_path_html, "rb").read() == {original!r})
print(installed.count({OPTION.encode()!r}), "Quorvex" in sys.modules)
print(m.base_path == {str(site.folder)!r}, m.file_path_html == {str(site.page)!r})
"""
    result = site.run(f"import {NAME}\n{check}")
    assert result.stderr == ""
    assert result.stdout == "True True\n1 False\nTrue True\n"


# ---------------------------------------------------------------------------
# The module surface and add_code_after_line, in this process


@pytest.fixture(scope="session")
def installer(module_file, tmp_path_factory):
    """The installer, started beside no page at all."""
    folder = tmp_path_factory.mktemp("installer").resolve()
    path = shutil.copy(module_file, folder)
    if NAME in sys.modules:
        pytest.skip(f"{NAME} was already imported in this process")
    spec = importlib.util.spec_from_file_location(NAME, path)
    module = importlib.util.module_from_spec(spec)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        spec.loader.exec_module(module)
    page = folder / "index.html"
    assert out.getvalue() == f"An error occurred: [Errno 2] No such file or directory: {str(page)!r}\n"
    return module


def test_surface(installer):
    assert [k for k in vars(installer) if not k.startswith("__")] == [
        "os", "sys", "add_code_after_line", "code1", "base_path", "file_path_html",
    ]
    assert installer.__name__ == NAME
    assert installer.__doc__ is None
    assert installer.os is os and installer.sys is sys
    assert installer.code1 == CODE1 and len(installer.code1) == 90
    f = installer.add_code_after_line
    assert type(f).__name__ == "builtin_function_or_method"
    assert f.__doc__ is None
    assert f.__module__ == NAME
    assert f.__text_signature__ == "($module, /, file_path, code_to_add, target_line)"


def test_reimport_gives_same_object(installer, monkeypatch):
    import importlib

    # The same library file: a copy elsewhere would be a library of its own.
    monkeypatch.syspath_prepend(os.path.dirname(installer.__file__))
    del sys.modules[NAME]
    try:
        assert importlib.import_module(NAME) is installer
    finally:
        sys.modules[NAME] = installer


@pytest.fixture
def page(tmp_path):
    path = tmp_path / "index.html"
    path.write_text(lines(*MENU))
    return path


EXPECTED_MENU = lines(*MENU[:4], MENU[4].rstrip("\n"), "<X>\n", *MENU[5:])


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda f, p: f(str(p), "<X>\n", ANCHOR), id="positional"),
        pytest.param(lambda f, p: f(target_line=ANCHOR, code_to_add="<X>\n", file_path=str(p)),
                     id="keywords swapped"),
        pytest.param(lambda f, p: f(p, target_line=ANCHOR, code_to_add="<X>\n"), id="path object"),
    ],
)
def test_call_forms(installer, page, capsys, call):
    assert call(installer.add_code_after_line, page) is None
    assert page.read_bytes() == written(EXPECTED_MENU)
    assert capsys.readouterr().out == ""


def test_direct_call_inserts_even_when_present(installer, page, capsys):
    # Only the start-up skips a page that has the option already.
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    installer.add_code_after_line(str(page), CODE1, ANCHOR)
    assert page.read_text().count(OPTION) == 2
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "content, target, message",
    [
        pytest.param(None, ANCHOR, "[Errno 2] No such file or directory: {path!r}", id="missing"),
        pytest.param("a\n", 5, "'in <string>' requires string as left operand, not int",
                     id="target not text"),
        pytest.param("", 5, 'can only concatenate str (not "int") to str',
                     id="target not text, empty page"),
    ],
)
def test_errors_are_reported(installer, tmp_path, capsys, content, target, message):
    path = tmp_path / "index.html"
    if content is not None:
        path.write_text(content)
    assert installer.add_code_after_line(str(path), "<X>\n", target) is None
    assert capsys.readouterr().out == "An error occurred: " + message.format(path=str(path)) + "\n"
    if content is None:
        assert not path.exists()
    else:
        assert path.read_text() == content


def test_directory_is_reported(installer, tmp_path, capsys):
    with pytest.raises(OSError) as caught:
        open(tmp_path)
    installer.add_code_after_line(str(tmp_path), "<X>\n", ANCHOR)
    assert capsys.readouterr().out == f"An error occurred: {caught.value}\n"


def test_interrupt_is_not_caught(installer, page, capsys, monkeypatch):
    import builtins

    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(builtins, "open", interrupted)
    with pytest.raises(KeyboardInterrupt):
        installer.add_code_after_line(str(page), "<X>\n", ANCHOR)
    assert capsys.readouterr().out == ""


# With all three required, a keyword given twice or unknown always makes
# one argument too many, and the parser says so first.
ARGUMENT_ERRORS = [
    ((1, 2), {}, "add_code_after_line() missing required argument 'target_line' (pos 3)"),
    ((), {}, "add_code_after_line() missing required argument 'file_path' (pos 1)"),
    ((), {"code_to_add": 2, "target_line": 3},
     "add_code_after_line() missing required argument 'file_path' (pos 1)"),
    ((1, 2, 3, 4), {}, "add_code_after_line() takes at most 3 arguments (4 given)"),
    ((1, 2), {"colour": 4}, "add_code_after_line() missing required argument 'target_line' (pos 3)"),
    ((1, 2, 3), {"colour": 4}, "add_code_after_line() takes at most 3 arguments (4 given)"),
    ((), {"file_path": 1, "code_to_add": 2, "target_line": 3, "colour": 4},
     "add_code_after_line() takes at most 3 keyword arguments (4 given)"),
    ((1,), {"file_path": 1, "target_line": 3},
     "add_code_after_line() missing required argument 'code_to_add' (pos 2)"),
    ((1, 2, 3), {"file_path": 1}, "add_code_after_line() takes at most 3 arguments (4 given)"),
]


@pytest.mark.parametrize("args, kwargs, message", ARGUMENT_ERRORS, ids=repr)
def test_argument_errors(installer, capsys, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        installer.add_code_after_line(*args, **kwargs)
    assert str(caught.value) == message
    assert capsys.readouterr().out == ""
    try:
        import _testcapi
    except ImportError:
        return
    # The same parameter list parsed by CPython's own argument parser.
    with pytest.raises(TypeError) as reference:
        _testcapi.parse_tuple_and_keywords(
            args, kwargs, "OOO:add_code_after_line", ["file_path", "code_to_add", "target_line"]
        )
    assert str(reference.value) == message


# ---------------------------------------------------------------------------
# Pages the user may not write, pages of another owner, overlapping imports

NOBODY = 65534


def as_user(uid):
    """Code that makes a child interpreter run as `uid` (we are root). The
    standard modules the installer uses are loaded first: the interpreter's
    own files may not be readable by that user."""
    return f"import os, tempfile; os.setgid({uid}); os.setuid({uid})"


@pytest.fixture
def shared_site(module_file, fresh_python):
    """A site in a folder any user may write to, for a child run as nobody."""
    import tempfile

    folder = tempfile.mkdtemp(prefix="quorvex-site-")
    os.chmod(folder, 0o777)
    site = Site(__import__("pathlib").Path(folder) / "site", module_file, fresh_python)
    os.chmod(site.folder, 0o777)
    yield site
    shutil.rmtree(folder)


def test_a_read_only_page_is_refused_as_open_for_writing_refuses_it(site, shared_site):
    # Refused as open(page, "w") would refuse it, and the page stays as it was.
    root = getattr(os, "geteuid", lambda: 1)() == 0
    before_code = as_user(NOBODY) if root else ""
    target = shared_site if root else site
    before = target.write(lines(*MENU))
    if root:
        os.chown(target.page, NOBODY, NOBODY)
    target.page.chmod(0o444)
    if not root:
        try:
            open(target.page, "a").close()
        except PermissionError:
            pass
        else:
            pytest.skip("this system lets the user write a read-only file (wine run as root)")
    owner = target.page.stat().st_uid
    output = target.import_installer(before=before_code)
    assert output == f"An error occurred: [Errno 13] Permission denied: {str(target.page)!r}\n"
    assert target.page.read_bytes() == before
    assert stat.S_IMODE(target.page.stat().st_mode) == 0o444
    assert target.page.stat().st_uid == owner
    assert target.files() == ["index.html"]


@pytest.mark.skipif(getattr(os, "geteuid", lambda: 1)() != 0,
                    reason="needs a second user to own the page")
@pytest.mark.parametrize("mode, installed", [(0o666, True), (0o644, False)])
def test_a_page_of_another_owner_keeps_its_owner_and_mode(shared_site, mode, installed):
    before = shared_site.write(lines(*MENU))
    shared_site.page.chmod(mode)  # owned by root; the import runs as nobody
    output = shared_site.import_installer(before=as_user(NOBODY))
    if installed:
        assert output == ""
        assert shared_site.page.read_text().count(OPTION) == 1
    else:
        assert output == (
            f"An error occurred: [Errno 13] Permission denied: {str(shared_site.page)!r}\n")
        assert shared_site.page.read_bytes() == before
    assert shared_site.page.stat().st_uid == 0
    assert stat.S_IMODE(shared_site.page.stat().st_mode) == mode
    assert shared_site.files() == ["index.html"]


# The second open of the page waits until another process has installed.
STALLED_SECOND_OPEN = """
import builtins, os, subprocess, sys
_open = builtins.open
opened = []
def open(file, *args, **kwargs):
    if not isinstance(file, int) and os.path.basename(os.fspath(file)) == "index.html":
        opened.append(file)
        if len(opened) == 2:
            subprocess.run([sys.executable, "-c", "import Add_strategy_Quorvex"], check=True)
    return _open(file, *args, **kwargs)
builtins.open = open
"""


def test_overlapping_imports_add_the_option_once(site):
    site.write(lines(*MENU))
    assert site.import_installer(before=STALLED_SECOND_OPEN) == ""
    assert site.page.read_text().count(OPTION) == 1
    assert site.files() == ["index.html"]


@pytest.mark.skipif(not hasattr(os, "link"), reason="needs hard links")
def test_a_hard_linked_page_stays_one_file(site, tmp_path):
    # open(page, "w") writes the one file both names share; a replace would split them.
    site.write(lines(*MENU))
    other = tmp_path.resolve() / "other.html"
    os.link(site.page, other)
    assert site.import_installer() == ""
    assert os.path.samefile(site.page, other)
    assert other.read_text().count(OPTION) == 1
    assert site.files() == ["index.html"]


# The new page is half written when the interpreter stops: a daemon thread
# installs while the main thread ends, or the write itself raises SystemExit.
HALF_WRITTEN_THEN = """
import builtins, sys, threading
_open = builtins.open
writing = threading.Event()
class Stalled:
    def __init__(self, f):
        self._f = f
    def writelines(self, lines):
        self._f.write(lines[0])
        self._f.flush()
        {then}
    def __getattr__(self, name):
        return getattr(self._f, name)
def open(file, mode="r", *args, **kwargs):
    f = _open(file, mode, *args, **kwargs)
    return Stalled(f) if "w" in mode else f
builtins.open = open
{start}
"""

INTERPRETER_EXITS = {
    "the main thread ends": dict(
        then="writing.set(); threading.Event().wait()",
        start=f"threading.Thread(target=__import__, args=({NAME!r},), daemon=True).start()\n"
        "writing.wait()"),
    "sys.exit() in the write": dict(then="sys.exit(3)", start=f"import {NAME}"),
}


@pytest.mark.parametrize("exit", INTERPRETER_EXITS)
def test_an_interpreter_exit_during_the_write_leaves_the_page_and_no_temporary(site, exit):
    before = site.write(lines(*MENU))
    result = site.run(HALF_WRITTEN_THEN.format(**INTERPRETER_EXITS[exit]))
    assert result.returncode == (0 if exit == "the main thread ends" else 3), result.stderr
    assert site.page.read_bytes() == before
    left = [f for f in site.files() if f != "index.html"]
    if exit == "the main thread ends" and os.name == "nt":
        # Windows removes no file that a thread still holds open
        assert len(left) <= 1 and all(f.endswith(".tmp") for f in left), left
    else:
        assert left == []
