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
#include "core/round2.hpp"
#include "quorvex/module_startup.hpp"
#include "strategy/amount_checks.hpp"
#include "strategy/configuration.hpp"
#include "strategy/module_cache.hpp"
#include "strategy/native_path.hpp"
#include "strategy/public_functions.hpp"

namespace qx::strategy {

ModuleCache cache;

Owned global(PyObject* name) {
    return startup::global(cache.dict.borrow(), cache.builtins.borrow(), name);
}

bool bound_to_own(Function f) {
    Owned value = py::dict_item(cache.dict.borrow(), cache.names.functions[f]);
    return value && value.get() == cache.functions[f].get();
}

namespace {

// The module's name is what its functions see: nothing there may stand in
// front of the built-in, and the built-in must be the stock one.
bool builtin_is_stock(PyObject* name, const py::Kept& stock) {
    if (!stock || py::dict_item(cache.dict.borrow(), name)) return false;
    Owned value = py::dict_item(cache.builtins.borrow(), name);
    return value && value.get() == stock.get();
}

}  // namespace

bool int_is_stock() { return builtin_is_stock(cache.names.int_, cache.stock_int); }

bool builtins_are_stock() {
    return builtin_is_stock(cache.names.round, cache.stock_round) &&
           builtin_is_stock(cache.names.int_, cache.stock_int);
}

void print(Borrowed text) { py::call(global(cache.names.print).borrow(), text); }

Owned round2(Borrowed x) {
    Owned round = global(cache.names.round);
    if (cache.stock_round && round.get() == cache.stock_round.get()) {
        // What the stock round gives these two types, without the call.
        if (PyLong_CheckExact(x.get())) return Owned::new_ref(x);
        if (PyFloat_CheckExact(x.get()))
            return Owned::checked(PyFloat_FromDouble(core::round2(PyFloat_AS_DOUBLE(x.get()))));
    }
    return py::call(round.borrow(), x, Owned::new_ref(cache.two_digits.borrow()));
}

Owned to_int(Borrowed x) {
    Owned int_type = global(cache.names.int_);
    if (cache.stock_int && int_type.get() == cache.stock_int.get())
        return Owned::checked(PyNumber_Long(x.get()));
    return py::call(int_type.borrow(), x);
}

namespace {

constexpr const char* quorvex_module_name = "Quorvex";

Owned intern(const char* text) { return Owned::checked(PyUnicode_InternFromString(text)); }

// Interned names live as long as the process; once made they are reused.
void intern_names() {
    Names& n = cache.names;
#define QX_INTERN_NAME(field, text) \
    if (n.field == nullptr) n.field = intern(text).release();
    QX_INTERNED_NAMES(QX_INTERN_NAME)
#undef QX_INTERN_NAME
    for (int f = 0; f < kFunctionCount; ++f)
        if (n.functions[f] == nullptr) n.functions[f] = intern(kPublicFunctions[f].name).release();
}

// The built-ins the module's functions see, and the stock ones the machine
// path may stand in for. One that is missing now is looked up again when
// used, as Python would; the machine path then stays off.
void take_builtins(PyObject* module) {
    cache.builtins.reset(startup::builtins_of(Borrowed(module)));
    cache.stock_round.reset(py::dict_item(cache.builtins.borrow(), cache.names.round));
    cache.stock_int.reset(py::dict_item(cache.builtins.borrow(), cache.names.int_));
}

void make_constants() {
    cache.zero.reset(py::long_from(0));
    cache.zero_text.reset(intern("0"));
    cache.thirty_six.reset(py::long_from(36));
    cache.two_digits.reset(py::long_from(2));
}

void bind(PyObject* module, const char* name, PyObject* value) {
    if (startup::bind(module, name, value) < 0) py::raise_current();
}

void start_up(PyObject* module) {
    using startup::import;
    cache.dict.reset(Owned::new_ref(PyModule_GetDict(module)));
    intern_names();
    take_builtins(module);
    make_constants();
    remember_number_type();
    read_from_addr();
    bind(module, "Spinwright", import(module, "Spinwright"));
    bind(module, "np", import(module, "numpy"));
    bind(module, "time", import(module, "time"));
    bind(module, "random", import(module, "random"));
    bind(module, "Trendpane", import(module, "Trendpane"));
    bind(module, "os", import(module, "os"));
    bind(module, "tk", import(module, "tkinter"));
    bind(module, "json", import(module, "json"));
    bind(module, "messagebox", import(module, "tkinter", "messagebox"));
    bind(module, "datetime", import(module, "datetime", "datetime"));
    bind(module, "simpledialog", import(module, "tkinter", "simpledialog"));
    bind(module, "test", PyLong_FromLong(0));
    remember_stock_random();
    // Under whatever name it was imported, the functions belong to "Quorvex".
    Owned module_name = Owned::checked(PyUnicode_FromString(quorvex_module_name));
    for (int k = 0; k < kFunctionCount; ++k) {
        Owned f = Owned::checked(
            PyCFunction_NewEx(method_def(static_cast<Function>(k)), module, module_name.get()));
        cache.functions[k].reset(f);
        bind(module, kPublicFunctions[k].name, f.release());
    }
}

int populate(PyObject* module) {
    int status = py::boundary_status([&] { start_up(module); });
    if (status < 0) cache.reset();  // nothing half-made for a later import to find
    return status;
}

startup::ModuleStartup quorvex_startup{
    quorvex_module_name, "strategy/quorvex_module.cpp", populate, {}, -1};

}  // namespace
}  // namespace qx::strategy

PyMODINIT_FUNC PyInit_Quorvex() {
    return qx::startup::Definition<qx::strategy::quorvex_startup>::init();
}
