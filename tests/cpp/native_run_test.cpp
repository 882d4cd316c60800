// The amount types a run may take against the Num values they stand in
// for: which inputs choose which type, the bounds where hundredths tie, and
// whole runs on the same draws giving the same answers and leaving the
// generator in the same place.
#include "core/mersenne.hpp"
#include "core/native_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace qx::core {
namespace {

Num i(int64_t v) { return Num::of_int(v); }
Num f(double v) { return Num::of_float(v); }

struct HundredthsCase {
    Num x;
    bool qualifies;
    int64_t cents;
    const char* why;
};
void PrintTo(const HundredthsCase& c, std::ostream* os) { *os << c.why; }

class Hundredths : public testing::TestWithParam<HundredthsCase> {};

TEST_P(Hundredths, OnlyDoublesNearestToAHundredthWithinTheBound) {
    const HundredthsCase& c = GetParam();
    int64_t cents = -1;
    ASSERT_EQ(hundredths_of(c.x, kCentsInputLimit, cents), c.qualifies);
    if (c.qualifies) {
        EXPECT_EQ(cents, c.cents);
    }
}

constexpr int64_t kLargestUnits = kCentsInputLimit / 100;  // 10737418.24 at most

INSTANTIATE_TEST_SUITE_P(
    Inputs, Hundredths,
    testing::Values(
        HundredthsCase{i(7), true, 700, "an int"},
        HundredthsCase{i(-kLargestUnits), true, -kLargestUnits * 100, "the most negative int"},
        HundredthsCase{i(kLargestUnits + 1), false, 0, "an int past the bound"},
        HundredthsCase{f(kCentsInputLimit / 100.0), true, kCentsInputLimit,
                       "the float on the bound"},
        HundredthsCase{f((kCentsInputLimit + 1) / 100.0), false, 0, "a hundredth past the bound"},
        HundredthsCase{f(-(kCentsInputLimit + 1) / 100.0), false, 0,
                       "a hundredth below the negative bound"},
        HundredthsCase{f(0.1), true, 10, "0.1"},
        HundredthsCase{f(-250.75), true, -25075, "-250.75"},
        HundredthsCase{f(2.675), false, 0, "2.675, stored just below the tie"},
        HundredthsCase{f(0.125), false, 0, "a tie at the third decimal"},
        HundredthsCase{f(0.005), false, 0, "0.005"}, HundredthsCase{f(10.375), false, 0, "10.375"},
        HundredthsCase{f(0.1 + 0.2), false, 0, "0.1 + 0.2, one step off 0.3"},
        HundredthsCase{f(-0.0), true, 0, "negative zero"},
        HundredthsCase{f(5e-324), false, 0, "a subnormal"},
        HundredthsCase{f(std::nextafter(1.0, 2.0)), false, 0, "one step above 1"},
        HundredthsCase{f(static_cast<double>(kLargestUnits)), true, kLargestUnits * 100,
                       "the largest whole float within the bound"},
        HundredthsCase{f(std::ldexp(1.0, 46)), false, 0, "2**46"},
        HundredthsCase{f(std::ldexp(1.0, 53)), false, 0, "2**53"},
        HundredthsCase{f(std::numeric_limits<double>::infinity()), false, 0, "inf"},
        HundredthsCase{f(std::numeric_limits<double>::quiet_NaN()), false, 0, "NaN"}));

struct KindCase {
    Num base_unit, initial_balance, goal, max_loss;
    AmountKind kind;
    const char* why;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.why; }

class Kinds : public testing::TestWithParam<KindCase> {};

TEST_P(Kinds, NarrowestTypeThatKeepsPythonsValues) {
    const KindCase& c = GetParam();
    EXPECT_EQ(NativeRun(c.base_unit, c.initial_balance, c.goal, c.max_loss).kind(), c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Kinds,
    testing::Values(
        KindCase{i(1), i(100), i(10), i(50), AmountKind::Int, "all ints"},
        KindCase{i(1), i(kIntInputLimit), i(10), i(-kIntInputLimit), AmountKind::Int,
                 "ints on the bound"},
        KindCase{i(1), i(kIntInputLimit + 1), i(10), i(50), AmountKind::Num,
                 "an int past the bound"},
        KindCase{i(1), i(int64_t{1} << 53), i(10), i(50), AmountKind::Num, "an int of 2**53"},
        KindCase{i(0), i(100), i(10), i(50), AmountKind::Num, "a base unit of 0"},
        KindCase{i(-1), i(100), i(10), i(50), AmountKind::Num, "a negative base unit"},
        KindCase{f(-0.5), i(100), i(10), i(50), AmountKind::Float, "a negative float base unit"},
        KindCase{f(0.5), f(kCentsInputLimit / 100.0), i(10), i(50), AmountKind::Cents,
                 "a balance on the bound of hundredths"},
        KindCase{f(0.5), f((kCentsInputLimit + 1) / 100.0), i(10), i(50), AmountKind::Float,
                 "a balance a hundredth past it"},
        KindCase{f(0.1), f(100.0), f(10.5), f(50.25), AmountKind::Cents, "two-decimal floats"},
        KindCase{i(1), f(100.37), i(10), i(50), AmountKind::Cents, "int base unit, float balance"},
        KindCase{f(0.5), i(100), i(10), i(50), AmountKind::Cents, "float base unit, int limits"},
        KindCase{f(0.125), i(100), i(10), i(50), AmountKind::Float, "a third decimal"},
        KindCase{f(0.5), f(std::ldexp(1.0, 46)), i(10), i(50), AmountKind::Float,
                 "a float balance of 2**46"},
        KindCase{f(0.5), i(int64_t{1} << 53), i(1), i(50), AmountKind::Num,
                 "a target past 2**53 from ints"},
        KindCase{i(1), f(100.375), i(10), i(50), AmountKind::Num,
                 "int base unit, three-decimal balance"},
        KindCase{i(1), f(5e-324), i(10), i(50), AmountKind::Num, "a subnormal balance"},
        KindCase{f(0.25), f(-0.0), i(10), f(-0.0), AmountKind::Cents, "negative zeros"},
        KindCase{f(-0.0), f(-0.0), i(10), f(-0.0), AmountKind::Float, "a base unit of -0.0"}));

// Where the hundredths of a balance and a bound are equal, Python's doubles
// may still differ by a step: 0.01 + 0.05 is stored above 0.06.
TEST(CentsBounds, EqualHundredthsAreSettledByPythonsDoubles) {
    RunBounds<Cents> b(Cents{1}, Cents{5}, Cents{0});
    ASSERT_GT(0.01 + 0.05, 0.06);
    EXPECT_TRUE(b.below_target(Cents{6}));
    EXPECT_FALSE(b.reached(Cents{6}));
    EXPECT_TRUE(b.reached(Cents{7}));
    EXPECT_FALSE(b.below_target(Cents{7}));
    EXPECT_TRUE(b.below_target(Cents{5}));

    // floor = 0.0 - 0.01 and a stake of 0.07: -0.01 + 0.07 is stored above 0.06.
    RunBounds<Cents> c(Cents{0}, Cents{100}, Cents{1});
    ASSERT_GT(-0.01 + 0.07, 0.06);
    EXPECT_FALSE(c.covers(Cents{6}, Cents{7}));
    EXPECT_TRUE(c.covers(Cents{7}, Cents{7}));
    EXPECT_FALSE(c.covers(Cents{5}, Cents{7}));

    // And where the doubles agree, equal hundredths do cover.
    RunBounds<Cents> d(Cents{10000}, Cents{1000}, Cents{5000});
    EXPECT_TRUE(d.covers(Cents{5005}, Cents{5}));
    EXPECT_TRUE(d.reached(Cents{11000}));
}

TEST(CentsArithmetic, WholeFactorsScaleHundredths) {
    EXPECT_EQ((Cents{25} * Whole{3}).c, 75);
    EXPECT_EQ((Whole{12} * Cents{10}).c, 120);
    EXPECT_EQ(Cents(Whole{-4}).c, -400);
    EXPECT_EQ((Cents{-7} + Cents{3} - Cents{10}).c, -14);
}

// ---- how far a run reaches: within kRunReach times its largest input ----

// The largest magnitude among a run's state values: the balance and the
// best balance so far, the stake, and the loss floor plus the stake as the
// next check adds them. Every other value is a partial sum of positive
// terms on the way to one of these.
template <class A>
struct Reach {
    A floor;
    int64_t largest = 0;

    static int64_t magnitude(Int53 a) { return a.i < 0 ? -a.i : a.i; }
    static int64_t magnitude(Cents a) { return a.c < 0 ? -a.c : a.c; }
    template <class State>
    void opened(const State& s) {
        take(s);
    }
    template <class State>
    void settled(const State& s, const A&) {
        take(s);
    }
    template <class State>
    void take(const State& s) {
        for (A a : {s.balance, s.last_balance, s.bet_amount, floor + s.bet_amount})
            largest = std::max(largest, magnitude(a));
    }
};

Mersenne seeded(uint32_t seed);

struct Draw {
    Mersenne& mt;
    int operator()() { return mt.spin(); }
};

// Inputs at the type's limit and base units from the limit down to a
// 4096th of it, with bounds of every sign: the runs stay within reach.
template <class A>
void check_reach(int64_t limit, A (*amount)(int64_t)) {
    Mersenne mt = seeded(7);
    Draw draw{mt};
    int64_t largest = 0;
    for (int trial = 0; trial < 400; ++trial) {
        auto any = [&] {
            return static_cast<int64_t>(mt.next_u32() % 2049) * (limit / 1024) - limit;
        };
        int64_t base_unit = std::max<int64_t>(1, limit >> (mt.next_u32() % 13));
        int64_t inputs[3] = {any(), any(), any()};
        inputs[mt.next_u32() % 3] = (mt.next_u32() & 1) != 0 ? limit : -limit;
        A b = amount(base_unit), initial = amount(inputs[0]), goal = amount(inputs[1]),
          max_loss = amount(inputs[2]);
        for (int run = 0; run < 20; ++run) {
            NativeOps<A> ops;
            Reach<A> reach{initial - max_loss};
            simulate_run(ops, draw, b, initial, goal, max_loss, reach);
            ASSERT_LE(reach.largest, kRunReach * limit)
                << base_unit << ", " << inputs[0] << ", " << inputs[1] << ", " << inputs[2];
            largest = std::max(largest, reach.largest);
        }
    }
    // the runs did go well past their inputs
    EXPECT_GT(largest, 4 * limit);
}

TEST(RunReach, IntsStayWithinReachOfTheirInputs) {
    check_reach<Int53>(kIntInputLimit, [](int64_t v) { return Int53{v}; });
    EXPECT_LE(kRunReach * kIntInputLimit, int64_t{1} << 53);
}

TEST(RunReach, HundredthsStayWithinReachOfTheirInputs) {
    check_reach<Cents>(kCentsInputLimit, [](int64_t v) { return Cents{v}; });
    EXPECT_LE(kRunReach * kCentsInputLimit, Cents::kLimit);
}

// ---- whole runs: the chosen type against Num values on the same draws ----

Mersenne seeded(uint32_t seed) {
    Mersenne mt;
    uint32_t x = seed;
    for (auto& word : mt.words) word = x = x * 1664525u + 1013904223u;
    mt.index = Mersenne::N;
    return mt;
}

struct RunCase {
    Num base_unit, initial_balance, goal, max_loss;
    AmountKind kind;
    const char* why;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.why; }

class SameRuns : public testing::TestWithParam<RunCase> {};

// One run on Num values: 1 if it reached the goal, else 0.
int num_run(Draw& draw, const RunCase& c) {
    return static_cast<int>(
        successes_as(draw, c.base_unit, c.initial_balance, c.goal, c.max_loss, 1));
}

TEST_P(SameRuns, ManyAtOnceAsOneByOne) {
    const RunCase& c = GetParam();
    const NativeRun chosen(c.base_unit, c.initial_balance, c.goal, c.max_loss);
    EXPECT_EQ(chosen.may_leave_range(), c.kind == AmountKind::Num);
    if (chosen.may_leave_range()) return;  // the caller plays those one run at a time
    Mersenne batch = seeded(11), single = seeded(11);
    Draw batch_draw{batch}, single_draw{single};
    long long one_by_one = 0;
    for (int run = 0; run < 500; ++run) one_by_one += num_run(single_draw, c);
    EXPECT_EQ(chosen.successes(batch_draw, 500), one_by_one);
    EXPECT_EQ(batch.index, single.index);
    EXPECT_EQ(batch.words, single.words);
}

TEST_P(SameRuns, AsNumValuesOnTheSameDraws) {
    const RunCase& c = GetParam();
    const NativeRun chosen(c.base_unit, c.initial_balance, c.goal, c.max_loss);
    ASSERT_EQ(chosen.kind(), c.kind);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Mersenne fast = seeded(seed), num = seeded(seed);
        Draw fast_draw{fast}, num_draw{num};
        int fell_back = 0;
        for (int run = 0; run < 300; ++run) {
            int expected = -1;  // -1: OutOfRange
            try {
                expected = num_run(num_draw, c);
            } catch (const OutOfRange&) {}
            fast.checkpoint();
            int got = -1;
            try {
                got = chosen(fast_draw);
            } catch (const OutOfRange&) {}
            if (got == -1 && expected != -1) {
                // A narrower type may hand a run back; the caller then replays
                // it, as here with Num values.
                ++fell_back;
                fast.rewind();
                got = num_run(fast_draw, c);
            }
            ASSERT_EQ(got, expected) << "seed " << seed << ", run " << run;
            if (expected == -1) {
                // Both stopped mid-run; the caller replays from its checkpoint.
                num = fast;
                continue;
            }
            ASSERT_EQ(fast.index, num.index) << "seed " << seed << ", run " << run;
            ASSERT_EQ(fast.words, num.words) << "seed " << seed << ", run " << run;
        }
        EXPECT_EQ(fell_back, 0) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SameRuns,
    testing::Values(
        RunCase{f(0.1), f(100.0), f(10.5), f(50.25), AmountKind::Cents, "0.1, 100.0, 10.5, 50.25"},
        RunCase{f(0.5), f(250.75), i(25), i(100), AmountKind::Cents, "0.5, 250.75, 25, 100"},
        RunCase{f(0.01), f(0.01), f(0.05), f(0.07), AmountKind::Cents,
                "cents whose sums are stored off the decimal"},
        RunCase{f(0.07), f(0.3), f(0.1), f(0.2), AmountKind::Cents, "0.1 + 0.2 territory"},
        RunCase{i(1), f(100.37), i(10), f(49.99), AmountKind::Cents, "int stakes, float balance"},
        RunCase{f(2.5), i(0), i(30), i(100), AmountKind::Cents, "float base unit, int limits"},
        RunCase{f(0.5), f(-0.0), f(5.0), f(20.0), AmountKind::Cents, "a balance of -0.0"},
        RunCase{f(0.2), f(3.0), f(0.5), f(-0.0), AmountKind::Cents, "a max loss of -0.0"},
        RunCase{f(0.25), f(-40.5), f(7.12), f(0.02), AmountKind::Cents, "negative balance"},
        RunCase{f(1.0), f(kLargestUnits - 1000.0), f(100.0), f(500.0), AmountKind::Cents,
                "near the bound of whole hundredths"},
        RunCase{f(kCentsInputLimit / 6400.0), f(0.0), f(kCentsInputLimit / 100.0),
                f(kCentsInputLimit / 100.0), AmountKind::Cents,
                "stakes up to the widest bounds of hundredths"},
        RunCase{f(kCentsInputLimit / 100.0), f(kCentsInputLimit / 100.0),
                f(kCentsInputLimit / 100.0), f(kCentsInputLimit / 100.0), AmountKind::Cents,
                "every input on the bound of hundredths"},
        RunCase{i(kIntInputLimit / 64), i(0), i(kIntInputLimit), i(kIntInputLimit), AmountKind::Int,
                "stakes up to the widest bounds of ints"},
        RunCase{i(kIntInputLimit), i(-kIntInputLimit), i(kIntInputLimit), i(-kIntInputLimit),
                AmountKind::Int, "every int on the bound"},
        RunCase{f(0.1), f(std::ldexp(1.0, 42) + 0.125), f(10.5), f(60.25), AmountKind::Float,
                "a balance near 2**42 with a third decimal"},
        RunCase{f(0.125), f(100.0), f(10.5), f(50.25), AmountKind::Float,
                "a base unit tied at the third decimal"},
        RunCase{f(0.3), f(std::ldexp(1.0, 46)), i(8), i(30), AmountKind::Float, "2**46"},
        RunCase{f(0.5), f(std::ldexp(1.0, 47) + 64.0), f(1000.0), f(2000.0), AmountKind::Float,
                "past 2**46, where rounding changes nothing"},
        RunCase{f(0.1), f(5e-324), f(2.0), f(3.0), AmountKind::Float, "a subnormal balance"},
        RunCase{i(3), f(100.375), i(10), i(50), AmountKind::Num,
                "int base unit, a balance tied at the third decimal"},
        RunCase{i(1), f(std::ldexp(1.0, 45) + 0.5), i(12), i(40), AmountKind::Num,
                "int base unit, float balance near 2**45"}));

// The copies that use the population-count instruction run wherever the
// processor has it, as the system itself reports its flags: Linux in
// /proc/cpuinfo, which wine shows a Windows program as Z:\proc\cpuinfo.
// Compilers' own feature checks have answered "no" on every processor in
// some runtimes, which left those copies unused.
TEST(PopcntCopies, ChosenWhereTheProcessorHasTheInstruction) {
#ifndef QX_POPCNT_RUN
    GTEST_SKIP() << "no such copies for this compiler or processor";
#else
    std::FILE* info = nullptr;
    for (const char* path : {"/proc/cpuinfo", "Z:\\proc\\cpuinfo"})
        if ((info = std::fopen(path, "r")) != nullptr) break;
    if (info == nullptr) GTEST_SKIP() << "the processor's flags are not readable here";
    std::string flags;
    char line[4096];
    while (std::fgets(line, sizeof line, info) != nullptr) {
        if (std::strncmp(line, "flags", 5) == 0) {
            flags = std::string(" ") + (std::strchr(line, ':') + 1);
            break;
        }
    }
    std::fclose(info);
    ASSERT_FALSE(flags.empty()) << "no flags line";
    bool listed = flags.find(" popcnt") != std::string::npos;
    EXPECT_EQ(has_popcnt(), listed);
#endif
}

}  // namespace
}  // namespace qx::core
