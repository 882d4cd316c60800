// The Add_strategy_Quorvex installer: importing it puts the strategy's
// option into the host's strategy menu, the page index.html.
//
// In Python terms the module amounts to:
//
//     import os
//     import sys
//     def add_code_after_line(file_path, code_to_add, target_line): ...
//     code1 = "\n" + " " * 48 + '<option value="Quorvex">Quorvex</option>' + "\n"
//     base_path = getattr(sys, "_MEIPASS", os.path.dirname(os.path.abspath(__file__)))
//     file_path_html = os.path.join(base_path, "index.html")
//     add_code_after_line(file_path_html, code1,
//                         '<option value="Glimmerfast">Glimmerfast</option> ')
//         # but leaving a page that already offers Quorvex as it is
//
// Pages are read and written in the platform's default encoding with
// errors="surrogateescape", so every byte comes back as it was. A page is
// rewritten through a temporary file beside it, so a failed write leaves
// the old page whole.
#include "quorvex/module_startup.hpp"

namespace qx::installer {
namespace {

using py::attr;
using py::Borrowed;
using py::Owned;
using py::text;

constexpr const char* kOption = "<option value=\"Quorvex\">Quorvex</option>";
constexpr const char* kAnchor = "<option value=\"Glimmerfast\">Glimmerfast</option> ";
constexpr int kIndent = 48;

// The module's namespace and the built-ins its functions see, kept from a
// start-up that got that far; a failed start-up drops them.
py::Kept module_globals;
py::Kept module_builtins;

// --------------------------------------------------------------------------
// Python operations, each throwing py::Error when it fails.

// getattr(o, name, None), as an empty reference when missing.
Owned optional_attr(Borrowed o, const char* name) {
    Owned value = Owned::steal(PyObject_GetAttrString(o.get(), name));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::raise_current();
        PyErr_Clear();
    }
    return value;
}

template <class... Args>
Owned method(Borrowed o, const char* name, const Args&... args) {
    return py::call(attr(o, name).borrow(), args...);
}

Owned module(const char* name) { return Owned::checked(PyImport_ImportModule(name)); }

// A module-level name as a function body sees it: the namespace, then the
// module's built-ins, so a patched builtins.open or builtins.print is
// honoured and the caller's built-ins are not.
Owned global(const char* name) {
    Owned key = text(name);
    return startup::global(module_globals.borrow(), module_builtins.borrow(), key.get());
}

void print(Borrowed line) { py::call(global("print").borrow(), line); }

Owned concat(Borrowed a, Borrowed b) { return Owned::checked(PyNumber_Add(a.get(), b.get())); }

// `item in container`
bool contains(Borrowed container, Borrowed item) {
    int r = PySequence_Contains(container.get(), item.get());
    if (r < 0) py::raise_current();
    return r != 0;
}

void append(Borrowed list, Borrowed item) {
    if (PyList_Append(list.get(), item.get()) < 0) py::raise_current();
}

Owned item(Borrowed sequence, Py_ssize_t index) {
    return Owned::checked(PySequence_GetItem(sequence.get(), index));
}

// Runs `cleanup` while an error is on its way out; the error it was
// called for is the one that is reported, whatever the clean-up meets.
template <class Cleanup>
[[noreturn]] void unwind(Cleanup&& cleanup) {
    {
        py::PendingError pending;
        try {
            cleanup();
        } catch (const py::Error&) {}
    }
    throw py::Error{};
}

// `with file: return use(file)`
template <class Use>
Owned with_file(const Owned& file, Use&& use) {
    Owned result;
    try {
        result = use(file.borrow());
    } catch (const py::Error&) {
        unwind([&] { method(file.borrow(), "close"); });
    }
    method(file.borrow(), "close");
    return result;
}

// open(path, mode, errors="surrogateescape"): text mode, the platform's
// default encoding, universal newlines. A byte that encoding can't decode
// comes back as it was when the page is written again.
Owned open_text(Borrowed path, const char* mode) {
    return py::call_with_keyword(global("open").borrow(), "errors", text("surrogateescape"), path,
                                 text(mode));
}

// --------------------------------------------------------------------------
// add_code_after_line

Owned read_lines(Borrowed path) {
    return with_file(open_text(path, "r"), [](Borrowed f) { return method(f, "readlines"); });
}

// The lines with `code` after the first one holding `target`; an empty
// reference when none holds it.
Owned insert_after_anchor(Borrowed lines, Borrowed code, Borrowed target) {
    Owned newline = text("\n");
    Owned out = Owned::checked(PyList_New(0));
    bool found = false;
    Owned iterator = Owned::checked(PyObject_GetIter(lines.get()));
    while (Owned line = Owned::steal(PyIter_Next(iterator.get()))) {
        append(out.borrow(), line.borrow());
        if (contains(line.borrow(), target) && !found) {
            if (py::truth(method(line.borrow(), "endswith", newline).borrow())) {
                Owned stripped = method(line.borrow(), "rstrip", newline);
                if (PyList_SetItem(out.get(), PyList_GET_SIZE(out.get()) - 1, stripped.release()) <
                    0)
                    py::raise_current();
            }
            append(out.borrow(), code);
            found = true;
        }
    }
    if (PyErr_Occurred()) py::raise_current();
    return found ? out : Owned();
}

void report_not_found(Borrowed target) {
    Owned head = concat(text("Target line '").borrow(), target);
    print(concat(head.borrow(), text("' not found in file. Code not added.").borrow()).borrow());
}

// A pending OSError about the temporary file is told about the page
// instead: the user knows the page, not a name made up beside it.
void name_the_page(Borrowed temporary, Borrowed page) noexcept {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) return;
    py::PendingError pending;
    Owned exception = pending.take();
    try {
        Owned filename = attr(exception.borrow(), "filename");
        if (filename.get() != Py_None && py::compare(filename.borrow(), temporary, Py_EQ)) {
            Owned type = Owned::new_ref(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())));
            Owned renamed = py::call(type.borrow(), attr(exception.borrow(), "errno"),
                                     attr(exception.borrow(), "strerror"), Owned::new_ref(page));
            Owned traceback = Owned::steal(PyException_GetTraceback(exception.get()));
            if (traceback && PyException_SetTraceback(renamed.get(), traceback.get()) < 0)
                PyErr_Clear();
            exception = renamed;
        }
    } catch (const py::Error&) {
        PyErr_Clear();
    }
    py::restore_object(std::move(exception));
}

void write_lines(Borrowed file, Borrowed lines) {
    with_file(Owned::new_ref(file), [&](Borrowed f) { return method(f, "writelines", lines); });
}

// open(path, "w").writelines(lines): for a page whose owner only an
// in-place write keeps.
void write_in_place(Borrowed path, Borrowed lines) {
    with_file(open_text(path, "w"), [&](Borrowed f) { return method(f, "writelines", lines); });
}

// os.remove(temporary) for an atexit registration, whose file may be gone
// by then: a failure is nobody's to report.
PyObject* remove_temporary(PyObject* temporary, PyObject*) {
    return py::boundary([&] {
        try {
            method(module("os").borrow(), "remove", Borrowed(temporary));
        } catch (const py::Error&) {
            if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
            PyErr_Clear();
        }
        return Owned::new_ref(Py_None);
    });
}

PyMethodDef remove_temporary_def = {"remove_temporary", remove_temporary, METH_NOARGS, nullptr};

// atexit.unregister(remover); a failure leaves a remover that finds nothing.
void forget_at_exit(Borrowed atexit, Borrowed remover) noexcept {
    try {
        method(atexit, "unregister", remover);
    } catch (const py::Error&) {
        PyErr_Clear();
    }
}

// Writes `lines` over the page at `path`. A page open(path, "w") would refuse
// is refused the same way, with the same error. Otherwise the lines go to a
// new file in the page's folder that then replaces the page, so a failed
// write leaves the old page whole; the new file takes the page's mode and
// owner. Where the owner can't be kept, where the page has other hard links
// (a replace would split them), or where no file can be made beside the
// page, the page is written in place. The page's real path is used so a
// symlinked page stays a link. Should the interpreter exit during the write
// (a daemon thread installing as the host closes), atexit removes the new
// file.
void replace_page(Borrowed path, Borrowed lines) {
    Owned os = module("os");
    Owned os_path = attr(os.borrow(), "path");
    // Opening for appending asks for the very permission writing needs,
    // and changes nothing.
    with_file(open_text(path, "a"), [](Borrowed) { return Owned::new_ref(Py_None); });
    Owned page = method(os.borrow(), "fsdecode", method(os_path.borrow(), "realpath", path));
    Owned page_stat = method(os.borrow(), "stat", page);
    if (py::compare(attr(page_stat.borrow(), "st_nlink").borrow(), py::long_from(1).borrow(),
                    Py_GT))
        return write_in_place(path, lines);
    Owned parts = method(os_path.borrow(), "split", page);
    Owned prefix = concat(concat(text(".").borrow(), item(parts.borrow(), 1).borrow()).borrow(),
                          text(".").borrow());
    // mkstemp(suffix, prefix, dir): created exclusively, readable by the owner only.
    Owned made = Owned::steal(PyObject_CallMethod(module("tempfile").get(), "mkstemp", "OOO",
                                                  text(".tmp").get(), prefix.get(),
                                                  item(parts.borrow(), 0).get()));
    if (!made) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) py::raise_current();
        PyErr_Clear();  // a folder we may not add to: the page itself is writable
        return write_in_place(path, lines);
    }
    Owned fd = item(made.borrow(), 0);
    Owned temporary = item(made.borrow(), 1);
    Owned atexit;
    Owned remover;
    try {
        atexit = module("atexit");
        remover =
            Owned::checked(PyCFunction_NewEx(&remove_temporary_def, temporary.get(), nullptr));
        method(atexit.borrow(), "register", remover);
    } catch (const py::Error&) {
        unwind([&] {
            method(os.borrow(), "close", fd);
            method(os.borrow(), "remove", temporary);
        });
    }
    bool in_place = false;
    try {
        Owned file;
        try {
            file = open_text(fd.borrow(), "w");
        } catch (const py::Error&) {
            unwind([&] { method(os.borrow(), "close", fd); });
        }
        write_lines(file.borrow(), lines);
        Owned uid = attr(page_stat.borrow(), "st_uid");
        Owned gid = attr(page_stat.borrow(), "st_gid");
        Owned made_stat = method(os.borrow(), "stat", temporary);
        bool same_owner =
            py::compare(uid.borrow(), attr(made_stat.borrow(), "st_uid").borrow(), Py_EQ) &&
            py::compare(gid.borrow(), attr(made_stat.borrow(), "st_gid").borrow(), Py_EQ);
        Owned chown = same_owner ? Owned() : optional_attr(os.borrow(), "chown");
        if (chown) {  // none on Windows, where a new file has no other owner to take
            Owned changed = Owned::steal(PyObject_CallFunctionObjArgs(
                chown.get(), temporary.get(), uid.get(), gid.get(), nullptr));
            if (!changed) {
                if (!PyErr_ExceptionMatches(PyExc_OSError)) py::raise_current();
                PyErr_Clear();
                in_place = true;
            }
        }
        if (!in_place) {
            Owned mode = attr(page_stat.borrow(), "st_mode");
            Owned bits = Owned::checked(PyNumber_And(mode.get(), py::long_from(07777).get()));
            method(os.borrow(), "chmod", temporary, bits);
            method(os.borrow(), "replace", temporary, page);
        }
    } catch (const py::Error&) {
        name_the_page(temporary.borrow(), path);
        unwind([&] {
            forget_at_exit(atexit.borrow(), remover.borrow());
            method(os.borrow(), "remove", temporary);
        });
    }
    forget_at_exit(atexit.borrow(), remover.borrow());
    if (in_place) {
        method(os.borrow(), "remove", temporary);
        write_in_place(path, lines);
    }
}

// The option is looked for in the very lines that are rewritten, so two
// installations that overlap can't both add it.
void install(Borrowed file_path, Borrowed code, Borrowed target, Borrowed present_marker) {
    Owned read = read_lines(file_path);
    if (present_marker) {
        Owned iterator = Owned::checked(PyObject_GetIter(read.get()));
        while (Owned line = Owned::steal(PyIter_Next(iterator.get())))
            if (contains(line.borrow(), present_marker)) return;
        if (PyErr_Occurred()) py::raise_current();
    }
    Owned lines = insert_after_anchor(read.borrow(), code, target);
    if (!lines) return report_not_found(target);
    replace_page(file_path, lines.borrow());
}

// `except Exception as e: print("An error occurred: " + str(e))`; anything
// else (KeyboardInterrupt, SystemExit) goes on to the caller.
void report_error() {
    if (!py::ordinary_error_pending()) throw py::Error{};
    Owned exception = py::PendingError().take();
    Owned message = Owned::checked(PyObject_Str(exception.get()));
    print(concat(text("An error occurred: ").borrow(), message.borrow()).borrow());
}

// add_code_after_line, and the start-up's own installation, which leaves a
// page that already offers Quorvex alone.
void guarded_install(Borrowed file_path, Borrowed code, Borrowed target, Borrowed present_marker) {
    try {
        install(file_path, code, target, present_marker);
    } catch (const py::Error&) {
        report_error();
    }
}

PyObject* add_code_after_line(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"file_path", "code_to_add", "target_line", nullptr};
    PyObject *file_path, *code_to_add, *target_line;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:add_code_after_line",
                                     const_cast<char**>(keywords), &file_path, &code_to_add,
                                     &target_line))
        return nullptr;
    return py::boundary([&] {
        guarded_install(Borrowed(file_path), Borrowed(code_to_add), Borrowed(target_line),
                        Borrowed());
        return Owned::new_ref(Py_None);
    });
}

PyMethodDef add_code_after_line_def = {
    "add_code_after_line",
    py::keywords_function(add_code_after_line),
    METH_VARARGS | METH_KEYWORDS,
    "add_code_after_line($module, /, file_path, code_to_add, target_line)\n--\n\n",
};

// --------------------------------------------------------------------------
// Start-up

Owned option_text() {
    std::string s = "\n" + std::string(kIndent, ' ') + kOption + "\n";
    return Owned::checked(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// sys._MEIPASS when the host runs packaged, else the installer's own folder.
Owned base_path() {
    Owned os_path = attr(global("os").borrow(), "path");
    Owned here = method(os_path.borrow(), "dirname",
                        method(os_path.borrow(), "abspath", global("__file__")));
    Owned unpacked = Owned::steal(PyObject_GetAttrString(global("sys").get(), "_MEIPASS"));
    if (unpacked) return unpacked;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::raise_current();
    PyErr_Clear();
    return here;
}

// A page that already offers Quorvex is left alone, so importing in every
// host start does not stack up copies. An unreadable page is reported by
// the installation call itself.
bool already_installed(Borrowed page) {
    try {
        Owned content =
            with_file(open_text(page, "r"), [](Borrowed f) { return method(f, "read"); });
        return contains(content.borrow(), text(kOption).borrow());
    } catch (const py::Error&) {
        if (!py::ordinary_error_pending()) throw;
        PyErr_Clear();
        return false;
    }
}

void bind(PyObject* self, const char* name, Owned value) {
    if (startup::bind(self, name, value.release()) < 0) py::raise_current();
}

void start_up(PyObject* self) {
    module_globals.reset(Owned::new_ref(PyModule_GetDict(self)));
    module_builtins.reset(startup::builtins_of(Borrowed(self)));
    bind(self, "os", Owned::checked(startup::import(self, "os")));
    bind(self, "sys", Owned::checked(startup::import(self, "sys")));
    // Under whatever name it was imported, the function belongs to the installer.
    Owned module_name = text("Add_strategy_Quorvex");
    Owned function =
        Owned::checked(PyCFunction_NewEx(&add_code_after_line_def, self, module_name.get()));
    bind(self, "add_code_after_line", function);
    bind(self, "code1", option_text());
    bind(self, "base_path", base_path());
    bind(self, "file_path_html",
         method(attr(global("os").borrow(), "path").borrow(), "join", global("base_path"),
                text("index.html")));
    Owned page = global("file_path_html");
    Owned install_function = global("add_code_after_line");
    if (install_function.get() == function.get()) {
        guarded_install(page.borrow(), global("code1").borrow(), text(kAnchor).borrow(),
                        text(kOption).borrow());
        return;
    }
    // Rebound: the call is made as written, after the same check.
    if (already_installed(page.borrow())) return;
    py::call(install_function.borrow(), page, global("code1"), text(kAnchor));
}

int populate(PyObject* self) {
    int status = py::boundary_status([&] { start_up(self); });
    if (status < 0) {
        module_globals.reset();
        module_builtins.reset();
    }
    return status;
}

startup::ModuleStartup installer_startup{
    "Add_strategy_Quorvex", "installer/add_strategy_module.cpp", populate, {}, -1};

}  // namespace
}  // namespace qx::installer

PyMODINIT_FUNC PyInit_Add_strategy_Quorvex() {
    return qx::startup::Definition<qx::installer::installer_startup>::init();
}
