// The progression rules on machine values, with the state in view.
#include "core/live_policy.hpp"
#include "core/native_ops.hpp"
#include "core/progression.hpp"
#include "core/simulation.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace qx::core {

// A stake rule in a failure message (found by argument lookup, so outside
// the unnamed namespace).
void PrintTo(const StakeRule& rule, std::ostream* out) {
    static const char* const kTerms[] = {"Grow", "Double", "Keep", "DoubleOnly", "AddBaseUnits"};
    *out << kTerms[static_cast<int>(rule.term)] << "(" << rule.doublings << ")";
}

namespace {

using Ops = NativeOps<Num>;
using State = BettingState<Ops>;

struct Fixture {
    Ops ops;
    SimulatedPolicy policy;
    State s;
    Progression<Ops> p{ops, policy, s};

    explicit Fixture(Num base_unit = Num::of_int(1), Num balance = Num::of_int(100)) {
        s.base_unit = base_unit;
        s.balance = balance;
        s.last_balance = balance;
    }
    // The stake is taken before every settlement, as a run does.
    void spin(int result) {
        s.balance = round2(s.balance - round2(s.bet_amount));
        p.settle(result);
    }
};

bool same(const Num& a, const Num& b) {
    return a.is_float == b.is_float && (a.is_float ? a.d == b.d : a.i == b.i);
}

#define EXPECT_AMOUNT(actual, expected) EXPECT_TRUE(same(actual, expected))

Num i(int64_t v) { return Num::of_int(v); }

TEST(Progression, OpeningOnZeroCoversZerosCornerOnly) {
    Fixture f;
    f.p.open_cycle(0);
    EXPECT_EQ(Ops::size(f.s.corners), 1);
    EXPECT_EQ(f.s.splits_history.bits, 0u);
    EXPECT_EQ(f.s.winning_streets.row_numbers, 0u);
    EXPECT_AMOUNT(f.s.bet_amount, i(1));
    EXPECT_AMOUNT(f.s.bet_amount_on_split, i(0));
}

TEST(Progression, OpeningStakeIsOneUnitPerCornerAndRow) {
    Fixture f;
    f.p.open_cycle(5);  // corners 1, 2, 4, 5 and row 2
    EXPECT_AMOUNT(f.s.bet_amount, i(5));
    EXPECT_TRUE(Ops::contains(f.s.splits_history, 2));
}

TEST(Progression, UncoveredZeroAtLevelTwoAddsItsCornerOnly) {
    Fixture f;
    f.p.open_cycle(20);  // rows 7; corners 16, 17, 19, 20
    f.spin(10);          // loss: level 2, row 4 and corners 7, 10 join
    ASSERT_EQ(f.s.level, 2);
    Num before = f.s.bet_amount;
    f.spin(0);  // loss on zero below level 6
    EXPECT_EQ(f.s.level, 2);
    EXPECT_EQ(Ops::size(f.s.corners), 1);  // corner 0 only
    EXPECT_AMOUNT(f.s.bet_amount_on_split, i(0));
    EXPECT_AMOUNT(f.s.bet_amount, before + i(1));
}

TEST(Progression, UncoveredZeroAtLevelsFourToFiveTakesTheNextLevelsFactor) {
    for (int level : {4, 5}) {
        Fixture f;
        f.p.open_cycle(20);  // stake 5
        f.s.level = level;
        f.spin(0);  // zero's corner joins: an addition cost of 1
        EXPECT_EQ(f.s.level, level);
        EXPECT_AMOUNT(f.s.bet_amount, i(2 * 5 + (1 << (level + 1 - 3)) * 1)) << level;
    }
}

TEST(Progression, ZeroAtLevelSixRaisesTheLevelAndOnlyDoubles) {
    Fixture f;
    f.p.open_cycle(20);
    f.s.level = 6;
    f.spin(0);
    EXPECT_EQ(f.s.level, 7);
    EXPECT_TRUE(Ops::contains(f.s.corners_history, 0));
    EXPECT_AMOUNT(f.s.bet_amount, i(10));
}

TEST(Progression, RowAndCornerCreditsBothApply) {
    Fixture f;
    f.p.open_cycle(5);  // 5 lies in row 2 and in four corners
    f.spin(5);
    // 12 for the row, then 9 for each of the four corners, after a stake of 5.
    EXPECT_AMOUNT(f.s.balance, i(100 - 5 + 12 + 36));
    EXPECT_EQ(f.s.level, 1);
}

TEST(Progression, BalanceEqualToTheLastFullWinIsAFullWin) {
    Fixture f;
    f.p.open_cycle(34);  // corner 31 and row 12
    f.s.bet_amount = i(12);
    f.spin(36);  // the row pays the stake back exactly; 36 isn't in corner 31
    EXPECT_AMOUNT(f.s.balance, i(100));
    EXPECT_EQ(f.s.level, 1);
    EXPECT_AMOUNT(f.s.bet_amount, i(2));  // reopened from 36: corner 32 and row 12
}

TEST(Progression, CreditsStopDoublingAtLevelSeven) {
    for (int level : {7, 8}) {
        Fixture f;
        f.p.open_cycle(34);
        f.s.level = level;
        f.s.last_balance = i(1000000);  // keep it a partial win
        f.s.bet_amount = i(0);
        f.spin(35);  // row 12, and corner 31 once
        EXPECT_AMOUNT(f.s.balance, i(100 + 192 + 144)) << level;
    }
}

TEST(Progression, PartialWinWithEveryCornerHeldAddsTheRowAlone) {
    Fixture f;
    f.p.open_cycle(5);              // corners 1, 2, 4, 5; row 2
    f.spin(11);                     // loss: corners 7, 8, 10, 11; row 4
    f.s.last_balance = i(1000000);  // keep the next win partial
    f.spin(8);                      // 8's corners 4, 5, 7, 8 are all held; row 3 isn't
    EXPECT_EQ(Ops::size(f.s.corners), 0);
    EXPECT_TRUE(f.s.add_split);
    EXPECT_EQ(f.s.level, 3);
    EXPECT_AMOUNT(f.s.bet_amount_on_split, i(1));
}

// simulate_run on scripted draws.
struct Script {
    std::vector<int> draws;
    size_t next = 0;
    int operator()() { return draws.at(next++); }
};

TEST(Simulation, GoalOfZeroSucceedsAfterTheOpeningDraw) {
    Ops ops;
    Script draw{{7}};
    EXPECT_TRUE(simulate_run(ops, draw, i(1), i(100), i(0), i(50)));
    EXPECT_EQ(draw.next, 1u);
}

TEST(Simulation, StakeAboveTheLossLimitPlaysNoSpin) {
    Ops ops;
    Script draw{{5}};  // opening stake 5
    EXPECT_FALSE(simulate_run(ops, draw, i(1), i(100), i(10), i(4)));
    EXPECT_EQ(draw.next, 1u);
}

TEST(Simulation, ExactlyTheFloorPlusTheStakeStillPlays) {
    Ops ops;
    Script draw{{5, 0, 0}};  // a stake of 5 on a floor of 95; the zero loses
    EXPECT_FALSE(simulate_run(ops, draw, i(1), i(100), i(10), i(5)));
    EXPECT_EQ(draw.next, 2u);  // one spin played, then the next stake no longer fits
}

TEST(Simulation, IntOverflowIsReported) {
    NativeOps<Num> ops;
    Script draw{{5, 5, 5, 5}};
    int64_t big = int64_t{1} << 52;
    EXPECT_THROW(simulate_run(ops, draw, i(big), i(big), i(big), i(big)), OutOfRange);
}

// An observer may refuse a stake: the run ends before taking it, short of
// the target, with the balance it has; one without lays() lays every stake.
struct RefusingObserver {
    long long refuse_at;  // the spin whose stake is refused
    long long asked = 0, spins = 0;
    template <class S>
    void opened(const S&) {}
    template <class S>
    bool lays(const S&, const Num&) {
        return ++asked <= refuse_at;
    }
    template <class S>
    void settled(const S&, const Num&) {
        ++spins;
    }
};

TEST(Simulation, AnObserverThatRefusesAStakeEndsTheRunBeforeIt) {
    // 5 opens (stake 5); the goal and the loss limit are far off
    for (long long refuse_at : {0, 1, 3}) {
        Ops ops;
        Script draw{{5, 0, 0, 0, 0, 0, 0, 0}};
        RefusingObserver watch{refuse_at};
        EXPECT_FALSE(simulate_run(ops, draw, i(1), i(100), i(1000), i(1000), watch));
        EXPECT_EQ(watch.spins, refuse_at);
        EXPECT_EQ(watch.asked, refuse_at + 1);
        EXPECT_EQ(draw.next, static_cast<size_t>(refuse_at) + 1);  // no draw for the refused spin
    }
    // refusing nothing is the run without an observer
    struct Lcg {
        uint32_t x;
        long long draws = 0;
        int operator()() {
            ++draws;
            x = x * 1103515245u + 12345u;
            return static_cast<int>((x >> 16) % 37);
        }
    };
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        Ops ops;
        Lcg alone{seed}, watched{seed};
        RefusingObserver all{1LL << 40};
        EXPECT_EQ(simulate_run(ops, watched, i(1), i(100), i(10), i(50), all),
                  simulate_run(ops, alone, i(1), i(100), i(10), i(50)));
        EXPECT_EQ(watched.draws, alone.draws);
        EXPECT_EQ(all.spins, alone.draws - 1);
    }
}

// A stake that rounds to 0.00 never moves the balance: the run gives up
// after the spin limit instead of running on.
TEST(Simulation, AStakeThatRoundsToNothingStopsAtTheSpinLimit) {
    Ops ops;
    long long draws = 0;
    auto draw = [&draws] { return static_cast<int>(++draws % 37); };
    EXPECT_THROW(simulate_run(ops, draw, Num::of_float(1e-6), i(100), i(10), i(50)),
                 SpinLimitReached);
    EXPECT_EQ(draws, kSpinLimit + 1);  // the opening draw and one per spin
}

// The order of a settlement's amount operations. On the Python-object path,
// which runs this same code, each is a Python operation that an amount type
// can see, so each must come where Python's left-to-right order puts it, and
// none may come that the rule taken does not use.
std::vector<std::string>* operation_log = nullptr;

std::string text(const Num& n) {
    std::ostringstream out;
    if (n.is_float)
        out << n.d;
    else
        out << n.i;
    return out.str();
}

struct LoggedOps : Ops {
    static void note(std::string entry) { operation_log->push_back(std::move(entry)); }
    static Num pow2(long long e) {
        note("2**" + std::to_string(e));
        return Ops::pow2(e);
    }
    static Num add(const Num& a, const Num& b) {
        note(text(a) + "+" + text(b));
        return Ops::add(a, b);
    }
    static Num mul(const Num& a, const Num& b) {
        note(text(a) + "*" + text(b));
        return Ops::mul(a, b);
    }
    static Num round2(const Num& a) {
        note("round " + text(a));
        return Ops::round2(a);
    }
    static bool ge(const Num& a, const Num& b) {
        note(text(a) + ">=" + text(b));
        return Ops::ge(a, b);
    }
};

// The live run's rules: credits that keep doubling, base units added for a
// zero loss at levels 4 and 5.
struct LiveRules : SimulatedPolicy {
    static constexpr bool kCappedCredits = false;
    static constexpr bool kZeroLossAddsBaseUnits = true;
};

template <class Policy>
struct Logged {
    LoggedOps ops;
    Policy policy;
    BettingState<LoggedOps> s;
    Progression<LoggedOps, Policy> p{ops, policy, s};
    std::vector<std::string> log;

    // Opens on 20 (corners 16, 17, 19, 20, row 7: a stake of 5).
    Logged() {
        operation_log = &log;
        s.base_unit = i(1);
        p.open_cycle(20);
    }
    ~Logged() { operation_log = nullptr; }

    std::vector<std::string> settle(int result, long long level, int64_t balance,
                                    int64_t last_balance) {
        s.level = level;
        s.balance = i(balance);
        s.last_balance = i(last_balance);
        log.clear();
        p.settle(result);
        return log;
    }
};

using Log = std::vector<std::string>;

// 10 loses and brings row 4 with corners 7 and 10: an addition cost of
// round(1 * 2 + 1, 2), computed after 2 * bet_amount where the rule doubles.
TEST(OperationOrder, LossRules) {
    EXPECT_EQ(Logged<SimulatedPolicy>().settle(10, 1, 95, 100),
              (Log{"1*2", "2+1", "round 3", "5+3", "round 8"}));
    EXPECT_EQ(Logged<SimulatedPolicy>().settle(10, 3, 95, 100),
              (Log{"2*5", "2**1", "1*2", "2+1", "round 3", "2*3", "10+6", "round 16"}));
    // at level 7 and above the stake only doubles: no addition cost
    for (long long level : {6, 7, 9}) {
        EXPECT_EQ(Logged<SimulatedPolicy>().settle(10, level, 95, 100), (Log{"2*5", "round 10"}))
            << level;
        EXPECT_EQ(Logged<LiveRules>().settle(10, level, 95, 100), (Log{"2*5", "round 10"}))
            << level;
    }
}

TEST(OperationOrder, ZeroLossAtLevelFour) {
    // zero's corner joins: an addition cost of round(1 * 1 + 0, 2)
    EXPECT_EQ(Logged<SimulatedPolicy>().settle(0, 4, 95, 100),
              (Log{"2*5", "2**2", "1*1", "1+0", "round 1", "4*1", "10+4", "round 14"}));
    // the live run adds 2 ** (level - 3) * round(base_unit, 2) and no cost
    EXPECT_EQ(Logged<LiveRules>().settle(0, 4, 95, 100),
              (Log{"2**1", "round 1", "2*1", "5+2", "round 7"}));
}

// 21 is on the held row 7 and in two held corners: both credits, then a
// partial win that keeps the stake and computes no addition cost.
TEST(OperationOrder, PartialWinThatKeepsTheStake) {
    Log at_five{"2**2", "12*4", "48*1",  "0+48",      "round 48",   "2**2",      "9*4",
                "36*1", "36*2", "48+72", "round 120", "round 1000", "120>=1000", "round 5"};
    EXPECT_EQ(Logged<SimulatedPolicy>().settle(21, 5, 0, 1000), at_five);
    EXPECT_EQ(Logged<LiveRules>().settle(21, 5, 0, 1000), at_five);
    EXPECT_EQ(Logged<SimulatedPolicy>().settle(21, 8, 0, 1000),
              (Log{"192*1", "0+192", "round 192", "144*1", "144*2", "192+288", "round 480",
                   "round 1000", "480>=1000", "round 5"}));
    EXPECT_EQ(Logged<LiveRules>().settle(21, 8, 0, 1000),
              (Log{"2**5", "12*32", "384*1", "0+384", "round 384", "2**5", "9*32", "288*1", "288*2",
                   "384+576", "round 960", "round 1000", "960>=1000", "round 5"}));
}

// ---- The rules by level ----

// The rules as progression.hpp's comment writes them, level by level.
struct WrittenCredit {
    long long factor;  // stakes per unit credit
    bool by_power;     // credit * 2 ** (level - 3) * bu, not as one number
};

struct LevelRules {
    long long level;
    WrittenCredit capped_credit, live_credit;
    StakeRule partial_win[2];  // holding the rows; adding one (add_split)
    StakeRule loss[2];         // on a number; on zero
    StakeRule live_loss[2];
    bool zero_raises_level;
    // The live table after a loss (on a number; on zero): double control,
    // addition.
    bool live_doubles[2], live_adds[2];
};

constexpr WrittenCredit kOneStake{1, false};
constexpr WrittenCredit kSixteenStakes{16, false};  // 192 and 144
constexpr WrittenCredit power(long long factor) { return {factor, true}; }
constexpr StakeRule kGrow{StakeTerm::Grow};
constexpr StakeRule kKeep{StakeTerm::Keep};
constexpr StakeRule kDoubleOnly{StakeTerm::DoubleOnly};
constexpr StakeRule doubled(long long doublings) { return {StakeTerm::Double, doublings}; }
constexpr StakeRule base_units(long long doublings) { return {StakeTerm::AddBaseUnits, doublings}; }

// Each row: the level and its credits (capped, live); the stake rules
// after a partial win (holding the rows, adding one), a simulated loss and
// a live loss (on a number, on zero); whether a zero raises the level, and
// the live table after a loss (on a number, on zero) as double control and
// addition.
// clang-format off
const LevelRules kWrittenRules[] = {
    {1, kOneStake, kOneStake,
     {kGrow, kGrow}, {kGrow, kGrow}, {kGrow, kGrow},
     false, {false, false}, {true, true}},
    {2, kOneStake, kOneStake,
     {kGrow, kGrow}, {kGrow, kGrow}, {kGrow, kGrow},
     false, {false, false}, {true, true}},
    {3, kOneStake, kOneStake,
     {kGrow, kGrow}, {kGrow, kGrow}, {kGrow, kGrow},
     false, {false, false}, {true, true}},
    {4, power(2), power(2),
     {kKeep, doubled(1)}, {doubled(1), doubled(2)}, {doubled(1), base_units(1)},
     false, {true, false}, {true, true}},
    {5, power(4), power(4),
     {kKeep, doubled(2)}, {doubled(2), doubled(3)}, {doubled(2), base_units(2)},
     false, {true, false}, {true, true}},
    {6, power(8), power(8),
     {kKeep, doubled(3)}, {doubled(3), doubled(4)}, {doubled(3), base_units(3)},
     true, {true, false}, {true, true}},
    {7, kSixteenStakes, power(16),
     {kKeep, kKeep}, {kDoubleOnly, kDoubleOnly}, {kDoubleOnly, kDoubleOnly},
     true, {true, true}, {false, false}},
    {8, kSixteenStakes, power(32),
     {kKeep, kKeep}, {kDoubleOnly, kDoubleOnly}, {kDoubleOnly, kDoubleOnly},
     true, {true, true}, {false, false}},
};
// clang-format on

void PrintTo(const LevelRules& rules, std::ostream* out) { *out << "level " << rules.level; }

class LevelRule : public testing::TestWithParam<LevelRules> {};

TEST_P(LevelRule, IsAsWritten) {
    const LevelRules& w = GetParam();
    const long long level = w.level;
    for (bool capped : {true, false}) {
        const WrittenCredit& credit = capped ? w.capped_credit : w.live_credit;
        CreditRule rule = credit_rule(level, capped);
        EXPECT_EQ(rule.factor(), credit.factor)
            << "credit at level " << level << ", capped " << capped;
        EXPECT_EQ(rule.by_power, credit.by_power)
            << "credit at level " << level << ", capped " << capped;
    }
    for (int flag = 0; flag < 2; ++flag) {
        EXPECT_EQ(partial_win_rule(level, flag), w.partial_win[flag])
            << "partial win at level " << level << ", add_split " << flag;
        EXPECT_EQ(loss_rule(level, flag, SimulatedPolicy::kZeroLossAddsBaseUnits), w.loss[flag])
            << "simulated loss at level " << level << ", zero " << flag;
        EXPECT_EQ(loss_rule(level, flag, LivePolicy::kZeroLossAddsBaseUnits), w.live_loss[flag])
            << "live loss at level " << level << ", zero " << flag;
    }
    EXPECT_EQ(zero_raises_level(level), w.zero_raises_level) << "a zero at level " << level;
}

// The live table after a loss at the level it reached.
TEST_P(LevelRule, LivePlacementAfterALoss) {
    const LevelRules& w = GetParam();
    for (int zero = 0; zero < 2; ++zero) {
        LivePolicy policy;
        BettingState<Ops> s;
        s.level = w.level;
        s.add_split = !w.live_adds[zero];
        policy.loss(s, zero != 0);
        EXPECT_TRUE(policy.repeat);
        EXPECT_EQ(policy.double_table, w.live_doubles[zero])
            << "level " << w.level << ", zero " << zero;
        EXPECT_EQ(s.add_split, w.live_adds[zero]) << "level " << w.level << ", zero " << zero;
    }
}

// SimulatedPolicy's rules through Progression's branches, which a policy
// not derived from it takes even on exact amounts.
struct ByBranches : qx::core::NoSettlementHooks {
    static constexpr bool kCappedCredits = SimulatedPolicy::kCappedCredits;
    static constexpr bool kZeroLossAddsBaseUnits = SimulatedPolicy::kZeroLossAddsBaseUnits;
};

int64_t value(const Int53& a) { return a.i; }
int64_t value(const Cents& a) { return a.c; }

// One settlement of `result` from a state at `level`, opened on 20 (rows 7;
// corners 16, 17, 19, 20); `partial` keeps a win partial.
template <class Policy, class A>
BettingState<NativeOps<A>> settled(A base_unit, long long level, int result, bool partial) {
    NativeOps<A> ops;
    Policy policy;
    BettingState<NativeOps<A>> s;
    Progression<NativeOps<A>, Policy> p{ops, policy, s};
    s.base_unit = base_unit;
    s.balance = s.last_balance = A::of_int(100);
    p.open_cycle(20);
    s.level = level;
    if (partial) s.last_balance = A::of_int(1000000);
    p.settle(result);
    return s;
}

template <class A>
void expect_branches_agree_with_tables(A base_unit, long long level, const char* amounts) {
    struct Settlement {
        long long start;  // the level settled from
        int result;
        bool partial;
        const char* what;
    };
    // Each reads the rules at `level`: the credits and the stake kept or
    // grown from there, a partial win adding a row from the level below,
    // a loss from there too, and a zero from wherever it ends at `level`
    // (at 6 it can't: a zero there raises the level).
    const long long zero_from = zero_raises_level(level - 1) ? level - 1 : level;
    const Settlement settlements[] = {
        {level, 21, true, "a partial win on the held row 7 and corners"},
        {level, 21, false, "a full win"},
        {level - 1, 23, true, "a partial win adding row 8"},
        {level - 1, 10, false, "a loss"},
        {zero_from, 0, false, "a zero"},
    };
    for (const Settlement& t : settlements) {
        if (t.start < 1) continue;  // level 1 is reached from none below
        auto tables = settled<SimulatedPolicy>(base_unit, t.start, t.result, t.partial);
        auto branches = settled<ByBranches>(base_unit, t.start, t.result, t.partial);
        SCOPED_TRACE(testing::Message() << t.what << " (" << t.result << ") from level " << t.start
                                        << " to " << tables.level << ", on " << amounts);
        EXPECT_EQ(value(branches.balance), value(tables.balance));
        EXPECT_EQ(value(branches.bet_amount), value(tables.bet_amount));
        EXPECT_EQ(branches.level, tables.level);
        EXPECT_EQ(branches.add_split, tables.add_split);
        EXPECT_EQ(branches.corners_history.bits, tables.corners_history.bits);
        EXPECT_EQ(branches.splits_history.bits, tables.splits_history.bits);
    }
}

TEST_P(LevelRule, BranchesAgreeWithTables) {
    expect_branches_agree_with_tables(Int53::of_int(1), GetParam().level, "ints");
    expect_branches_agree_with_tables(Cents{25}, GetParam().level, "hundredths");
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, LevelRule, testing::ValuesIn(kWrittenRules),
                         [](const testing::TestParamInfo<LevelRules>& info) {
                             return "Level" + std::to_string(info.param.level);
                         });

}  // namespace
}  // namespace qx::core
