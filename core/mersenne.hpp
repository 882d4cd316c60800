// The Mersenne Twister MT19937, drawing as random.Random does from the same
// state (getstate()'s 624 words and the index of the next): the same 32-bit
// words in the same order, so that spins made here consume the generator
// exactly as random.randint(0, 36) would.
#pragma once

#include "core/inline_all.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qx::core {

class Mersenne {
public:
    static constexpr int N = 624;
    static constexpr int M = 397;

    std::array<uint32_t, N> words{};
    int index = N;  // N: the next draw regenerates the whole block

    // Marks the current position so that rewind() can return to it. The
    // words only change when a block is regenerated, so the block is copied
    // then, at most once per checkpoint.
    void checkpoint() {
        checkpoint_index_ = index;
        block_saved_ = false;
    }
    void rewind() {
        if (block_saved_) words = saved_block_;
        index = checkpoint_index_;
        block_saved_ = false;
    }

    QX_HOT uint32_t next_u32() {
        static constexpr uint32_t kMag01[2] = {0x0u, 0x9908b0dfu};
        constexpr uint32_t kUpper = 0x80000000u;
        constexpr uint32_t kLower = 0x7fffffffu;
        if (index >= N) {
            if (!block_saved_) {
                saved_block_ = words;
                block_saved_ = true;
            }
            int kk = 0;
            for (; kk < N - M; ++kk) {
                uint32_t y = (words[kk] & kUpper) | (words[kk + 1] & kLower);
                words[kk] = words[kk + M] ^ (y >> 1) ^ kMag01[y & 0x1u];
            }
            for (; kk < N - 1; ++kk) {
                uint32_t y = (words[kk] & kUpper) | (words[kk + 1] & kLower);
                words[kk] = words[kk + (M - N)] ^ (y >> 1) ^ kMag01[y & 0x1u];
            }
            uint32_t y = (words[N - 1] & kUpper) | (words[0] & kLower);
            words[N - 1] = words[M - 1] ^ (y >> 1) ^ kMag01[y & 0x1u];
            index = 0;
        }
        uint32_t y = words[index++];
        y ^= (y >> 11);
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= (y >> 18);
        return y;
    }

    // Seeds from a key of 32-bit words: the state random.seed(n) leaves for
    // an int n whose |n|, split into words least significant first (at
    // least one word), is the key.
    void seed_by_array(const uint32_t* key, size_t length) {
        words[0] = 19650218u;  // every keyed seeding starts from this one-word seed
        for (int i = 1; i < N; ++i)
            words[i] =
                1812433253u * (words[i - 1] ^ (words[i - 1] >> 30)) + static_cast<uint32_t>(i);
        size_t i = 1;
        size_t j = 0;
        for (size_t k = N > length ? N : length; k != 0; --k) {
            words[i] = (words[i] ^ ((words[i - 1] ^ (words[i - 1] >> 30)) * 1664525u)) + key[j] +
                       static_cast<uint32_t>(j);
            ++i;
            ++j;
            if (i >= N) {
                words[0] = words[N - 1];
                i = 1;
            }
            if (j >= length) j = 0;
        }
        for (size_t k = N - 1; k != 0; --k) {
            words[i] = (words[i] ^ ((words[i - 1] ^ (words[i - 1] >> 30)) * 1566083941u)) -
                       static_cast<uint32_t>(i);
            ++i;
            if (i >= N) {
                words[0] = words[N - 1];
                i = 1;
            }
        }
        words[0] = 0x80000000u;
        index = N;
    }

    // ---- what random.Random draws from the words ----

    // getrandbits(k) for 1 <= k <= 32: one word, its top k bits.
    QX_HOT uint32_t getrandbits(int k) { return next_u32() >> (32 - k); }

    // randint(0, 36), drawn as random.randint draws it from the same state:
    // 6 bits per try until one is below 37
    QX_HOT int spin() {
        uint32_t r = getrandbits(6);
        while (r >= 37) r = getrandbits(6);
        return static_cast<int>(r);
    }

    // randrange(n) for 1 <= n < 2**31, drawn as random.randrange draws it
    // from the same state: n.bit_length() bits per try until one is below n.
    // A live run's opening number is randbelow(36) + 1, randint(1, 36).
    QX_HOT uint32_t randbelow(uint32_t n) {
        int k = 0;
        while ((n >> k) != 0) ++k;
        uint32_t r = getrandbits(k);
        while (r >= n) r = getrandbits(k);
        return r;
    }

private:
    std::array<uint32_t, N> saved_block_{};
    int checkpoint_index_ = N;
    bool block_saved_ = false;
};

}  // namespace qx::core
