// round2 must give exactly what Python's round(x, 2) gives on a float;
// the expected values below were taken from CPython, as hex floats so no
// decimal parsing sits between them and the test.
#include "core/native_ops.hpp"
#include "core/round2.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

namespace {

using qx::core::round2;

uint64_t bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Bit equality, so -0.0 and 0.0 are told apart.
testing::AssertionResult same_double(double expected, double actual) {
    if (bits(expected) == bits(actual)) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << std::hexfloat << "expected " << expected << ", got " << actual;
}

struct Case {
    double x, expected;
    const char* why;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.why; }

class Round2Cases : public testing::TestWithParam<Case> {};

TEST_P(Round2Cases, MatchesPython) {
    const Case& c = GetParam();
    EXPECT_TRUE(same_double(c.expected, round2(c.x)))
        << std::hexfloat << "x = " << c.x << " (" << c.why << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Ties, Round2Cases,
    testing::Values(
        // Exact binary ties go to the even hundredth.
        Case{0x1p-3, 0x1.eb851eb851eb8p-4, "0.125 -> 0.12"},
        Case{0x1.8p-2, 0x1.851eb851eb852p-2, "0.375 -> 0.38"},
        Case{0x1.4p-1, 0x1.3d70a3d70a3d7p-1, "0.625 -> 0.62"},
        Case{0x1.cp-1, 0x1.c28f5c28f5c29p-1, "0.875 -> 0.88"},
        Case{-0x1p-3, -0x1.eb851eb851eb8p-4, "-0.125 -> -0.12"},
        Case{-0x1.8p-2, -0x1.851eb851eb852p-2, "-0.375 -> -0.38"},
        Case{0x1.2p+0, 0x1.1eb851eb851ecp+0, "1.125 -> 1.12"},
        Case{0x1.78c29c4p+23, 0x1.78c29c3d70a3dp+23, "12345678.125 -> 12345678.12"},
        Case{0x1.78c29ccp+23, 0x1.78c29cc28f5c3p+23, "12345678.375 -> 12345678.38"}));

INSTANTIATE_TEST_SUITE_P(
    DecimalLookalikes, Round2Cases,
    testing::Values(
        // The decimal text looks like a tie; the binary value decides.
        Case{0x1.5666666666666p+1, 0x1.55c28f5c28f5cp+1, "2.675 is below: 2.67"},
        Case{0x1.0147ae147ae14p+0, 0x1p+0, "1.005 is below: 1.0"},
        Case{0x1.03d70a3d70a3dp+0, 0x1.028f5c28f5c29p+0, "1.015 is below: 1.01"},
        Case{0x1.47ae147ae147bp-8, 0x1.47ae147ae147bp-7, "0.005 is above: 0.01"},
        Case{0x1.eb851eb851eb8p-7, 0x1.47ae147ae147bp-7, "0.015 is below: 0.01"},
        Case{0x1.999999999999ap-6, 0x1.eb851eb851eb8p-6, "0.025 is above: 0.03"},
        Case{0x1.fd70a3d70a3d7p-1, 0x1.fae147ae147aep-1, "0.995 is below: 0.99"},
        Case{0x1.8ffae147ae148p+6, 0x1.9p+6, "99.995 is above: 100.0"},
        Case{0x1.3333333333334p-2, 0x1.3333333333333p-2, "0.1 + 0.2 -> 0.3"}));

INSTANTIATE_TEST_SUITE_P(
    Signs, Round2Cases,
    testing::Values(Case{-0x1.0624dd2f1a9fcp-10, -0.0, "-0.001 keeps its sign"},
                    Case{-0x1.479d4d834091cp-8, -0.0, "-0.004999"},
                    Case{-0x1.47ae147ae147bp-8, -0x1.47ae147ae147bp-7, "-0.005 -> -0.01"},
                    Case{0.0, 0.0, "zero"}, Case{-0.0, -0.0, "negative zero"}));

INSTANTIATE_TEST_SUITE_P(Tiny, Round2Cases,
                         testing::Values(Case{0x0.0000000000001p-1022, 0.0, "smallest subnormal"},
                                         Case{-0x0.0000000000001p-1022, -0.0, "negative subnormal"},
                                         Case{0x0.fffffffffffffp-1022, 0.0, "largest subnormal"},
                                         Case{0x1p-1022, 0.0, "smallest normal"},
                                         Case{0x1.79ca10c924223p-67, 0.0, "1e-20"},
                                         Case{0x1p-11, 0.0, "2**-11: 63 fraction bits"},
                                         Case{0x1.fffffffffffffp-12, 0.0,
                                              "64 fraction bits, past the word"},
                                         Case{0x1.a36e2eb1c432dp-12, 0.0, "0.0004"}));

INSTANTIATE_TEST_SUITE_P(
    Large, Round2Cases,
    testing::Values(
        // Just below 2**46 rounding still moves a value...
        Case{0x1.ffffffffffffep+45, 0x1.ffffffffffffdp+45, "70368744177663.984 -> .98"},
        Case{0x1.ffffffffffff0p+45, 0x1.ffffffffffff1p+45, "tie .875 -> .88"},
        Case{0x1.fffffffffffffp+45, 0x1.fffffffffffffp+45, "largest below 2**46"},
        // ...from 2**46 on it never does.
        Case{0x1p+46, 0x1p+46, "2**46"},
        Case{0x1.0000000000001p+46, 0x1.0000000000001p+46, "after"},
        Case{1e15 + 0.125, 1e15 + 0.125, "1e15 + 0.125"}, Case{0x1p+53, 0x1p+53, "2**53"},
        Case{-0x1p+53, -0x1p+53, "-2**53"}, Case{1e300, 1e300, "1e300"},
        Case{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), "max"},
        Case{2.5, 2.5, "already two decimals"}, Case{7.0, 7.0, "integral"}));

// The stake is round(base_unit * len(corners) + bet_amount_on_split, 2), each
// operation rounded as Python rounds it. A build that lets the compiler fuse
// the multiply and the add (-ffp-contract=fast, /fp:contract, /fp:fast on a
// target with FMA) gets 83.71 here instead of Python's 83.72.
TEST(Round2, StakeOfProductAndSumIsNotContracted) {
    using qx::core::Num;
    using Ops = qx::core::NativeOps<Num>;
    volatile double base_unit = 0x1.61a1cac083126p+3;  // 11.050999999999998
    volatile double split = 0x1.c75c28f5c28f6p+4;      // 28.46
    Num stake = Ops::round2(
        Ops::add(Ops::mul(Num::of_float(base_unit), Ops::integer(5)), Num::of_float(split)));
    EXPECT_TRUE(same_double(0x1.4ee147ae147aep+6, stake.d))
        << "round(11.050999999999998 * 5 + 28.46, 2)";
}

TEST(Round2, NonFinitePassThrough) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(same_double(inf, round2(inf)));
    EXPECT_TRUE(same_double(-inf, round2(-inf)));
    EXPECT_TRUE(std::isnan(round2(std::numeric_limits<double>::quiet_NaN())));
}

// Pairs (x, round(x, 2)) that the build wrote with the Python the module
// runs under: random bit patterns, ties and their neighbours, three-decimal
// values and the neighbourhood of 2**46.
TEST(Round2, AgreesWithPythonOnGeneratedCases) {
    std::FILE* f = std::fopen(QX_ROUND2_CASES, "rb");
    if (f == nullptr) GTEST_SKIP() << "no case file " << QX_ROUND2_CASES;
    std::vector<double> pairs(2 << 16);
    size_t total = 0;
    int failures = 0;
    while (size_t got = std::fread(pairs.data(), sizeof(double), pairs.size(), f)) {
        for (size_t k = 0; k + 1 < got; k += 2) {
            double x = pairs[k], expected = pairs[k + 1];
            if (bits(round2(x)) != bits(expected) && ++failures <= 10)
                ADD_FAILURE() << std::hexfloat << "round2(" << x << ") = " << round2(x)
                              << ", Python: " << expected;
        }
        total += got / 2;
    }
    std::fclose(f);
    EXPECT_EQ(failures, 0);
    EXPECT_GT(total, 1000000u);
}

}  // namespace
