// The Lab's streaming totals: exact wide sums and the bucketed histogram.
#include "lab/histogram.hpp"
#include "lab/wide_sum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

namespace {

using qx::lab::Histogram;
using qx::lab::TripleSum;
using qx::lab::WideSum;

#if defined(__SIZEOF_INT128__)
// Joins the two 64-bit words as high:low and reads the 128 bits as signed, so a negative sum comes
// back negative.
__int128 as_int128(const WideSum& s) {
    unsigned __int128 bits = (static_cast<unsigned __int128>(s.high()) << 64) | s.low();
    return static_cast<__int128>(bits);
}

// Feeds extremes and 2000 random values to add and add_square, checking after each one. Alternate
// values go to two partial sums, whose merge must equal the full sum.
TEST(WideSum, SumsAndSquaresAgreeWith128BitArithmetic) {
    const int64_t extremes[] = {0,
                                1,
                                -1,
                                std::numeric_limits<int64_t>::max(),
                                std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int64_t>::min() + 1,
                                int64_t{1} << 32,
                                (int64_t{1} << 32) - 1,
                                -(int64_t{1} << 40) + 7};
    std::mt19937_64 gen(12345);
    std::vector<int64_t> values(std::begin(extremes), std::end(extremes));
    // Shifting right by 0 to 62 bits draws values of every size from a single bit up to 64 bits,
    // of both signs.
    for (int i = 0; i < 2000; ++i) values.push_back(static_cast<int64_t>(gen()) >> (gen() % 63));
    WideSum sum, squares, merged_sum;
    __int128 expected_sum = 0;
    __int128 expected_squares = 0;  // wraps like the words do
    WideSum half;
    for (size_t i = 0; i < values.size(); ++i) {
        int64_t v = values[i];
        sum.add(v);
        squares.add_square(v);
        (i % 2 ? half : merged_sum).add(v);
        expected_sum += v;
        // Added as unsigned so the reference wraps modulo 2**128 without signed overflow;
        // INT64_MIN squared is 2**126, and a few such squares pass 2**127.
        expected_squares = static_cast<__int128>(static_cast<unsigned __int128>(expected_squares) +
                                                 static_cast<unsigned __int128>(__int128{v} * v));
        ASSERT_EQ(as_int128(sum), expected_sum) << i;
        ASSERT_EQ(as_int128(squares), expected_squares) << i;
    }
    // Merging half into merged_sum must give the same 128 bits as summing everything in one place.
    merged_sum.merge(half);
    EXPECT_EQ(as_int128(merged_sum), expected_sum);
}

TEST(WideSum, ProductsAgreeWith128BitArithmetic) {
    const int64_t extremes[] = {0,
                                1,
                                -1,
                                std::numeric_limits<int64_t>::max(),
                                std::numeric_limits<int64_t>::min() + 1,
                                int64_t{1} << 32,
                                (int64_t{1} << 32) - 1,
                                -(int64_t{1} << 40) + 7};
    std::mt19937_64 gen(54321);
    std::vector<int64_t> values(std::begin(extremes), std::end(extremes));
    for (int i = 0; i < 2000; ++i) values.push_back(static_cast<int64_t>(gen()) >> (gen() % 63));
    WideSum products;
    unsigned __int128 expected = 0;  // wraps like the words do
    for (size_t i = 0; i < values.size(); ++i) {
        // Each value is paired with its mirror from the other end of the list, so every extreme
        // meets a random value.
        int64_t a = values[i], b = values[values.size() - 1 - i];
        products.add_product(a, b);
        // The product of two int64 values always fits in __int128; only the running total wraps,
        // hence the unsigned accumulator.
        expected += static_cast<unsigned __int128>(__int128{a} * b);
        ASSERT_EQ(as_int128(products), static_cast<__int128>(expected)) << a << " * " << b;
    }
}
#endif

// A 256-bit two's complement number in eight 32-bit limbs, the lowest
// first: schoolbook arithmetic, apart from TripleSum's words.
using Limbs = std::array<uint32_t, 8>;

// Adds limb by limb with a carry; a carry out of limb 7 is dropped, so the sum wraps modulo 2**256
// as two's complement does.
Limbs add_limbs(const Limbs& a, const Limbs& b) {
    Limbs out{};
    uint64_t carry = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        uint64_t sum = uint64_t{a[i]} + b[i] + carry;
        out[i] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
    }
    return out;
}

// Product of three int64 values as a 256-bit two's complement number. It multiplies the magnitudes
// by 32-bit digits, then negates when an odd number of factors were negative.
Limbs product_limbs(int64_t a, int64_t b, int64_t c) {
    Limbs out{};
    // Starts from 1 so the first factor's pass simply copies its magnitude in.
    out[0] = 1;
    bool negative = false;
    for (int64_t v : {a, b, c}) {
        negative ^= v < 0;
        // 0 - v taken as unsigned gives the magnitude even for INT64_MIN, whose negation does not
        // fit int64.
        uint64_t m = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        uint32_t digits[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
        Limbs next{};
        for (size_t i = 0; i < out.size(); ++i) {
            uint64_t carry = 0;
            // Each limb of out meets the factor's two digits; limbs past the eighth are dropped,
            // and three 64-bit magnitudes need at most 192 bits.
            for (size_t j = 0; j < 2 && i + j < next.size(); ++j) {
                uint64_t t = uint64_t{out[i]} * digits[j] + next[i + j] + carry;
                next[i + j] = static_cast<uint32_t>(t);
                carry = t >> 32;
            }
            // The carry left after the high digit goes to limb i + 2, which no earlier pass has
            // written, so adding it cannot carry further.
            if (i + 2 < next.size()) next[i + 2] += static_cast<uint32_t>(carry);
        }
        out = next;
    }
    // Two's complement negation: invert every limb, then add 1.
    if (negative) {
        for (uint32_t& limb : out) limb = ~limb;
        Limbs one{};
        one[0] = 1;
        out = add_limbs(out, one);
    }
    return out;
}

// Splits each of TripleSum's four 64-bit words into two limbs, low half first, matching the Limbs
// order.
Limbs limbs_of(const TripleSum& s) {
    Limbs out{};
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = static_cast<uint32_t>(s.word(i));
        out[2 * i + 1] = static_cast<uint32_t>(s.word(i) >> 32);
    }
    return out;
}

// Checks every running sum of a * b * c against the schoolbook total, and checks that two merged
// halves equal the whole.
TEST(TripleSum, ProductsOfThreeAgreeWithLongArithmetic) {
    const int64_t extremes[] = {0,
                                1,
                                -1,
                                std::numeric_limits<int64_t>::max(),
                                std::numeric_limits<int64_t>::min() + 1,
                                int64_t{1} << 32,
                                (int64_t{1} << 32) - 1,
                                -(int64_t{1} << 40) + 7};
    std::mt19937_64 gen(9876);
    std::vector<int64_t> values(std::begin(extremes), std::end(extremes));
    for (int i = 0; i < 2000; ++i) values.push_back(static_cast<int64_t>(gen()) >> (gen() % 63));
    TripleSum sum, half, other;
    Limbs expected{};
    for (size_t i = 0; i < values.size(); ++i) {
        // b walks the list with stride 7 from 3 and c runs backwards, so the three factors come
        // from different places in the list.
        int64_t a = values[i], b = values[(i * 7 + 3) % values.size()],
                c = values[values.size() - 1 - i];
        sum.add_product(a, b, c);
        (i % 2 ? half : other).add_product(a, b, c);
        expected = add_limbs(expected, product_limbs(a, b, c));
        ASSERT_EQ(limbs_of(sum), expected) << a << " * " << b << " * " << c;
    }
    other.merge(half);
    EXPECT_EQ(limbs_of(other), expected);
}

TEST(TripleSum, LargeProductsCarryPast128Bits) {
    // Each just below 2**126: factors past the 128-bit word's, whose sums
    // of products go to the words at once.
    const int64_t m = (int64_t{1} << 42) - 1;
    TripleSum sum;
    Limbs expected{};
    for (int i = 0; i < 300; ++i) {
        // The first 200 products are positive, together near 200 * 2**126, past 2**128; the last
        // 100 are negative and bring the total back down, so carries run both ways.
        int64_t a = i < 200 ? m : -m;
        sum.add_product(a, m, m - i % 3);
        expected = add_limbs(expected, product_limbs(a, m, m - i % 3));
        ASSERT_EQ(limbs_of(sum), expected) << i;
    }
}

// add_each and the array add_each_product, given runs of lengths 0 to 6 in turn, must give the
// same words as adding one value at a time.
TEST(TripleSum, SumsOfArraysAgreeWithOneByOne) {
    // Runs of every length up to a few, of factors below 2**31 (summed
    // apart in the 128-bit word) and past it, mixed.
    std::mt19937_64 gen(2468);
    std::vector<int64_t> values = {0,
                                   -1,
                                   (int64_t{1} << 31) - 1,
                                   -(int64_t{1} << 31),
                                   int64_t{1} << 31,
                                   std::numeric_limits<int64_t>::max(),
                                   std::numeric_limits<int64_t>::min() + 1};
    for (int i = 0; i < 3000; ++i) values.push_back(static_cast<int64_t>(gen()) >> (gen() % 63));
    const size_t n = values.size();
    std::vector<int64_t> b(n), c(n);
    for (size_t i = 0; i < n; ++i) b[i] = values[(i * 7 + 3) % n], c[i] = values[n - 1 - i];
    WideSum sums, products, sums_each, products_each;
    TripleSum triples, triples_each;
    for (size_t i = 0; i < n; ++i) {
        sums.add(values[i]);
        products.add_product(values[i], b[i]);
        triples.add_product(values[i], b[i], c[i]);
    }
    // run cycles through 0 to 6; a zero-length run adds nothing and leaves i where it is, so empty
    // arrays are exercised too.
    for (size_t i = 0, run = 0; i < n; i += run, run = (run + 1) % 7) {
        // The last run is cut to what remains of the list.
        const size_t m = std::min(run, n - i);
        sums_each.add_each(&values[i], m);
        products_each.add_each_product(&values[i], &b[i], m);
        triples_each.add_each_product(&values[i], &b[i], &c[i], m);
    }
    EXPECT_EQ(sums_each.low(), sums.low());
    EXPECT_EQ(sums_each.high(), sums.high());
    EXPECT_EQ(products_each.low(), products.low());
    EXPECT_EQ(products_each.high(), products.high());
    EXPECT_EQ(limbs_of(triples_each), limbs_of(triples));
}

#if defined(__SIZEOF_INT128__) && !defined(QX_PORTABLE_OVERFLOW_CHECK)
// Sums 2 * kNearAdds + 5 products of the largest factors the 128-bit word takes, so the count
// passes kNearAdds twice.
TEST(TripleSum, WordSumsStayExactAcrossTheirMoveToTheWords) {
    // The largest factors the 128-bit word takes, either sign, for more
    // products than it sums before they move to the words.
    const int64_t big = (int64_t{1} << 31) - 1, least = -(int64_t{1} << 31);
    // (2**31 - 1) cubed, (-2**31) cubed = -2**93, and a positive product of mixed signs.
    const int64_t factors[][3] = {{big, big, big}, {least, least, least}, {least, big, -big}};
    Limbs limbs[3];
    for (int k = 0; k < 3; ++k)
        limbs[k] = product_limbs(factors[k][0], factors[k][1], factors[k][2]);
    TripleSum sum;
    Limbs expected{};
    const uint32_t n = 2 * TripleSum::kNearAdds + 5;
    for (uint32_t i = 0; i < n; ++i) {
        // i % 5 == 0 picks the first factors, 1 and 2 the second, 3 and 4 the third.
        const int k = i % 5 == 0 ? 0 : i % 5 < 3 ? 1 : 2;
        sum.add_product(factors[k][0], factors[k][1], factors[k][2]);
        expected = add_limbs(expected, limbs[k]);
        // Checks every sum from the (kNearAdds - 1)-th to the (kNearAdds + 2)-th product, around
        // the kNearAdds-th addition, besides the final check.
        if (i + 2 >= TripleSum::kNearAdds && i <= TripleSum::kNearAdds + 1) {
            ASSERT_EQ(limbs_of(sum), expected) << i;
        }
    }
    EXPECT_EQ(limbs_of(sum), expected);
}
#endif

// Collects for_each's (value, count) pairs in the order it gives them.
std::vector<std::pair<uint64_t, uint64_t>> buckets(const Histogram& h) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    h.for_each([&out](uint64_t value, uint64_t count) { out.emplace_back(value, count); });
    return out;
}

// Values below kExactBelow each get their own bucket, listed ascending with duplicates counted, so
// 5 twice gives {5, 2} and 32767 stays exact.
TEST(Histogram, CountsEachValueExactlyBelowTheExactLimit) {
    Histogram h;
    for (uint64_t v : {0u, 5u, 5u, 32767u, 1u}) h.add(v);
    using P = std::pair<uint64_t, uint64_t>;
    EXPECT_EQ(buckets(h), (std::vector<P>{{0, 1}, {1, 1}, {5, 2}, {32767, 1}}));
}

// Each value lands in a bucket whose middle is within the bucket's width
// of it, and the buckets come out in increasing order.
TEST(Histogram, WiderBucketsStayWithinARelativeWidth) {
    // Values from kExactBelow up to INT64_MAX, each in a histogram of its own, then all together
    // to check the order.
    const uint64_t limit = Histogram::kExactBelow;
    const uint64_t values[] = {limit,
                               limit + 1,
                               2 * limit - 1,
                               2 * limit,
                               2 * limit + 3,
                               (uint64_t{1} << 40) + 12345,
                               uint64_t{1} << 62,
                               std::numeric_limits<int64_t>::max()};
    for (uint64_t v : values) {
        Histogram h;
        h.add(v);
        auto b = buckets(h);
        ASSERT_EQ(b.size(), 1u);
        uint64_t middle = b[0].first;
        uint64_t distance = middle > v ? middle - v : v - middle;
        // The allowed distance is v divided by 2**kSubBits, so the reported value may be off by
        // that relative width at most.
        EXPECT_LE(static_cast<double>(distance),
                  static_cast<double>(v) / (1 << Histogram::kSubBits))
            << v;
    }
    Histogram all;
    for (uint64_t v : values) all.add(v);
    auto b = buckets(all);
    // Strictly increasing: distinct values may share a bucket, but no bucket value may repeat or
    // come out of order.
    for (size_t i = 1; i < b.size(); ++i) EXPECT_LT(b[i - 1].first, b[i].first);
}

// 3 is counted exactly in both, so it merges into one bucket of 2; 2**20 and 2**30 lie past the
// exact band, and their counts together must be 2.
TEST(Histogram, MergeAddsTheCounts) {
    Histogram a, b;
    a.add(3);
    a.add(1u << 20);
    b.add(3);
    b.add(1u << 30);
    a.merge(b);
    auto got = buckets(a);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (std::pair<uint64_t, uint64_t>{3, 2}));
    EXPECT_EQ(got[1].second + got[2].second, 2u);
}

// The exact band is reached through a pointer into the histogram's own
// memory: a copy counts in its own, a moved-to histogram in the memory it
// took over, and a merge into an empty one allocates it first.
TEST(Histogram, CopiesMovesAndMergesCountInTheirOwnMemory) {
    // original must stay at {5: 1} throughout; a copy or assignment still counting in its exact
    // band would change it.
    Histogram original;
    original.add(5);
    Histogram copy(original);
    copy.add(5);
    Histogram assigned;
    assigned = original;
    assigned.add(7);
    EXPECT_EQ(buckets(original), (std::vector<std::pair<uint64_t, uint64_t>>{{5, 1}}));
    EXPECT_EQ(buckets(copy), (std::vector<std::pair<uint64_t, uint64_t>>{{5, 2}}));
    EXPECT_EQ(buckets(assigned), (std::vector<std::pair<uint64_t, uint64_t>>{{5, 1}, {7, 1}}));

    // The move targets keep the counts they took over: 2 from copy, plus one add after the move
    // and one after the move assignment, give 4.
    Histogram moved(std::move(copy));
    moved.add(5);
    Histogram target;
    target = std::move(moved);
    target.add(5);
    EXPECT_EQ(buckets(target), (std::vector<std::pair<uint64_t, uint64_t>>{{5, 4}}));

    // Merging into a never-used histogram must give it a band of its own first; the later add(5)
    // counts there and leaves original unchanged.
    Histogram empty;
    empty.merge(original);
    empty.add(5);
    EXPECT_EQ(buckets(empty), (std::vector<std::pair<uint64_t, uint64_t>>{{5, 2}}));
    EXPECT_EQ(buckets(original), (std::vector<std::pair<uint64_t, uint64_t>>{{5, 1}}));
}

// One bucket as for_each_span gives it: the least and greatest values counted, and how many.
struct Span {
    int64_t low, high;
    uint64_t count;
    bool operator==(const Span& o) const {
        return low == o.low && high == o.high && count == o.count;
    }
};
std::ostream& operator<<(std::ostream& out, const Span& s) {
    return out << "[" << s.low << ", " << s.high << "] x" << s.count;
}

std::vector<Span> spans(const Histogram& h) {
    std::vector<Span> out;
    h.for_each_span([&out](int64_t low, int64_t high, uint64_t count) {
        out.push_back({low, high, count});
    });
    return out;
}

// Below 0 the histogram is exact from -2**15, as above 0 to 2**15 - 1, and
// all of it comes out in increasing order.
TEST(Histogram, CountsNegativeValuesExactlyNearZeroAndInOrder) {
    // Negative values near zero are exact as well: -1 twice makes one span of count 2, and the
    // spans run ascending from -kExactBelow.
    const int64_t limit = static_cast<int64_t>(Histogram::kExactBelow);
    Histogram h;
    for (int64_t v :
         {int64_t{3}, int64_t{-1}, -limit, int64_t{0}, int64_t{-1}, limit - 1, int64_t{-7}})
        h.add(v);
    EXPECT_EQ(spans(h), (std::vector<Span>{{-limit, -limit, 1},
                                           {-7, -7, 1},
                                           {-1, -1, 2},
                                           {0, 0, 1},
                                           {3, 3, 1},
                                           {limit - 1, limit - 1, 1}}));
}

// Past the exact range a bucket holds the values of about 1/16384 of
// their size; it keeps the least and the greatest it counted, so that a
// value read from it is one that was counted, and its two ends hold all of
// them, on either side of 0.
TEST(Histogram, BucketsPastTheExactRangeKeepTheirLeastAndGreatestValues) {
    const int64_t limit = static_cast<int64_t>(Histogram::kExactBelow);
    const int64_t far = int64_t{1} << 40;  // buckets 2**26 wide
    for (int64_t sign : {1, -1}) {
        Histogram h;
        // Three values in one wide bucket: its span is far + 7 to far + 1000, the values counted,
        // not the bucket's edges.
        for (int64_t v : {far + 1000, far + 7, far + 500}) h.add(sign * v);
        h.add(sign * (limit + 5));  // a bucket 2 wide, one value in it
        auto got = spans(h);
        ASSERT_EQ(got.size(), 2u) << sign;
        // Spans come out ascending, so for positive values the near bucket comes first and for
        // negative ones the wide bucket does.
        Span near = sign > 0 ? got[0] : got[1];
        Span wide = sign > 0 ? got[1] : got[0];
        EXPECT_EQ(near, (Span{sign * (limit + 5), sign * (limit + 5), 1}));
        if (sign > 0)
            EXPECT_EQ(wide, (Span{far + 7, far + 1000, 3}));
        else
            EXPECT_EQ(wide, (Span{-(far + 1000), -(far + 7), 3}));
    }
    // merged, the ends are the ends of both
    Histogram a, b;
    // a holds far + 10 and far + 20, b holds far + 2 and far + 15; merged, the span runs from b's
    // least to a's greatest.
    a.add(far + 10);
    a.add(far + 20);
    b.add(far + 2);
    b.add(far + 15);
    a.merge(b);
    EXPECT_EQ(spans(a), (std::vector<Span>{{far + 2, far + 20, 4}}));
    // and a copy or a move counts on in its own memory
    Histogram copy(a);
    copy.add(far + 30);
    Histogram moved(std::move(copy));
    moved.add(1);
    // far + 30 from the copy and 1 from the move show up only in moved; a still holds its 4
    // values.
    EXPECT_EQ(spans(moved), (std::vector<Span>{{1, 1, 1}, {far + 2, far + 30, 5}}));
    EXPECT_EQ(spans(a), (std::vector<Span>{{far + 2, far + 20, 4}}));
}

}  // namespace
