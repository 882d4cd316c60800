// A generator's position as random.getstate() gives it and setstate()
// takes it: a tuple of the 624 words, then the index of the next word.
#pragma once

#include "core/mersenne.hpp"
#include "quorvex/pyref.hpp"

#include <cstdint>

namespace qx::py {

// Reads `words` into `mt`; false, with nothing raised, when it is not a
// tuple of 625 entries. An entry that is no int from 0 to 2**32 - 1 raises.
inline bool load_words(Borrowed words, core::Mersenne& mt) {
    constexpr int kWords = core::Mersenne::N;
    if (!PyTuple_Check(words.get()) || PyTuple_GET_SIZE(words.get()) != kWords + 1) return false;
    for (int k = 0; k <= kWords; ++k) {
        unsigned long v = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(words.get(), k));
        if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) raise_current();
        if (k < kWords)
            mt.words[k] = static_cast<uint32_t>(v);
        else
            mt.index = static_cast<int>(v);
    }
    return true;
}

// The position of `mt` as a tuple load_words reads.
inline Owned dump_words(const core::Mersenne& mt) {
    constexpr int kWords = core::Mersenne::N;
    Owned words = Owned::checked(PyTuple_New(kWords + 1));
    for (int k = 0; k < kWords; ++k)
        PyTuple_SET_ITEM(words.get(), k,
                         Owned::checked(PyLong_FromUnsignedLong(mt.words[k])).release());
    PyTuple_SET_ITEM(words.get(), kWords, long_from(mt.index).release());
    return words;
}

}  // namespace qx::py
