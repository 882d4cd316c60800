// The money a real table would hold during a session: the chips laid
// before each spin and what the table pays for them, beside the books the
// rules keep.
//
// The table pays 9 times the chips on a corner that holds the number (8 to
// 1 and the chips back), corner 0 holding 0, 1, 2 and 3, and 12 times the
// chips on the row that holds it. The chips laid are
// - under the simulator's rules, those its stake stands for: a cycle
//   opening lays the base unit on each corner of the selection and
//   bet_amount_on_split on its row; after each spin the stake update's
//   keep * bet_amount + grow * cost keeps (keep = 2: doubles) every chip
//   and lays grow * base_unit on each corner of the latest addition and
//   grow * bet_amount_on_split on its row, so the chips add up to
//   bet_amount (for amounts with more decimals than two, to bet_amount
//   before its rounding: the chips are the terms as the rule adds them);
// - under the live rules, those its placement lays: the repeat control
//   puts the last spin's chips down again, the addition lays partial_bet
//   on each corner of `corners` and, unless the result was zero, on the
//   row `split`, and the double control doubles every chip.
// A table that always offers a betting window is assumed: every pass of
// the live loop lays its chips and settles a result.
#pragma once

#include "core/geometry.hpp"
#include "core/live_policy.hpp"
#include "core/native_ops.hpp"
#include "core/progression.hpp"
#include "lab/amounts.hpp"

#include <array>
#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#include <cstdint>
#include <type_traits>

namespace qx::lab {

// Where chips lie: corner id k in slot k, row k (1 to 12) in slot 32 + k;
// one slot that never holds any, read for the positions a number lacks;
// then slots written and never read: one for the row of zero, and one for
// each corner an addition lacks of four (separate, so that those writes
// don't wait for one another).
inline constexpr int kNoSlot = core::kCornerIds + 12;
inline constexpr int kNoRow = kNoSlot + 1;
inline constexpr int kNoCorner = kNoRow + 1;  // to kNoCorner + 3
inline constexpr int kSlots = kNoCorner + 6;  // a multiple of 4

constexpr int row_slot(int row) { return row != 0 ? core::kCornerIds - 1 + row : kNoRow; }

// The slots that pay a number: up to four corners (padded with kNoSlot)
// and its row.
struct PayingSlots {
    std::array<uint8_t, 4> corners;
    uint8_t row;
};

inline constexpr auto kPayingSlots = [] {
    std::array<PayingSlots, core::kNumbers> t{};
    for (int n = 0; n < core::kNumbers; ++n) {
        int k = 0;
        for (int id = 0; id < core::kCornerIds; ++id)
            if ((core::kCoveringCorners[n] >> id) & 1) t[n].corners[k++] = static_cast<uint8_t>(id);
        while (k < 4) t[n].corners[k++] = kNoSlot;
        t[n].row = static_cast<uint8_t>(row_slot(core::splits_bet(n)));
    }
    return t;
}();

static_assert(
    [] {
        for (int n = 0; n < core::kNumbers; ++n)
            if (core::popcount(core::kCoveringCorners[n]) > 4) return false;
        return true;
    }(),
    "a number lies in at most four corners");

// Where a ledger keeps its chips: a caller that plays many sessions keeps
// one for them all.
template <class A>
struct TableSlots {
    alignas(16) std::array<typename Quanta<A>::Track, kSlots> chips{};
};

// The chips on the table and the table's money, in the session's quanta
// (exact) for ints and whole hundredths, in the currency for Num values.
//
// Doubling the table touches no slot: the chips are stored divided by
// 2 ** shift, which a doubling raises. Chips laid on a doubled table are
// divisible by that power in all but rare cases (the additions grow with
// the doublings); those first multiply the stored chips out. Doubles scale
// by powers of two exactly, so Num values never need to.
template <class A>
class TableLedger {
public:
    using Q = Quanta<A>;
    using T = typename Q::Track;

    // A fresh table holding `opening_balance` for the player; the first
    // chips laid take whatever was left on it.
    TableLedger(TableSlots<A>& slots, T opening_balance)
        : chips_(slots.chips.data()), balance_(opening_balance) {}

    // Settles the chips on the table with the result: they are paid where
    // they hold it and stay with the table otherwise. The chips stay where
    // they are, for the repeat control.
    void pay(int result) {
        const PayingSlots& p = kPayingSlots[result];
        T corner_chips = chips_[p.corners[0]] + chips_[p.corners[1]] + chips_[p.corners[2]] +
                         chips_[p.corners[3]];
        T paid = scaled(T(9) * corner_chips + T(12) * chips_[p.row]);
        balance_ += paid - laid_;
        staked_ += laid_;
        if constexpr (std::is_integral_v<T>) {
            // |balance| <= 2**53, in one comparison
            if (static_cast<uint64_t>(balance_) + kLimit > 2 * kLimit) throw core::OutOfRange{};
        }
    }

    // The chips for the next spin: `keep` 0 takes the chips off the table,
    // 1 leaves them, 2 doubles them; then `corner_amount` goes on each
    // corner of `corners` (at most four) and `row_amount` on slot `row`
    // (kNoRow: none).
    void next(long long keep, const core::IdSet& corners, T corner_amount, int row, T row_amount) {
        if (keep == 0) {
            take_all();
        } else if (keep == 2) {
            laid_ += laid_;
            if constexpr (std::is_integral_v<T>) {
                // only an empty table doubled over and over gets this far
                if (++shift_ == kMostShift) multiply_out();
            } else {
                scale_ += scale_;
            }
        }
        laid_ += T(core::popcount(corners.bits)) * corner_amount + row_amount;
        if constexpr (std::is_integral_v<T>) {
            if (((corner_amount | row_amount) & ((T(1) << shift_) - 1)) != 0) multiply_out();
        }
        T corner_part = unscaled(corner_amount);
        uint64_t b = corners.bits;
        for (int k = 0; k < 4; ++k) {
            // the slots of the corners, then one of kNoCorner's for each it lacks
            chips_[ctz(b | core::bit(kNoCorner + k))] += corner_part;
            b &= b - 1;
        }
        chips_[row] += unscaled(row_amount);
        // The slots written for the corners an addition lacks are never
        // read: emptied again, they never grow past what a type holds.
        for (int k = 0; k < 4; ++k) chips_[kNoCorner + k] = T{};
    }

    T balance() const { return balance_; }
    T staked() const { return staked_; }
    T laid() const { return laid_; }
    // The chips on one slot.
    T chips(int slot) const { return scaled(chips_[slot]); }

private:
    static constexpr uint64_t kLimit = uint64_t{1} << 53;
    static constexpr int kMostShift = 62;

    static int ctz(uint64_t b) {
#if defined(__GNUC__) || defined(__clang__)
        return __builtin_ctzll(b);
#else
        int k = 0;
        while (!((b >> k) & 1)) ++k;
        return k;
#endif
    }

    T scaled(T v) const {
        if constexpr (std::is_integral_v<T>)
            return v << shift_;
        else
            return v * scale_;
    }
    T unscaled(T amount) const {
        if constexpr (std::is_integral_v<T>)
            return amount >> shift_;
        else
            return amount / scale_;
    }
    void multiply_out() {
        for (int k = 0; k < kSlots; ++k) chips_[k] = scaled(chips_[k]);
        shift_ = 0;
    }

    // Clears the slots that may hold chips with a few wide stores, which
    // start at once where a fill may be compiled into a string instruction.
    void take_all() {
#if defined(__SSE2__) || defined(_M_X64)
        auto* p = reinterpret_cast<__m128i*>(chips_);
        constexpr size_t kStores = (size_t{kNoRow} * sizeof(T) + 15) / 16;
        static_assert(kStores * 16 <= size_t{kSlots} * sizeof(T));
        for (size_t k = 0; k < kStores; ++k) _mm_store_si128(p + k, _mm_setzero_si128());
#else
        for (int k = 0; k < kNoRow; ++k) chips_[k] = T{};
#endif
        laid_ = T{};
        shift_ = 0;
        scale_ = 1;
    }

    T* chips_;
    T laid_{};
    T balance_;
    T staked_{};
    int shift_ = 0;
    T scale_ = 1;  // for doubles: what shift_ is for ints
};

// What a settlement was, as the simulator's rules settled it: all the
// table needs to know which stake update was taken.
struct SettlementWatch : core::SimulatedPolicy {
    enum Kind { FullWin, PartialWin, Loss };
    Kind kind = FullWin;
    bool zero = false;

    template <class S>
    void full_win(S&) {
        kind = FullWin;
    }
    template <class S>
    void partial_win(S&) {
        kind = PartialWin;
    }
    template <class S>
    void loss(S&, bool zero_came) {
        kind = Loss;
        zero = zero_came;
    }
};

// The rule sets a session may play by: the settlement policy, and how the
// chips on the table follow from a settlement.
struct SimulatorRules {
    using Policy = SettlementWatch;
    static constexpr const char* kName = "simulator";

    // A cycle opening: the base unit on each corner, bet_amount_on_split on
    // the row.
    template <class A, class S>
    static void lay_opening(TableLedger<A>& table, const S& s, const Policy&) {
        lay(table, s, 0, 1);
    }

    // keep * the chips + grow * the latest addition, as the stake update
    // took them; a full win opens afresh.
    template <class A, class S>
    static void lay_next(TableLedger<A>& table, const S& s, const Policy& p, int /*result*/) {
        namespace rules = core::exact_rules;
        long long row = rules::row_of(s.level);
        rules::StakeStep step = p.kind == Policy::PartialWin
                                    ? rules::kPartialWinStep[row][s.add_split]
                                    : rules::kLossStep[row][p.zero];
        if (p.kind == Policy::FullWin) step = {0, 1};
        lay(table, s, step.keep, step.grow);
    }

private:
    template <class A, class S>
    static void lay(TableLedger<A>& table, const S& s, long long keep, long long grow) {
        using Q = Quanta<A>;
        using T = typename Q::Track;
        T g = static_cast<T>(grow);
        table.next(keep, s.corners, g * Q::track(s.base_unit), row_slot(s.split),
                   g * Q::track(s.bet_amount_on_split));
    }
};

struct LiveRules {
    using Policy = core::LivePolicy;
    static constexpr const char* kName = "live";

    // The first pass lays the opening selection chip by chip.
    template <class A, class S>
    static void lay_opening(TableLedger<A>& table, const S& s, const Policy& p) {
        lay(table, s, 1, /*repeat=*/false, /*add=*/true, /*double_table=*/false);
        (void)p;
    }

    // The repeat control, the addition, then the double control, which
    // doubles the chips just laid too.
    template <class A, class S>
    static void lay_next(TableLedger<A>& table, const S& s, const Policy& p, int result) {
        check_reach(s.balance);
        lay(table, s, result, p.repeat, s.add_split, p.double_table);
    }

private:
    // The live credits keep doubling with the level, so the reach that
    // core/native_run.hpp proves for the simulator's rules does not bound
    // them: a balance past the amount type's exact range ends the call
    // with OverflowError instead of a wrong figure (practically never:
    // those levels would take stakes far above the loss limit).
    static void check_reach(const core::Int53& balance) {
        if (balance.i > core::kExactIntLimit || balance.i < -core::kExactIntLimit)
            throw core::OutOfRange{};
    }
    static void check_reach(const core::Cents& balance) {
        if (balance.c > core::Cents::kLimit || balance.c < -core::Cents::kLimit)
            throw core::OutOfRange{};
    }
    static void check_reach(const core::Num&) {}  // checks its ints itself

    template <class A, class S>
    static void lay(TableLedger<A>& table, const S& s, int result, bool repeat, bool add,
                    bool double_table) {
        using T = typename Quanta<A>::Track;
        long long doubled = double_table ? 2 : 1;
        T chips = static_cast<T>(add ? doubled : 0) * partial_bet<A>(s, result);
        bool row = result != 0;
        table.next(repeat ? doubled : 0, s.corners, chips, row ? row_slot(s.split) : kNoRow,
                   row ? chips : T{});
    }

    // partial_bet, rounded as the chips for it are asked for: the base unit
    // at levels 1 to 3, 2 ** (level - 4) base units from level 4 on, one
    // doubling more for a zero at levels 4 to 6.
    template <class A, class S>
    static typename Quanta<A>::Track partial_bet(const S& s, int result) {
        using Ops = core::NativeOps<A>;
        if (s.level <= core::kLastFlatLevel) return Quanta<A>::track(Ops::round2(s.base_unit));
        long long doublings = s.level - core::kFirstDoublingLevel +
                              (result == 0 && s.level <= core::kLastDoublingLevel);
        return Quanta<A>::track(Ops::round2(A(Ops::mul(Ops::pow2(doublings), s.base_unit))));
    }
};

}  // namespace qx::lab
