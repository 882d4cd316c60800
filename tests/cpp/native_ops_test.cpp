// The overflow-checked int product of the native path. The test build also
// compiles this file with QX_PORTABLE_OVERFLOW_CHECK (quorvex_core_portable_tests),
// so the branch that MSVC takes is tested on every compiler.
#include "core/native_ops.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace {

using qx::core::exact_product;
using qx::core::OutOfRange;

// Builds 2**e as an int64_t, so e must stay below 63; for example, p(26) * p(27) gives exactly
// 2**53, the edge that the cases probe.
constexpr int64_t p(int e) { return int64_t{1} << e; }

struct Product {
    int64_t a, b;
    bool fits;  // the product lies within +-2**53
    const char* why;
};
// Makes gtest label each parameterised case by its why text rather than by the raw bytes of the
// struct.
void PrintTo(const Product& c, std::ostream* os) { *os << c.why; }

class ExactProduct : public testing::TestWithParam<Product> {};

// Both argument orders are checked, so any branch that depends on which factor is larger or
// negative is exercised either way.
TEST_P(ExactProduct, IsTheProductOrOutOfRange) {
    const Product& c = GetParam();
    if (c.fits) {
        // The plain product is formed only for cases marked fits, which lie within +-2**53 and so
        // cannot overflow int64_t.
        EXPECT_EQ(exact_product(c.a, c.b), c.a * c.b);
        EXPECT_EQ(exact_product(c.b, c.a), c.a * c.b);
    } else {
        EXPECT_THROW(exact_product(c.a, c.b), OutOfRange);
        EXPECT_THROW(exact_product(c.b, c.a), OutOfRange);
    }
}

// Some cases wrap int64 rather than merely exceed 2**53: p(32) * p(32) wraps to 0, and 3037000500
// squared is 9223372037000250000, just above INT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    Products, ExactProduct,
    testing::Values(Product{0, p(53), true, "zero times the limit"},
                    Product{0, 0, true, "zero times zero"},
                    Product{-1, p(53), true, "minus one times the limit"},
                    Product{-p(53), -1, true, "the negative limit negated"},
                    Product{p(26), p(27), true, "exactly 2**53"},
                    Product{-p(26), p(27), true, "exactly -2**53"},
                    Product{p(26) + 1, p(27), false, "just above 2**53"},
                    Product{3, (p(53) + 2) / 3, false, "odd factors just above 2**53"},
                    Product{p(31) + 7, p(21) - 1, true, "above 2**31, the Windows long"},
                    Product{p(32), p(32), false, "2**64 wraps int64 to zero"},
                    Product{p(32) + 1, p(32) - 1, false, "2**64 - 1 wraps to -1"},
                    Product{3037000500, 3037000500, false, "just above INT64_MAX"},
                    Product{p(53), p(53), false, "the limit squared"},
                    Product{-p(53), p(53), false, "the limits' negative product"}));

}  // namespace
