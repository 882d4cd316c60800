// The generator against CPython's random module from the same state. The
// simulator's draws must consume words exactly as random.randint does; a
// rejected draw counted wrongly shifts every later value, so long runs are
// compared.
#include "core/mersenne.hpp"

#include "mersenne_expected.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

namespace {

using qx::core::Mersenne;

// The state make_expected.py hands to random.setstate.
Mersenne from_lcg(int index = Mersenne::N) {
    Mersenne g;
    uint32_t x = expected::kSeed;
    for (uint32_t& word : g.words) word = x = x * 1664525u + 1013904223u;
    g.index = index;
    return g;
}

TEST(Mersenne, WordsMatchPythonAcrossRegenerations) {
    Mersenne g = from_lcg();
    for (size_t k = 0; k < std::size(expected::kWords); ++k)
        ASSERT_EQ(g.next_u32(), expected::kWords[k]) << "word " << k;
}

TEST(Mersenne, StartingMidBlockUsesTheStoredWordsFirst) {
    Mersenne g = from_lcg(expected::kMidBlockIndex);
    for (size_t k = 0; k < std::size(expected::kMidBlockWords); ++k)
        ASSERT_EQ(g.next_u32(), expected::kMidBlockWords[k]) << "word " << k;
}

TEST(Mersenne, GetrandbitsKeepsTheTopBitsOfOneWord) {
    Mersenne g = from_lcg();
    for (size_t k = 0; k < std::size(expected::kBits); ++k)
        ASSERT_EQ(g.getrandbits(static_cast<int>(k % 32 + 1)), expected::kBits[k]) << "draw " << k;
}

TEST(Mersenne, SpinsMatchRandint0To36) {
    Mersenne g = from_lcg();
    for (size_t k = 0; k < std::size(expected::kSpins); ++k)
        ASSERT_EQ(g.spin(), expected::kSpins[k]) << "spin " << k;
}

TEST(Mersenne, RandbelowMatchesRandrangeForOtherBounds) {
    // Powers of two and 1 take one more bit than needed, as Python does.
    Mersenne g = from_lcg();
    const size_t bounds = std::size(expected::kBelowBounds);
    for (size_t k = 0; k < std::size(expected::kBelow); ++k)
        ASSERT_EQ(g.randbelow(expected::kBelowBounds[k % bounds]), expected::kBelow[k])
            << "draw " << k << " below " << expected::kBelowBounds[k % bounds];
}

}  // namespace
