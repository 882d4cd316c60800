// The Lab's table under the simulator's rules: before every spin the chips
// on the table are what the stake stands for, position by position summing
// to bet_amount.
#include "core/mersenne.hpp"
#include "core/native_ops.hpp"
#include "core/simulation.hpp"
#include "lab/session.hpp"
#include "lab/table_ledger.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using qx::core::Cents;
using qx::core::Int53;
using qx::lab::LiveRules;
using qx::lab::Quanta;
using qx::lab::SessionAmounts;
using qx::lab::SessionParameters;
using qx::lab::SimulatorRules;
using qx::lab::TableLedger;
using qx::lab::TableSlots;

// The draws a session makes, the latest kept for the chips laid after it.
struct Spin {
    qx::core::Mersenne& mt;
    int last = 0;
    int operator()() { return last = mt.spin(); }
    int opening() { return last = mt.spin(); }
    int nonzero() { return last = static_cast<int>(mt.randbelow(36)) + 1; }
};

// Lays the chips as a session does and compares them with the stake after
// the opening and after every spin.
template <class A, class Rules>
struct ChipCheck {
    using T = typename Quanta<A>::Track;
    TableLedger<A>* ledger = nullptr;
    Spin& draw;
    typename Rules::Policy& policy;
    int64_t spins = 0;
    int64_t mismatches = 0;
    std::string first_mismatch;

    template <class S>
    void opened(const S& s) {
        Rules::lay_opening(*ledger, s, policy);
        check(s);
    }
    template <class S>
    void settled(const S& s, const A&) {
        ledger->pay(draw.last);
        Rules::lay_next(*ledger, s, policy, draw.last);
        ++spins;
        check(s);
    }
    template <class S>
    void check(const S& s) {
        T on_slots = 0;
        for (int slot = 0; slot < qx::lab::kLaidSlots; ++slot) on_slots += ledger->chips(slot);
        T stake = Quanta<A>::track(s.bet_amount);
        if (on_slots == stake && ledger->laid() == stake) return;
        if (mismatches++ == 0)
            first_mismatch = "spin " + std::to_string(spins) + ": slots " +
                             std::to_string(on_slots) + ", laid " + std::to_string(ledger->laid()) +
                             ", stake " + std::to_string(stake);
    }
};

// Plays sessions until `spins` spins have been checked.
template <class A, class Rules = SimulatorRules>
ChipCheck<A, Rules> check_sessions(const SessionParameters<A>& p, int64_t spins, uint32_t seed) {
    SessionAmounts<A> rules(p);
    qx::core::Mersenne mt;
    mt.seed_by_array(&seed, 1);
    Spin draw{mt};
    TableSlots<A> slots;
    typename Rules::Policy policy;
    std::optional<TableLedger<A>> ledger;
    ChipCheck<A, Rules> check{nullptr, draw, policy, 0, 0, {}};
    qx::core::NativeOps<A> ops;
    while (check.spins < spins) {
        policy = typename Rules::Policy{};
        ledger.reset();  // a ledger leaves the slots empty for the next
        check.ledger = &ledger.emplace(slots, Quanta<A>::track(rules.initial_balance));
        qx::core::simulate_run(ops, draw, rules.base_unit, rules.initial_balance, rules.goal,
                               rules.max_loss, check, policy);
    }
    return check;
}

constexpr int64_t kSpins = 1'000'000;

TEST(SimulatorChips, AddUpToTheStakeOnEverySpinWithInts) {
    for (auto p : {SessionParameters<Int53>{{1}, {100}, {10}, {50}},
                   SessionParameters<Int53>{{1}, {5000}, {10}, {5000}},
                   SessionParameters<Int53>{{3}, {2000}, {500}, {1900}}}) {
        auto check = check_sessions(p, kSpins, 17);
        EXPECT_EQ(check.mismatches, 0) << check.first_mismatch;
        EXPECT_GE(check.spins, kSpins);
    }
}

TEST(SimulatorChips, AddUpToTheStakeOnEverySpinInHundredths) {
    // 0.5, 250.75, 25, 100 and a deep one: 0.05, 300.35, 1.5, 300
    for (auto p : {SessionParameters<Cents>{{50}, {25075}, {2500}, {10000}},
                   SessionParameters<Cents>{{5}, {30035}, {150}, {30000}}}) {
        auto check = check_sessions(p, kSpins, 23);
        EXPECT_EQ(check.mismatches, 0) << check.first_mismatch;
        EXPECT_GE(check.spins, kSpins);
    }
}

// The live rules' chips differ from the stake only where their placement
// lays less or more than the stake update adds; the check must see such
// spins, or it would not tell the two rules apart.
TEST(LiveChips, DifferFromTheStakeOnSomeSpins) {
    auto check = check_sessions<Int53, LiveRules>({{1}, {5000}, {10}, {5000}}, 100'000, 5);
    EXPECT_GT(check.mismatches, 0);
}

}  // namespace
