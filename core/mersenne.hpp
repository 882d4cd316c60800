// The Mersenne Twister MT19937 as CPython's random module runs it, so that
// draws made here consume the generator exactly as random.randint would.
//
// The generator core follows the reference algorithm of Matsumoto and
// Nishimura (genrand_int32), as CPython's _randommodule.c keeps it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qx::core {

class Mersenne {
public:
    static constexpr int N = 624;
    static constexpr int M = 397;

    std::array<uint32_t, N> state{};
    int index = N;  // N: the next draw regenerates the whole block

    // Marks the current position so that rewind() can return to it. The
    // words only change when a block is regenerated, so the block is copied
    // then, at most once per checkpoint.
    void checkpoint() {
        checkpoint_index_ = index;
        block_saved_ = false;
    }
    void rewind() {
        if (block_saved_) state = saved_block_;
        index = checkpoint_index_;
        block_saved_ = false;
    }

    uint32_t next_u32() {
        static constexpr uint32_t kMag01[2] = {0x0u, 0x9908b0dfu};
        constexpr uint32_t kUpper = 0x80000000u;
        constexpr uint32_t kLower = 0x7fffffffu;
        if (index >= N) {
            if (!block_saved_) {
                saved_block_ = state;
                block_saved_ = true;
            }
            int kk = 0;
            for (; kk < N - M; ++kk) {
                uint32_t y = (state[kk] & kUpper) | (state[kk + 1] & kLower);
                state[kk] = state[kk + M] ^ (y >> 1) ^ kMag01[y & 0x1u];
            }
            for (; kk < N - 1; ++kk) {
                uint32_t y = (state[kk] & kUpper) | (state[kk + 1] & kLower);
                state[kk] = state[kk + (M - N)] ^ (y >> 1) ^ kMag01[y & 0x1u];
            }
            uint32_t y = (state[N - 1] & kUpper) | (state[0] & kLower);
            state[N - 1] = state[M - 1] ^ (y >> 1) ^ kMag01[y & 0x1u];
            index = 0;
        }
        uint32_t y = state[index++];
        y ^= (y >> 11);
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= (y >> 18);
        return y;
    }

    // init_by_array: the reference seeding from a key of 32-bit words.
    // CPython's random.seed(n) for an int n uses it with |n| split into
    // words, least significant first, at least one word.
    void seed_by_array(const uint32_t* key, size_t length) {
        state[0] = 19650218u;  // init_genrand(19650218)
        for (int i = 1; i < N; ++i)
            state[i] =
                1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + static_cast<uint32_t>(i);
        size_t i = 1;
        size_t j = 0;
        for (size_t k = N > length ? N : length; k != 0; --k) {
            state[i] = (state[i] ^ ((state[i - 1] ^ (state[i - 1] >> 30)) * 1664525u)) + key[j] +
                       static_cast<uint32_t>(j);
            ++i;
            ++j;
            if (i >= N) {
                state[0] = state[N - 1];
                i = 1;
            }
            if (j >= length) j = 0;
        }
        for (size_t k = N - 1; k != 0; --k) {
            state[i] = (state[i] ^ ((state[i - 1] ^ (state[i - 1] >> 30)) * 1566083941u)) -
                       static_cast<uint32_t>(i);
            ++i;
            if (i >= N) {
                state[0] = state[N - 1];
                i = 1;
            }
        }
        state[0] = 0x80000000u;
        index = N;
    }

    // ---- the rest mirrors Python's random.Random on top of the core ----

    // getrandbits(k) for 1 <= k <= 32: one word, its top k bits.
    uint32_t getrandbits(int k) { return next_u32() >> (32 - k); }

    // randint(0, n - 1) for 1 <= n < 2**31: rejection sampling on
    // n.bit_length() bits, as Random._randbelow_with_getrandbits does.
    uint32_t randbelow(uint32_t n) {
        int k = 0;
        while ((n >> k) != 0) ++k;
        uint32_t r = getrandbits(k);
        while (r >= n) r = getrandbits(k);
        return r;
    }

    // randint(0, 36): 6 bits per try
    int spin() {
        uint32_t r = getrandbits(6);
        while (r >= 37) r = getrandbits(6);
        return static_cast<int>(r);
    }

private:
    std::array<uint32_t, N> saved_block_{};
    int checkpoint_index_ = N;
    bool block_saved_ = false;
};

}  // namespace qx::core
