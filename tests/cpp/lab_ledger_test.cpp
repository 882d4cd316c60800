// The Lab's table ledger against a plain model of the table: one count of
// chips per position, laid, doubled and paid as written. The ledger keeps
// an even table in a word and spreads it over its slots once chips break
// it; both forms, and the change from one to the other, must hold the same
// chips and pay the same money.
#include "core/bit_sets.hpp"
#include "core/geometry.hpp"
#include "core/mersenne.hpp"
#include "core/native_ops.hpp"
#include "lab/table_ledger.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using qx::core::Int53;
using qx::core::Num;
using qx::lab::kLaidSlots;
using qx::lab::kNoRowLaid;
using qx::lab::row_slot;
using qx::lab::TableLedger;
using qx::lab::TableSlots;

constexpr int64_t kOpening = 1'000'000;

// Chips per position, as a table holds them.
struct ModelTable {
    std::array<int64_t, kLaidSlots> chips{};
    int64_t paid = 0, staked = 0;

    void next(long long keep, uint64_t corners, int64_t amount, int row) {
        for (int64_t& c : chips) c *= keep;
        for (int id = 0; id < qx::core::kCornerIds; ++id)
            if ((corners >> id) & 1) chips[id] += amount;
        if (row != kNoRowLaid) chips[row] += amount;
    }
    void pay(int result) {
        for (int64_t c : chips) staked += c;
        for (int id = 0; id < qx::core::kCornerIds; ++id)
            if ((qx::core::kCoveringCorners[result] >> id) & 1) paid += 9 * chips[id];
        paid += 12 * chips[row_slot(qx::core::splits_bet(result))];
    }
    int64_t balance() const { return kOpening + paid - staked; }
};

struct Step {
    long long keep;
    std::vector<int> corners;
    int64_t amount;
    int row;     // a row 1 to 12, or 0 for none
    int result;  // paid after the chips are laid
};

uint64_t bits_of(const std::vector<int>& ids) {
    uint64_t b = 0;
    for (int id : ids) b |= qx::core::bit(id);
    return b;
}

// Plays the steps on the ledger and the model, comparing every slot and
// the money after each.
template <class A>
void play(const std::vector<Step>& steps, const std::string& name) {
    using T = typename TableLedger<A>::T;
    TableSlots<A> slots;
    TableLedger<A> ledger(slots, T(kOpening));
    ModelTable model;
    for (size_t k = 0; k < steps.size(); ++k) {
        const Step& s = steps[k];
        int row = s.row != 0 ? row_slot(s.row) : kNoRowLaid;
        ledger.next(s.keep, {bits_of(s.corners)}, T(s.amount), row);
        model.next(s.keep, bits_of(s.corners), s.amount, row);
        ledger.pay(s.result);
        model.pay(s.result);
        std::string where = name + ", step " + std::to_string(k);
        for (int slot = 0; slot < kLaidSlots; ++slot)
            ASSERT_EQ(ledger.chips(slot), T(model.chips[slot])) << where << ", slot " << slot;
        ASSERT_EQ(ledger.staked(), T(model.staked)) << where;
        ASSERT_EQ(ledger.balance(), T(model.balance())) << where;
    }
}

// Corner ids 1, 2 hold 1 2 4 5 and 2 3 5 6; 4 holds 4 5 7 8; 7 holds 7 8 10 11.
const std::vector<std::pair<std::string, std::vector<Step>>> kCases = {
    {"even all through: fresh positions, doubled with the additions",
     {{0, {1, 2}, 5, 1, 2}, {2, {4}, 10, 2, 5}, {2, {7}, 20, 0, 7}, {1, {}, 0, 0, 11}}},
    {"a corner laid twice spreads the table",
     {{0, {1, 2}, 5, 1, 2}, {1, {1}, 5, 0, 2}, {1, {4}, 5, 2, 5}}},
    {"a row laid twice spreads the table",
     {{0, {1}, 5, 1, 3}, {1, {2}, 5, 1, 3}, {2, {}, 0, 0, 1}}},
    {"an amount unlike the table's spreads it",
     {{0, {1, 2}, 5, 1, 2}, {1, {4}, 3, 2, 4}, {2, {7}, 6, 0, 8}}},
    {"an addition smaller than the doubled chips spreads a doubled table",
     {{0, {1}, 4, 1, 1}, {2, {4}, 4, 2, 5}, {2, {7}, 4, 3, 7}}},
    {"doubling only keeps it even",
     {{0, {1, 2}, 1, 1, 2}, {2, {}, 0, 0, 2}, {2, {4}, 0, 2, 5}, {2, {7}, 8, 0, 8}}},
    {"taking the chips off makes a spread table even again",
     {{0, {1}, 5, 1, 1}, {1, {1}, 5, 1, 1}, {0, {4}, 7, 2, 5}, {1, {7}, 7, 3, 8}}},
    {"corner 0 with numbers 0 to 3, and zero's row, which takes nothing",
     {{0, {0}, 2, 0, 0}, {2, {1}, 4, 1, 2}, {1, {0}, 4, 0, 3}}},
};

TEST(TableLedgerInts, HoldsAndPaysAsThePlainTable) {
    for (const auto& [name, steps] : kCases) play<Int53>(steps, name);
}

TEST(TableLedgerNumValues, HoldsAndPaysAsThePlainTable) {
    for (const auto& [name, steps] : kCases) play<Num>(steps, name);
}

// Random runs of lays: mostly what keeps a table even, sometimes what
// breaks it, with a cycle taken off now and then.
TEST(TableLedgerInts, MatchesThePlainTableOnRandomLays) {
    qx::core::Mersenne mt;
    uint32_t seed = 20261217;
    mt.seed_by_array(&seed, 1);
    auto below = [&mt](uint32_t n) { return static_cast<int>(mt.randbelow(n)); };
    for (int run = 0; run < 2000; ++run) {
        std::vector<Step> steps;
        int64_t unit = 1 + below(7);
        steps.push_back({0, {}, unit, 0, below(37)});
        for (int k = 0; k < 12; ++k) {
            long long keep = below(10) == 0 ? 0 : 1 + below(2);
            unit = keep == 0 ? 1 + below(7) : unit << (keep == 2);
            Step s{keep, {}, below(8) == 0 ? 1 + below(9) : below(8) == 0 ? 0 : unit, 0, below(37)};
            const qx::core::SmallList& around = qx::core::kCornersBet[below(37)];
            for (int i = 0; i < around.size; ++i)
                if (below(4) != 0) s.corners.push_back(around[i]);
            if (below(3) != 0) s.row = 1 + below(12);
            steps.push_back(s);
        }
        play<Int53>(steps, "run " + std::to_string(run));
        if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
