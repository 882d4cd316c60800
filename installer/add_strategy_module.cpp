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
//     if not already_installed(file_path_html):
//         add_code_after_line(file_path_html, code1,
//                             '<option value="Glimmerfast">Glimmerfast</option> ')
//
// The page is rewritten through a temporary file beside it, so a failed
// write leaves the old page whole.
#include "quorvex/module_frame.hpp"

namespace qx::installer {
namespace {

using py::Borrowed;
using py::Owned;

constexpr const char* kOption = "<option value=\"Quorvex\">Quorvex</option>";
constexpr const char* kAnchor = "<option value=\"Glimmerfast\">Glimmerfast</option> ";
constexpr int kIndent = 48;

// --------------------------------------------------------------------------
// Python operations, each throwing py::Error when it fails.

Owned text(const char* s) { return Owned::checked(PyUnicode_FromString(s)); }

Owned attr(Borrowed o, const char* name) {
    return Owned::checked(PyObject_GetAttrString(o.get(), name));
}

template <class... Args>
Owned method(Borrowed o, const char* name, const Args&... args) {
    return py::call(attr(o, name).borrow(), args...);
}

Owned module(const char* name) { return Owned::checked(PyImport_ImportModule(name)); }

// Looked up when used, so a patched builtins.open or builtins.print is honoured.
Owned builtin(const char* name) { return attr(module("builtins").borrow(), name); }

void print(Borrowed line) { py::call(builtin("print").borrow(), line); }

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

// A module-level name as a function body sees it: the namespace, then builtins.
Owned global(PyObject* module_object, const char* name) {
    PyObject* value = PyDict_GetItemString(PyModule_GetDict(module_object), name);
    if (value == nullptr) value = PyDict_GetItemString(PyEval_GetBuiltins(), name);
    if (value == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        py::raise_current();
    }
    return Owned::new_ref(value);
}

// The pending exception, taken out of the error indicator.
Owned take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return Owned::steal(PyErr_GetRaisedException());
#else
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return Owned::steal(value);
#endif
}

void restore_exception(Owned exception) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception.release());
#else
    PyObject* value = exception.release();
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value,
                  PyException_GetTraceback(value));
#endif
}

// Runs `cleanup` while an error is on its way out; the error it was
// called for is the one that is reported, whatever the clean-up meets.
template <class Cleanup>
[[noreturn]] void unwind(Cleanup&& cleanup) {
    Owned pending = take_exception();
    try {
        cleanup();
    } catch (const py::Error&) {}
    PyErr_Clear();
    restore_exception(std::move(pending));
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

// open(path, mode): text mode, default encoding, universal newlines.
Owned open_text(Borrowed path, const char* mode) {
    return py::call(builtin("open").borrow(), path, text(mode));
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

// Writes `lines` to a new file in the page's folder and moves it over the
// page. The page's real path is used so a symlinked page stays a link.
void replace_page(Borrowed path, Borrowed lines) {
    Owned os = module("os");
    Owned os_path = attr(os.borrow(), "path");
    Owned page = method(os.borrow(), "fsdecode", method(os_path.borrow(), "realpath", path));
    Owned parts = method(os_path.borrow(), "split", page);
    Owned prefix = concat(concat(text(".").borrow(), item(parts.borrow(), 1).borrow()).borrow(),
                          text(".").borrow());
    // mkstemp(suffix, prefix, dir): created exclusively, readable by the owner only.
    Owned made = method(module("tempfile").borrow(), "mkstemp", text(".tmp"), prefix,
                        item(parts.borrow(), 0));
    Owned fd = item(made.borrow(), 0);
    Owned temporary = item(made.borrow(), 1);
    try {
        Owned file;
        try {
            file = open_text(fd.borrow(), "w");
        } catch (const py::Error&) {
            unwind([&] { method(os.borrow(), "close", fd); });
        }
        with_file(file, [&](Borrowed f) { return method(f, "writelines", lines); });
        Owned mode = attr(method(os.borrow(), "stat", page).borrow(), "st_mode");
        Owned bits = Owned::checked(PyNumber_And(mode.get(), py::long_from(07777).get()));
        method(os.borrow(), "chmod", temporary, bits);
        method(os.borrow(), "replace", temporary, page);
    } catch (const py::Error&) {
        unwind([&] { method(os.borrow(), "remove", temporary); });
    }
}

void insert_code(Borrowed file_path, Borrowed code, Borrowed target) {
    Owned lines = insert_after_anchor(read_lines(file_path).borrow(), code, target);
    if (!lines) return report_not_found(target);
    replace_page(file_path, lines.borrow());
}

// `except Exception as e: print("An error occurred: " + str(e))`; anything
// else (KeyboardInterrupt, SystemExit) goes on to the caller.
void report_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::Error{};
    Owned exception = take_exception();
    Owned message = Owned::checked(PyObject_Str(exception.get()));
    print(concat(text("An error occurred: ").borrow(), message.borrow()).borrow());
}

PyObject* add_code_after_line(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"file_path", "code_to_add", "target_line", nullptr};
    PyObject *file_path, *code_to_add, *target_line;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:add_code_after_line",
                                     const_cast<char**>(keywords), &file_path, &code_to_add,
                                     &target_line))
        return nullptr;
    return py::boundary([&] {
        try {
            insert_code(Borrowed(file_path), Borrowed(code_to_add), Borrowed(target_line));
        } catch (const py::Error&) {
            report_error();
        }
        return Owned::new_ref(Py_None);
    });
}

PyMethodDef add_code_after_line_def = {
    "add_code_after_line",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(add_code_after_line)),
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
Owned base_path(PyObject* self) {
    Owned os_path = attr(global(self, "os").borrow(), "path");
    Owned here = method(os_path.borrow(), "dirname",
                        method(os_path.borrow(), "abspath", global(self, "__file__")));
    PyObject* unpacked = PyObject_GetAttrString(global(self, "sys").get(), "_MEIPASS");
    if (unpacked != nullptr) return Owned::steal(unpacked);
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
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
        return false;
    }
}

void bind(PyObject* self, const char* name, Owned value) {
    if (frame::bind(self, name, value.release()) < 0) py::raise_current();
}

void start_up(PyObject* self) {
    bind(self, "os", Owned::checked(frame::import(self, "os")));
    bind(self, "sys", Owned::checked(frame::import(self, "sys")));
    // Under whatever name it was imported, the function belongs to the installer.
    Owned module_name = text("Add_strategy_Quorvex");
    bind(self, "add_code_after_line",
         Owned::checked(PyCFunction_NewEx(&add_code_after_line_def, self, module_name.get())));
    bind(self, "code1", option_text());
    bind(self, "base_path", base_path(self));
    bind(self, "file_path_html",
         method(attr(global(self, "os").borrow(), "path").borrow(), "join",
                global(self, "base_path"), text("index.html")));
    Owned page = global(self, "file_path_html");
    if (already_installed(page.borrow())) return;
    py::call(global(self, "add_code_after_line").borrow(), page, global(self, "code1"),
             text(kAnchor));
}

int populate(PyObject* self) {
    PyObject* done = py::boundary([&] {
        start_up(self);
        return Owned::new_ref(Py_None);
    });
    Py_XDECREF(done);
    return done != nullptr ? 0 : -1;
}

frame::ModuleFrame installer_frame{"Add_strategy_Quorvex", "installer/add_strategy_module.cpp",
                                   populate};

}  // namespace
}  // namespace qx::installer

PyMODINIT_FUNC PyInit_Add_strategy_Quorvex() {
    return qx::frame::Definition<qx::installer::installer_frame>::init();
}
