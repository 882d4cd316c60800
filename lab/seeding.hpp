// Seeds a generator to the state random.seed(n) leaves for an int n: the
// key is |n| split into 32-bit words, least significant first, at least
// one word.
#pragma once

#include "core/mersenne.hpp"

#include <cstdint>
#include <vector>

namespace qx::lab {

// |seed| as 32-bit words, least significant first, and the sign.
struct SeedWords {
    std::vector<uint32_t> magnitude;  // no high zero words; empty for 0
    bool negative = false;
};

// The words of |seed * 2**32 + block|, for block < 2**32.
inline std::vector<uint32_t> block_key(const SeedWords& seed, uint32_t block) {
    std::vector<uint32_t> key;
    key.reserve(seed.magnitude.size() + 1);
    if (!seed.negative || seed.magnitude.empty() || block == 0) {
        key.push_back(block);
        key.insert(key.end(), seed.magnitude.begin(), seed.magnitude.end());
    } else {
        // |seed| * 2**32 - block: the low word borrows from the high ones.
        key.push_back(static_cast<uint32_t>(0x100000000ull - block));
        bool borrow = true;
        for (uint32_t word : seed.magnitude) {
            key.push_back(borrow ? word - 1 : word);
            borrow = borrow && word == 0;
        }
    }
    while (key.size() > 1 && key.back() == 0) key.pop_back();
    return key;
}

// The generator of block `block`: as random.seed(seed * 2**32 + block) leaves it.
inline void seed_block(core::Mersenne& mt, const SeedWords& seed, uint32_t block) {
    std::vector<uint32_t> key = block_key(seed, block);
    mt.seed_by_array(key.data(), key.size());
}

}  // namespace qx::lab
