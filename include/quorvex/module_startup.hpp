// Start-up scaffolding shared by both extension modules.
//
// Loading rules, in Python terms:
//
//     create(spec):  one interpreter per process; once the module exists,
//                    every import gets that same object back
//     exec(module):  a no-op on that object, RuntimeError on any other;
//                    warn when the headers' X.Y differs from the runtime's;
//                    __builtins__, sys.modules[name], then the module's own
//                    names; a failure adds an "init <name>" traceback entry
//                    and forgets the instance so a later import starts afresh
#pragma once

#include "quorvex/pyref.hpp"

#include <frameobject.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace qx::startup {

using py::Borrowed;
using py::Owned;

struct ModuleStartup {
    const char* name;                   // the import name
    const char* source_file;            // shown in the start-up traceback entry
    int (*populate)(PyObject* module);  // binds the module's names; -1 on error
    py::Kept instance;                  // the one module object, once exec ran
    int64_t interpreter_id = -1;
};

// The text of the RuntimeWarning when the headers' "X.Y" (at most four
// characters) is not the leading part of the runtime version string, or an
// empty string when they match.
inline std::string version_mismatch(const char* compiled, const char* runtime,
                                    const char* module_name) {
    bool same = true;
    for (int i = 0; i < 4; ++i) {
        if (compiled[i] == '\0') {
            same = runtime[i] < '0' || runtime[i] > '9';
            break;
        }
        if (runtime[i] != compiled[i]) {
            same = false;
            break;
        }
    }
    if (same) return {};
    char runtime_xy[5] = {};
    bool found_dot = false;
    for (int i = 0; i < 4; ++i) {
        if (runtime[i] == '.') {
            if (found_dot) break;
            found_dot = true;
        } else if (runtime[i] < '0' || runtime[i] > '9') {
            break;
        }
        runtime_xy[i] = runtime[i];
    }
    char message[200];
    std::snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match runtime version %s",
                  compiled, module_name, runtime_xy);
    return message;
}

inline const char* compiled_version() {
    static char text[8];
    std::snprintf(text, sizeof text, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    return text;
}

namespace detail {

inline int check_single_interpreter(ModuleStartup& f) {
    int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return -1;
    if (f.interpreter_id == -1) {
        f.interpreter_id = current;
    } else if (f.interpreter_id != current) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded "
                        "into one interpreter per process.");
        return -1;
    }
    return 0;
}

// A spec attribute that does not exist is skipped; None is skipped only
// where `allow_none` is false.
inline void copy_spec_attr(PyObject* spec, PyObject* dict, const char* from, const char* to,
                           bool allow_none) {
    Owned value = Owned::steal(PyObject_GetAttrString(spec, from));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::raise_current();
        PyErr_Clear();
        return;
    }
    if ((allow_none || value.get() != Py_None) && PyDict_SetItemString(dict, to, value.get()) < 0)
        py::raise_current();
}

// Adds a traceback entry named `function` to the pending exception.
inline void add_traceback_entry(const char* function, const char* file, PyObject* globals) {
    Owned frame;
    {
        py::PendingError pending;  // making the frame must not replace the error
        Owned code = Owned::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file, function, 1)));
        if (code)
            frame = Owned::steal(reinterpret_cast<PyObject*>(
                PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()),
                            globals, nullptr)));
    }
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

// Removes sys.modules[name] if it is still `module`, keeping a pending error.
inline void forget_entry(const char* name, PyObject* module) {
    py::PendingError pending;
    PyObject* modules = PyImport_GetModuleDict();
    try {
        if (py::dict_item(Borrowed(modules), name).get() == module)
            PyDict_DelItemString(modules, name);
    } catch (const py::Error&) {}
}

}  // namespace detail

inline PyObject* create(ModuleStartup& f, PyObject* spec) {
    if (detail::check_single_interpreter(f) < 0) return nullptr;
    if (f.instance) return Owned::new_ref(f.instance.borrow()).release();
    return py::boundary([&] {
        Owned name = Owned::checked(PyObject_GetAttrString(spec, "name"));
        Owned module = Owned::checked(PyModule_NewObject(name.get()));
        PyObject* dict = PyModule_GetDict(module.get());
        detail::copy_spec_attr(spec, dict, "loader", "__loader__", true);
        detail::copy_spec_attr(spec, dict, "origin", "__file__", true);
        detail::copy_spec_attr(spec, dict, "parent", "__package__", true);
        detail::copy_spec_attr(spec, dict, "submodule_search_locations", "__path__", false);
        return module;
    });
}

inline int exec(ModuleStartup& f, PyObject* module) {
    if (f.instance) {
        if (f.instance.get() == module) return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.",
                     f.name);
        return -1;
    }
    std::string mismatch = version_mismatch(compiled_version(), Py_GetVersion(), f.name);
    if (!mismatch.empty() && PyErr_WarnEx(PyExc_RuntimeWarning, mismatch.c_str(), 1) < 0) return -1;

    f.instance.reset(Owned::new_ref(module));
    PyObject* dict = PyModule_GetDict(module);
    bool entered = false;  // under its own name, by us: undone if start-up fails
    int status = py::boundary_status([&] {
        Owned builtins = Owned::checked(PyImport_ImportModule("builtins"));
        if (PyObject_SetAttrString(module, "__builtins__", builtins.get()) < 0) py::raise_current();
        PyObject* modules = PyImport_GetModuleDict();
        if (!py::dict_item(Borrowed(modules), f.name)) {
            if (PyDict_SetItemString(modules, f.name, module) < 0) py::raise_current();
            entered = true;
        }
        if (f.populate(module) < 0) {
            if (!PyErr_Occurred()) {
                std::string entry = std::string("init ") + f.name;
                PyErr_SetString(PyExc_ImportError, entry.c_str());
            }
            py::raise_current();
        }
    });
    if (status == 0) return 0;

    std::string entry = std::string("init ") + f.name;
    detail::add_traceback_entry(entry.c_str(), f.source_file, dict);
    // The import system forgets the name it imported under; when that was a
    // dotted one, the entry made here must go too, or a later plain import
    // would find the half-initialised module.
    if (entered) detail::forget_entry(f.name, module);
    f.instance.reset();
    return -1;
}

// The module definition of a start-up: multi-phase initialisation whose create
// and exec slots apply the loading rules above. The functions are bound by
// exec, in order, so the definition lists none.
template <ModuleStartup& F>
struct Definition {
    static PyObject* create_slot(PyObject* spec, PyModuleDef*) { return create(F, spec); }
    static int exec_slot(PyObject* module) { return exec(F, module); }

    static inline PyModuleDef_Slot slots[] = {
        {Py_mod_create, reinterpret_cast<void*>(create_slot)},
        {Py_mod_exec, reinterpret_cast<void*>(exec_slot)},
        {0, nullptr},
    };
    static inline PyModuleDef def = {
        PyModuleDef_HEAD_INIT,
        F.name,   // m_name
        nullptr,  // m_doc: none
        0,        // m_size: no per-module state
        nullptr,  // m_methods
        slots,
        nullptr,
        nullptr,
        nullptr,
    };

    static PyObject* init() { return PyModuleDef_Init(&def); }
};

// The namespace a function of `module` takes its built-ins from, as Python
// makes it when it creates a function: the module's __builtins__, or that
// module's namespace when it is a module.
inline Owned builtins_of(Borrowed module) {
    Owned builtins = py::dict_item(Borrowed(PyModule_GetDict(module.get())), "__builtins__");
    if (builtins && PyModule_Check(builtins.get()))
        return Owned::new_ref(PyModule_GetDict(builtins.get()));
    if (builtins && PyDict_Check(builtins.get())) return builtins;
    py::raise(PyExc_ImportError, "the module's __builtins__ is not a namespace");
}

// A module-level name as a function of the module sees it: its namespace,
// then its built-ins; NameError when neither has it. The caller's own
// built-ins play no part.
inline Owned global(Borrowed globals, Borrowed builtins, PyObject* name) {
    if (Owned value = py::dict_item(globals, name)) return value;
    if (builtins)
        if (Owned value = py::dict_item(builtins, name)) return value;
    py::raise_format(PyExc_NameError, "name '%U' is not defined", name);
}

// Binds `value` (a new reference, may be NULL after a failed call) under
// `name`; the dictionary keeps the order of binding.
inline int bind(PyObject* module, const char* name, PyObject* value) {
    Owned held = Owned::steal(value);
    if (!held) return -1;
    return PyDict_SetItemString(PyModule_GetDict(module), name, held.get());
}

// `import name` (absolute), or `from name import attribute` when given.
inline PyObject* import(PyObject* module, const char* name, const char* attribute = nullptr) {
    PyObject* globals = PyModule_GetDict(module);
    if (attribute == nullptr) return PyImport_ImportModuleLevel(name, globals, nullptr, nullptr, 0);
    return py::boundary([&] {
        Owned fromlist = Owned::checked(Py_BuildValue("[s]", attribute));
        Owned package =
            Owned::checked(PyImport_ImportModuleLevel(name, globals, nullptr, fromlist.get(), 0));
        Owned value = Owned::steal(PyObject_GetAttrString(package.get(), attribute));
        if (value || !PyErr_ExceptionMatches(PyExc_AttributeError))
            return Owned::checked(value.release());
        // As `from package import attribute` does: a submodule that was
        // imported but not bound still counts; otherwise ImportError.
        PyErr_Clear();
        Owned package_name =
            Owned::checked(PyModule_Check(package.get()) ? PyModule_GetNameObject(package.get())
                                                         : PyUnicode_FromString(name));
        Owned full = Owned::checked(PyUnicode_FromFormat("%U.%s", package_name.get(), attribute));
        value = Owned::steal(PyImport_GetModule(full.get()));
        if (value || PyErr_Occurred()) return Owned::checked(value.release());
        Owned file = Owned::steal(
            PyModule_Check(package.get()) ? PyModule_GetFilenameObject(package.get()) : nullptr);
        if (!file) PyErr_Clear();
        Owned message = Owned::checked(
            file ? PyUnicode_FromFormat("cannot import name '%s' from '%U' (%U)", attribute,
                                        package_name.get(), file.get())
                 : PyUnicode_FromFormat("cannot import name '%s' from '%U' (unknown location)",
                                        attribute, package_name.get()));
        PyErr_SetImportError(message.get(), package_name.get(), file ? file.get() : Py_None);
        py::raise_current();
    });
}

}  // namespace qx::startup
