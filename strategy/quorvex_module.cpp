// The Quorvex strategy module: start-up and public surface.
//
// In Python terms the module amounts to:
//
//     import Spinwright
//     import numpy as np
//     import time
//     import random
//     import Trendpane
//     import os
//     import tkinter as tk
//     import json
//     from tkinter import messagebox
//     from datetime import datetime
//     from tkinter import simpledialog
//     test = 0
//     def get_corners_bet(result, /): ...             # table geometry
//     def get_winning_corners(result, /): ...
//     def get_winning_corners_from_list(corner_ids, /): ...
//     def get_splits_bet(result, /): ...
//     def get_winning_streets(result, /): ...
//     def get_winning_numbers(result, /): ...
//     def Quorvex_Strategy(casino, table, currency, base_unit, initial_balance,
//                          goal, max_loss, number, to_addr, version, liveStats): ...
//     def Quorvex_Simulator(base_unit, initial_balance, goal, max_loss): ...
//     def Quorvex_Percentage(base_unit, initial_balance, goal, max_loss,
//                            username, already_checked): ...
//     def Quorvex_Optimal_Base_Unit(casino, table, currency, initial_balance,
//                                   goal, max_loss, username): ...
#include "quorvex/module_frame.hpp"
#include "strategy/geometry_functions.hpp"
#include "strategy/live_run.hpp"
#include "strategy/module_state.hpp"
#include "strategy/native_path.hpp"
#include "strategy/simulator_functions.hpp"

namespace qx::strategy {

ModuleState state;

Owned global(PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(state.dict, name);
    if (value == nullptr && !PyErr_Occurred())
        value = PyDict_GetItemWithError(PyEval_GetBuiltins(), name);
    if (value != nullptr) return Owned::new_ref(value);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    py::raise_current();
}

bool bound_to_own(PyObject* name, Function f) {
    PyObject* value = PyDict_GetItemWithError(state.dict, name);
    if (value == nullptr && PyErr_Occurred()) py::raise_current();
    return value != nullptr && value == state.functions[f];
}

void print(Borrowed text) { py::call(global(state.names.print).borrow(), text); }

Owned round2(Borrowed x) {
    if (PyLong_CheckExact(x.get())) return Owned::new_ref(x);
    return py::call(Borrowed(state.builtin_round), x, Owned::new_ref(state.two_digits));
}

namespace {

constexpr const char* quorvex_frame_name = "Quorvex";

// The names of the module, in the order they are bound.
constexpr const char* kFunctionNames[kFunctionCount] = {
    "get_corners_bet",
    "get_winning_corners",
    "get_winning_corners_from_list",
    "get_splits_bet",
    "get_winning_streets",
    "get_winning_numbers",
    "Quorvex_Strategy",
    "Quorvex_Simulator",
    "Quorvex_Percentage",
    "Quorvex_Optimal_Base_Unit",
};

#define QX_KEYWORDS(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

PyMethodDef function_defs[kFunctionCount] = {
    {"get_corners_bet", get_corners_bet, METH_O, "get_corners_bet($module, result, /)\n--\n\n"},
    {"get_winning_corners", get_winning_corners, METH_O,
     "get_winning_corners($module, result, /)\n--\n\n"},
    {"get_winning_corners_from_list", get_winning_corners_from_list, METH_O,
     "get_winning_corners_from_list($module, corner_ids, /)\n--\n\n"},
    {"get_splits_bet", get_splits_bet, METH_O, "get_splits_bet($module, result, /)\n--\n\n"},
    {"get_winning_streets", get_winning_streets, METH_O,
     "get_winning_streets($module, result, /)\n--\n\n"
     "\n    Given a result (1\xe2\x80\x93"
     "36), returns the full street (horizontal row of 3 numbers)\n"
     "    that the number belongs to, e.g., 10 \xe2\x86\x92 [10, 11, 12].\n    "},
    {"get_winning_numbers", get_winning_numbers, METH_O,
     "get_winning_numbers($module, result, /)\n--\n\n"},
    {"Quorvex_Strategy", QX_KEYWORDS(quorvex_strategy), METH_VARARGS | METH_KEYWORDS,
     "Quorvex_Strategy($module, /, casino, table, currency, base_unit, initial_balance, goal, "
     "max_loss, number, to_addr, version, liveStats)\n--\n\n"},
    {"Quorvex_Simulator", QX_KEYWORDS(quorvex_simulator), METH_VARARGS | METH_KEYWORDS,
     "Quorvex_Simulator($module, /, base_unit, initial_balance, goal, max_loss)\n--\n\n"},
    {"Quorvex_Percentage", QX_KEYWORDS(quorvex_percentage), METH_VARARGS | METH_KEYWORDS,
     "Quorvex_Percentage($module, /, base_unit, initial_balance, goal, max_loss, username, "
     "already_checked)\n--\n\n"},
    {"Quorvex_Optimal_Base_Unit", QX_KEYWORDS(quorvex_optimal_base_unit),
     METH_VARARGS | METH_KEYWORDS,
     "Quorvex_Optimal_Base_Unit($module, /, casino, table, currency, initial_balance, goal, "
     "max_loss, username)\n--\n\n"},
};

PyObject* intern(const char* text) { return PyUnicode_InternFromString(text); }

int intern_names() {
    Names& n = state.names;
    struct Entry {
        PyObject** slot;
        const char* text;
    };
    const Entry entries[] = {
        {&n.get_corners_bet, "get_corners_bet"},
        {&n.get_winning_corners, "get_winning_corners"},
        {&n.get_winning_corners_from_list, "get_winning_corners_from_list"},
        {&n.get_splits_bet, "get_splits_bet"},
        {&n.get_winning_streets, "get_winning_streets"},
        {&n.get_winning_numbers, "get_winning_numbers"},
        {&n.Quorvex_Simulator, "Quorvex_Simulator"},
        {&n.Quorvex_Percentage, "Quorvex_Percentage"},
        {&n.Spinwright, "Spinwright"},
        {&n.Trendpane, "Trendpane"},
        {&n.random, "random"},
        {&n.randint, "randint"},
        {&n.time, "time"},
        {&n.tk, "tk"},
        {&n.simpledialog, "simpledialog"},
        {&n.datetime, "datetime"},
        {&n.test, "test"},
        {&n.count, "count"},
        {&n.remove, "remove"},
        {&n.dunder_dict, "__dict__"},
        {&n.randrange, "randrange"},
        {&n.randbelow, "_randbelow"},
        {&n.getrandbits, "getrandbits"},
        {&n.print, "print"},
    };
    for (const Entry& e : entries)
        if (*e.slot == nullptr && (*e.slot = intern(e.text)) == nullptr) return -1;
    return 0;
}

int make_constants() {
    if (state.zero != nullptr) return 0;
    state.zero = PyLong_FromLong(0);
    state.zero_text = intern("0");
    state.thirty_six = PyLong_FromLong(36);
    state.two_digits = PyLong_FromLong(2);
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    state.builtin_round = Py_XNewRef(PyDict_GetItemString(builtins, "round"));
    bool ok = state.zero && state.zero_text && state.thirty_six && state.two_digits &&
              state.builtin_round;
    if (!ok && !PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "builtins incomplete");
    return ok ? 0 : -1;
}

int populate(PyObject* module) {
    using frame::bind;
    using frame::import;
    Py_XSETREF(state.dict, Py_NewRef(PyModule_GetDict(module)));
    if (intern_names() < 0 || make_constants() < 0 || read_from_addr() < 0) return -1;
    if (bind(module, "Spinwright", import(module, "Spinwright")) < 0 ||
        bind(module, "np", import(module, "numpy")) < 0 ||
        bind(module, "time", import(module, "time")) < 0 ||
        bind(module, "random", import(module, "random")) < 0 ||
        bind(module, "Trendpane", import(module, "Trendpane")) < 0 ||
        bind(module, "os", import(module, "os")) < 0 ||
        bind(module, "tk", import(module, "tkinter")) < 0 ||
        bind(module, "json", import(module, "json")) < 0 ||
        bind(module, "messagebox", import(module, "tkinter", "messagebox")) < 0 ||
        bind(module, "datetime", import(module, "datetime", "datetime")) < 0 ||
        bind(module, "simpledialog", import(module, "tkinter", "simpledialog")) < 0 ||
        bind(module, "test", PyLong_FromLong(0)) < 0)
        return -1;
    remember_stock_random();
    // Under whatever name it was imported, the functions belong to "Quorvex".
    PyObject* module_name = PyUnicode_FromString(quorvex_frame_name);
    if (module_name == nullptr) return -1;
    for (int k = 0; k < kFunctionCount; ++k) {
        PyObject* f = PyCFunction_NewEx(&function_defs[k], module, module_name);
        Py_XSETREF(state.functions[k], Py_XNewRef(f));
        if (bind(module, kFunctionNames[k], f) < 0) {
            Py_DECREF(module_name);
            return -1;
        }
    }
    Py_DECREF(module_name);
    return 0;
}

frame::ModuleFrame quorvex_frame{quorvex_frame_name, "strategy/quorvex_module.cpp", populate};

}  // namespace
}  // namespace qx::strategy

PyMODINIT_FUNC PyInit_Quorvex() {
    return qx::frame::Definition<qx::strategy::quorvex_frame>::init();
}
