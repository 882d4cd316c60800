// Counts of non-negative integers in a fixed number of buckets: exact below
// 2**15, then 2**14 buckets per power of two, so any value is known to
// within 1/16384 of itself. Buckets are allocated a power of two at a time,
// when first used, so the memory stays a few hundred kilobytes whatever
// the number of values counted.
#pragma once

#include "core/inline_all.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qx::lab {

class Histogram {
public:
    static constexpr int kSubBits = 14;
    static constexpr uint64_t kExactBelow = uint64_t{1} << (kSubBits + 1);

    Histogram() = default;
    Histogram(const Histogram& o) : bands_(o.bands_) { point_at_exact(); }
    Histogram& operator=(const Histogram& o) {
        if (this != &o) {
            bands_ = o.bands_;
            point_at_exact();
        }
        return *this;
    }
    // A vector moved keeps its memory, so the pointer stays good.
    Histogram(Histogram&& o) noexcept : bands_(std::move(o.bands_)), exact_(o.exact_) {
        o.exact_ = nullptr;
    }
    Histogram& operator=(Histogram&& o) noexcept {
        if (this != &o) {
            bands_ = std::move(o.bands_);
            exact_ = o.exact_;
            o.exact_ = nullptr;
        }
        return *this;
    }

    QX_HOT void add(uint64_t v) {
        if (v < kExactBelow && exact_ != nullptr) {
            ++exact_[v];
            return;
        }
        int band = band_of(v);
        auto& counts = band_counts(band);
        ++counts[offset_in(band, v)];
    }

    void merge(const Histogram& other) {
        for (size_t band = 0; band < other.bands_.size(); ++band) {
            const auto& theirs = other.bands_[band];
            if (theirs.empty()) continue;
            auto& ours = band_counts(static_cast<int>(band));
            for (size_t i = 0; i < theirs.size(); ++i) ours[i] += theirs[i];
        }
    }

    // Calls f(value, count) for every bucket that counted something, in
    // increasing order; value is the bucket's middle, rounded down.
    template <class F>
    void for_each(F&& f) const {
        for (size_t band = 0; band < bands_.size(); ++band) {
            const auto& counts = bands_[band];
            for (size_t i = 0; i < counts.size(); ++i)
                if (counts[i] != 0) f(middle(static_cast<int>(band), i), counts[i]);
        }
    }

    size_t buckets_used() const {
        size_t n = 0;
        for_each([&n](uint64_t, uint64_t) { ++n; });
        return n;
    }

private:
    // Band 0 holds [0, 2**15) one value per bucket; band b >= 1 holds
    // [2**(14 + b), 2**(15 + b)) in buckets 2**b wide.
    static int band_of(uint64_t v) {
        if (v < kExactBelow) return 0;
        int top = kSubBits + 1;
        while ((v >> (top + 1)) != 0) ++top;  // top = floor(log2(v))
        return top - kSubBits;
    }
    static size_t offset_in(int band, uint64_t v) {
        if (band == 0) return static_cast<size_t>(v);
        return static_cast<size_t>((v >> band) - (uint64_t{1} << kSubBits));
    }
    static uint64_t middle(int band, size_t offset) {
        if (band == 0) return offset;
        uint64_t low = (uint64_t{offset} + (uint64_t{1} << kSubBits)) << band;
        return low + ((uint64_t{1} << band) - 1) / 2;
    }

    std::vector<uint64_t>& band_counts(int band) {
        if (bands_.size() <= static_cast<size_t>(band)) bands_.resize(band + 1);
        auto& counts = bands_[band];
        if (counts.empty()) counts.assign(band == 0 ? kExactBelow : uint64_t{1} << kSubBits, 0);
        point_at_exact();
        return counts;
    }
    void point_at_exact() {
        exact_ = bands_.empty() || bands_[0].empty() ? nullptr : bands_[0].data();
    }

    std::vector<std::vector<uint64_t>> bands_;
    // bands_[0]'s counts once they exist: the common case in one test.
    uint64_t* exact_ = nullptr;
};

}  // namespace qx::lab
