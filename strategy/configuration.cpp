#include "strategy/configuration.hpp"

#include "strategy/module_cache.hpp"

#include <string>

namespace qx::strategy {
namespace {

constexpr const char* kFromAddrVariable = "QUORVEX_FROM_ADDR";
constexpr const char* kDefaultFromAddr = "reports@quorvex.local";

// One address, bare or as "Name <local@domain>": one '@' with text on both
// sides, no line break, no second address, nothing after the '>'.
bool single_address(const std::string& text) {
    if (text.find_first_of("\r\n,;") != std::string::npos) return false;
    std::string address = text;
    std::size_t open = text.find('<');
    if (open != std::string::npos) {
        if (text.back() != '>' || text.find('<', open + 1) != std::string::npos) return false;
        address = text.substr(open + 1, text.size() - open - 2);
        if (text.substr(0, open).find('@') != std::string::npos) return false;
    }
    std::size_t at = address.find('@');
    if (at == std::string::npos || address.find('@', at + 1) != std::string::npos) return false;
    if (at == 0 || at + 1 == address.size()) return false;
    return address.find_first_of(" \t<>\"") == std::string::npos;
}

}  // namespace

// The report sender, from QUORVEX_FROM_ADDR when set and not empty. It is
// read through os.environ, which holds the text the platform gave (the wide
// environment on Windows), and refused at import rather than after a run.
void read_from_addr() {
    Owned os = Owned::checked(PyImport_ImportModule("os"));
    // Not named "environ": Windows' C library defines that as a macro.
    Owned environment = py::attr(os.borrow(), "environ");
    Owned configured = Owned::steal(PyMapping_GetItemString(environment.get(), kFromAddrVariable));
    if (!configured) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) py::raise_current();
        PyErr_Clear();
    }
    if (!configured || PyObject_Length(configured.get()) == 0) {
        cache.from_addr.reset(py::text(kDefaultFromAddr));
        return;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_Check(configured.get())
                           ? PyUnicode_AsUTF8AndSize(configured.get(), &size)
                           : nullptr;
    if (utf8 == nullptr || !single_address(std::string(utf8, static_cast<std::size_t>(size)))) {
        PyErr_Clear();
        py::raise_format(PyExc_ImportError,
                         "%s must hold one e-mail address (one '@', no line break), not %R",
                         kFromAddrVariable, configured.get());
    }
    cache.from_addr.reset(configured);
}

}  // namespace qx::strategy
