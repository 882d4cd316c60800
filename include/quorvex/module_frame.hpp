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

namespace qx::frame {

struct ModuleFrame {
    const char* name;                   // the import name
    const char* source_file;            // shown in the start-up traceback entry
    int (*populate)(PyObject* module);  // binds the module's names; -1 on error
    PyObject* instance = nullptr;       // the one module object, once exec ran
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

inline int check_single_interpreter(ModuleFrame& f) {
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
inline int copy_spec_attr(PyObject* spec, PyObject* dict, const char* from, const char* to,
                          bool allow_none) {
    PyObject* value = PyObject_GetAttrString(spec, from);
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    int rc = 0;
    if (allow_none || value != Py_None) rc = PyDict_SetItemString(dict, to, value);
    Py_DECREF(value);
    return rc;
}

// Adds a traceback entry named `function` to the pending exception.
inline void add_traceback_entry(const char* function, const char* file, PyObject* globals) {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exc = PyErr_GetRaisedException();
#else
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
#endif
    PyCodeObject* code = PyCode_NewEmpty(file, function, 1);
    PyFrameObject* frame =
        code ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
#if PY_VERSION_HEX >= 0x030C0000
    if (frame == nullptr) PyErr_Clear();  // keep the original exception
    PyErr_SetRaisedException(exc);
#else
    if (frame == nullptr) PyErr_Clear();
    PyErr_Restore(type, value, tb);
#endif
    if (frame != nullptr) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
    Py_XDECREF(code);
}

// Removes sys.modules[name] if it is still `module`, keeping a pending error.
inline void forget_entry(const char* name, PyObject* module) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* modules = PyImport_GetModuleDict();
    if (PyDict_GetItemString(modules, name) == module && PyDict_DelItemString(modules, name) < 0)
        PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

}  // namespace detail

inline PyObject* create(ModuleFrame& f, PyObject* spec) {
    if (detail::check_single_interpreter(f) < 0) return nullptr;
    if (f.instance != nullptr) return Py_NewRef(f.instance);
    PyObject* name = PyObject_GetAttrString(spec, "name");
    if (name == nullptr) return nullptr;
    PyObject* module = PyModule_NewObject(name);
    Py_DECREF(name);
    if (module == nullptr) return nullptr;
    PyObject* dict = PyModule_GetDict(module);
    if (detail::copy_spec_attr(spec, dict, "loader", "__loader__", true) < 0 ||
        detail::copy_spec_attr(spec, dict, "origin", "__file__", true) < 0 ||
        detail::copy_spec_attr(spec, dict, "parent", "__package__", true) < 0 ||
        detail::copy_spec_attr(spec, dict, "submodule_search_locations", "__path__", false) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

inline int exec(ModuleFrame& f, PyObject* module) {
    if (f.instance != nullptr) {
        if (f.instance == module) return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.",
                     f.name);
        return -1;
    }
    std::string mismatch = version_mismatch(compiled_version(), Py_GetVersion(), f.name);
    if (!mismatch.empty() && PyErr_WarnEx(PyExc_RuntimeWarning, mismatch.c_str(), 1) < 0) return -1;

    f.instance = Py_NewRef(module);
    PyObject* dict = PyModule_GetDict(module);
    bool ok = false;
    bool entered = false;  // under its own name, by us: undone if start-up fails
    if (PyObject* builtins = PyImport_ImportModule("builtins")) {
        ok = PyObject_SetAttrString(module, "__builtins__", builtins) == 0;
        Py_DECREF(builtins);
    }
    if (ok) {
        PyObject* modules = PyImport_GetModuleDict();
        PyObject* entry = PyDict_GetItemString(modules, f.name);  // borrowed
        if (entry == nullptr) {
            ok = PyDict_SetItemString(modules, f.name, module) == 0;
            entered = ok;
        }
    }
    if (ok) ok = f.populate(module) == 0;
    if (ok) return 0;

    std::string entry = std::string("init ") + f.name;
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, entry.c_str());
    detail::add_traceback_entry(entry.c_str(), f.source_file, dict);
    // The import system forgets the name it imported under; when that was a
    // dotted one, the entry made here must go too, or a later plain import
    // would find the half-initialised module.
    if (entered) detail::forget_entry(f.name, module);
    Py_CLEAR(f.instance);
    return -1;
}

// The module definition of a frame: multi-phase initialisation whose create
// and exec slots apply the loading rules above. The functions are bound by
// exec, in order, so the definition lists none.
template <ModuleFrame& F>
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

// Binds `value` (a new reference, may be NULL after a failed call) under
// `name`; the dictionary keeps the order of binding.
inline int bind(PyObject* module, const char* name, PyObject* value) {
    if (value == nullptr) return -1;
    int rc = PyDict_SetItemString(PyModule_GetDict(module), name, value);
    Py_DECREF(value);
    return rc;
}

// `import name` (absolute), or `from name import attribute` when given.
inline PyObject* import(PyObject* module, const char* name, const char* attribute = nullptr) {
    PyObject* globals = PyModule_GetDict(module);
    if (attribute == nullptr) return PyImport_ImportModuleLevel(name, globals, nullptr, nullptr, 0);
    PyObject* fromlist = Py_BuildValue("[s]", attribute);
    if (fromlist == nullptr) return nullptr;
    PyObject* package = PyImport_ImportModuleLevel(name, globals, nullptr, fromlist, 0);
    Py_DECREF(fromlist);
    if (package == nullptr) return nullptr;
    PyObject* value = PyObject_GetAttrString(package, attribute);
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        // As `from package import attribute` does: a submodule that was
        // imported but not bound still counts; otherwise ImportError.
        PyErr_Clear();
        PyObject* package_name =
            PyModule_Check(package) ? PyModule_GetNameObject(package) : PyUnicode_FromString(name);
        if (package_name != nullptr) {
            PyObject* full = PyUnicode_FromFormat("%U.%s", package_name, attribute);
            value = full ? PyImport_GetModule(full) : nullptr;
            Py_XDECREF(full);
            if (value == nullptr && !PyErr_Occurred()) {
                PyObject* file =
                    PyModule_Check(package) ? PyModule_GetFilenameObject(package) : nullptr;
                if (file == nullptr) PyErr_Clear();
                PyObject* message =
                    file ? PyUnicode_FromFormat("cannot import name '%s' from '%U' (%U)", attribute,
                                                package_name, file)
                         : PyUnicode_FromFormat(
                               "cannot import name '%s' from '%U' (unknown location)", attribute,
                               package_name);
                if (message != nullptr) {
                    PyErr_SetImportError(message, package_name, file ? file : Py_None);
                    Py_DECREF(message);
                }
                Py_XDECREF(file);
            }
            Py_DECREF(package_name);
        }
    }
    Py_DECREF(package);
    return value;
}

}  // namespace qx::frame
