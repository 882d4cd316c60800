// Counts of integers in a fixed number of buckets: exact from -2**15 to
// 2**15 - 1, then on either side 2**14 buckets per power of two. A bucket
// past the exact range keeps the least and the greatest value it counted,
// so what is read from it is a value that was counted, and its two ends
// hold every value it counted: they are within 1/16384 of each other.
// Buckets are allocated a power of two at a time, when first used, so the
// memory stays a few hundred kilobytes per power of two counted, whatever
// the number of values.
#pragma once

#include "core/inline_all.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qx::lab {

class Histogram {
public:
    static constexpr int kSubBits = 14;
    static constexpr uint64_t kExactBelow = uint64_t{1} << (kSubBits + 1);

    Histogram() = default;
    Histogram(const Histogram& o) : sides_{o.sides_[0], o.sides_[1]} { point_at_exact(); }
    Histogram& operator=(const Histogram& o) {
        if (this != &o) {
            sides_[0] = o.sides_[0];
            sides_[1] = o.sides_[1];
            point_at_exact();
        }
        return *this;
    }
    // A vector moved keeps its memory, so the pointer stays good.
    Histogram(Histogram&& o) noexcept
        : sides_{std::move(o.sides_[0]), std::move(o.sides_[1])},
          exact_(o.exact_),
          exact_below_(o.exact_below_) {
        o.exact_ = nullptr;
        o.exact_below_ = 0;
    }
    Histogram& operator=(Histogram&& o) noexcept {
        if (this != &o) {
            sides_[0] = std::move(o.sides_[0]);
            sides_[1] = std::move(o.sides_[1]);
            exact_ = o.exact_;
            exact_below_ = o.exact_below_;
            o.exact_ = nullptr;
            o.exact_below_ = 0;
        }
        return *this;
    }

    QX_HOT void add(int64_t v) {
        // One test for the common case: a negative value is a large one as
        // unsigned, and none is below the bound before the band exists.
        if (static_cast<uint64_t>(v) < exact_below_) {
            ++exact_[v];
            return;
        }
        add_elsewhere(v);
    }

    void merge(const Histogram& other) {
        for (int side = 0; side < 2; ++side) {
            const Side& theirs = other.sides_[side];
            for (size_t band = 0; band < theirs.size(); ++band) {
                const Band& t = theirs[band];
                if (t.counts.empty()) continue;
                Band& ours = band_at(side, static_cast<int>(band));
                for (size_t i = 0; i < t.counts.size(); ++i) {
                    if (t.counts[i] == 0) continue;
                    ours.counts[i] += t.counts[i];
                    if (band != 0) {
                        ours.lows[i] = std::min(ours.lows[i], t.lows[i]);
                        ours.highs[i] = std::max(ours.highs[i], t.highs[i]);
                    }
                }
            }
        }
    }

    // Calls f(low, high, count) for every bucket that counted something, in
    // increasing order: low and high are the least and the greatest value
    // it counted (the same in the exact range).
    template <class F>
    void for_each_span(F&& f) const {
        const Side& below = sides_[1];
        for (size_t band = below.size(); band-- > 0;) {
            const Band& b = below[band];
            for (size_t i = b.counts.size(); i-- > 0;)
                if (b.counts[i] != 0)
                    f(value_below(band == 0 ? i : b.highs[i]),
                      value_below(band == 0 ? i : b.lows[i]), b.counts[i]);
        }
        const Side& above = sides_[0];
        for (size_t band = 0; band < above.size(); ++band) {
            const Band& b = above[band];
            for (size_t i = 0; i < b.counts.size(); ++i)
                if (b.counts[i] != 0)
                    f(static_cast<int64_t>(band == 0 ? i : b.lows[i]),
                      static_cast<int64_t>(band == 0 ? i : b.highs[i]), b.counts[i]);
        }
    }

    // The same as f(value, count), the value being the least one counted.
    template <class F>
    void for_each(F&& f) const {
        for_each_span([&f](int64_t low, int64_t, uint64_t count) { f(low, count); });
    }

    size_t buckets_used() const {
        size_t n = 0;
        for_each_span([&n](int64_t, int64_t, uint64_t) { ++n; });
        return n;
    }

private:
    // Band 0 holds the magnitudes [0, 2**15) one per bucket; band b >= 1
    // holds [2**(14 + b), 2**(15 + b)) in buckets 2**b wide, with the least
    // and the greatest magnitude each counted.
    // Counts that start at 0, allocated zeroed: the system maps a large
    // block of zero pages and gives a page memory only when it is first
    // written, so a histogram costs the pages its values reach, not the
    // whole band (a call of few sessions would otherwise spend more time
    // clearing bands than playing).
    class Counts {
    public:
        Counts() = default;
        Counts(const Counts& o) { *this = o; }
        Counts& operator=(const Counts& o) {
            if (this != &o) {
                assign(o.n_);
                if (n_ != 0) std::memcpy(p_.get(), o.p_.get(), n_ * sizeof(uint64_t));
            }
            return *this;
        }
        Counts(Counts&&) noexcept = default;
        Counts& operator=(Counts&&) noexcept = default;

        void assign(size_t n) {
            p_.reset(n == 0 ? nullptr : static_cast<uint64_t*>(std::calloc(n, sizeof(uint64_t))));
            if (n != 0 && p_ == nullptr) throw std::bad_alloc{};
            n_ = n;
        }
        bool empty() const { return n_ == 0; }
        size_t size() const { return n_; }
        uint64_t* data() { return p_.get(); }
        uint64_t& operator[](size_t i) { return p_[i]; }
        uint64_t operator[](size_t i) const { return p_[i]; }

    private:
        struct Free {
            void operator()(uint64_t* p) const { std::free(p); }
        };
        std::unique_ptr<uint64_t[], Free> p_;
        size_t n_ = 0;
    };
    struct Band {
        Counts counts;
        std::vector<uint64_t> lows, highs;
    };
    // Side 0 holds the values from 0 (magnitude v), side 1 the negative ones
    // (magnitude -1 - v, so that -1 is exact as 0 is).
    using Side = std::vector<Band>;

    static int band_of(uint64_t m) {
        if (m < kExactBelow) return 0;
        int top = kSubBits + 1;
        while ((m >> (top + 1)) != 0) ++top;  // top = floor(log2(m))
        return top - kSubBits;
    }
    static size_t offset_in(int band, uint64_t m) {
        if (band == 0) return static_cast<size_t>(m);
        return static_cast<size_t>((m >> band) - (uint64_t{1} << kSubBits));
    }
    static int64_t value_below(uint64_t magnitude) { return -1 - static_cast<int64_t>(magnitude); }

    // The first value counted, and those outside the exact range of
    // values from 0: kept out of the runs that inline add().
    QX_RARELY void add_elsewhere(int64_t v) {
        int side = v < 0 ? 1 : 0;
        uint64_t m = v < 0 ? ~static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        int band = band_of(m);
        Band& b = band_at(side, band);
        size_t i = offset_in(band, m);
        ++b.counts[i];
        if (band != 0) {
            b.lows[i] = std::min(b.lows[i], m);
            b.highs[i] = std::max(b.highs[i], m);
        }
    }

    Band& band_at(int side, int band) {
        Side& bands = sides_[side];
        if (bands.size() <= static_cast<size_t>(band)) bands.resize(band + 1);
        Band& b = bands[band];
        if (b.counts.empty()) {
            if (band == 0) {
                b.counts.assign(kExactBelow);
            } else {
                const size_t n = size_t{1} << kSubBits;
                b.counts.assign(n);
                b.lows.assign(n, std::numeric_limits<uint64_t>::max());
                b.highs.assign(n, 0);
            }
        }
        point_at_exact();
        return b;
    }
    void point_at_exact() {
        Side& above = sides_[0];
        bool exists = !above.empty() && !above[0].counts.empty();
        exact_ = exists ? above[0].counts.data() : nullptr;
        exact_below_ = exists ? kExactBelow : 0;
    }

    Side sides_[2];
    // The counts of the exact band of values from 0, and the values they
    // count (none before they exist).
    uint64_t* exact_ = nullptr;
    uint64_t exact_below_ = 0;
};

}  // namespace qx::lab
