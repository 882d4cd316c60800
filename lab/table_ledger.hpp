// The money a real table would hold during a session: the chips laid
// before each spin and what the table pays for them, beside the books the
// rules keep. Which chips each rule set lays is lab/rule_sets.hpp's.
//
// The table pays 9 times the chips on a corner that holds the number (8 to
// 1 and the chips back), corner 0 holding 0, 1, 2 and 3, and 12 times the
// chips on the row that holds it.
#pragma once

#include "core/inline_all.hpp"

#include "core/geometry.hpp"
#include "core/native_ops.hpp"
#include "core/progression.hpp"
#include "lab/amounts.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <type_traits>

namespace qx::lab {

// The bench's engine without the table (bench/bench_lab.py) is built from
// these same sources with QUORVEX_LAB_BOOKS_ONLY defined: its sessions keep
// the books alone, so that what the table costs can be measured.
#ifdef QUORVEX_LAB_BOOKS_ONLY
inline constexpr bool kKeepsTable = false;
#else
inline constexpr bool kKeepsTable = true;
#endif

// Where chips lie: corner id k in slot k, row k (1 to 12) in slot 33 + k,
// and in slot 33 the row of zero, which only ever takes no chips (so that
// finding a row's slot needs no test); one slot that never holds any, read
// for the positions a number lacks; then slots written and never read, one
// for each corner an addition lacks of four and one for an addition without
// a row (separate, so that those writes don't wait for one another).
inline constexpr int kNoRow = core::kCornerIds;
inline constexpr int kNoSlot = kNoRow + 13;
// The slots chips are laid on, the corners and the rows: those before kNoSlot.
inline constexpr int kLaidSlots = kNoSlot;
inline constexpr int kNoCorner = kNoSlot + 1;  // to kNoCorner + 3
inline constexpr int kNoRowLaid = kNoCorner + 4;
inline constexpr int kSlots = kNoRowLaid + 1;
static_assert(kSlots <= 64, "a slot is a bit of a word");

constexpr int row_slot(int row) { return kNoRow + row; }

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

// The same slots as bits of a word, for an even table (TableLedger).
struct PayingBits {
    uint64_t corners, row;
};

inline constexpr auto kPayingBits = [] {
    std::array<PayingBits, core::kNumbers> t{};
    for (int n = 0; n < core::kNumbers; ++n)
        t[n] = {core::kCoveringCorners[n], core::bit(row_slot(core::splits_bet(n)))};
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
// For ints and whole hundredths the table is kept even while it can be:
// while every chip lies on a position of its own and every position holds
// the same amount, the ledger keeps that amount and a word of the slots
// that hold it, and pays and lays in a few operations on them, without
// touching (or clearing) the slots. Most cycles never leave it. The first
// chips that break it (a position laid twice, or an amount unlike the
// others) spread the even table over the slots, which hold it until the
// next cycle takes the chips off.
//
// Doubling the slots touches none of them: the chips are stored divided by
// 2 ** shift, which a doubling raises. Chips laid on a doubled table are
// divisible by that power in all but rare cases (the additions grow with
// the doublings); those first multiply the stored chips out. Doubles scale
// by powers of two exactly, so Num values never need to. Loops over the
// slots a table holds would end where the processor cannot foresee: the
// ledger keeps to fixed work.
//
// kCountsLaid keeps the sum of the chips laid for each spin, which the
// stakes are; rules whose chips always add up to the books' stake leave it
// out and settle with the stake the books took (balance_after).
template <class A, bool kCountsLaid = true>
class TableLedger {
public:
    using Amount = A;
    using Q = Quanta<A>;
    using T = typename Q::Track;

    // A fresh table holding `opening_balance` for the player; the first
    // chips laid (with keep 0) take whatever was left on it.
    TableLedger(TableSlots<A>& slots, T opening_balance)
        : chips_(slots.chips.data()), held_(opening_balance) {}
    TableLedger(const TableLedger&) = delete;
    TableLedger& operator=(const TableLedger&) = delete;

    // Settles the chips on the table with the result: they are paid where
    // they hold it and stay with the table otherwise. The chips stay where
    // they are, for the repeat control.
    QX_HOT void pay(int result) {
        if (is_even()) {
            const PayingBits& b = kPayingBits[result];
            T corners = static_cast<T>(core::popcount(even_slots_ & b.corners));
            T row = static_cast<T>(core::popcount(even_slots_ & b.row));
            held_ += even_chips_ * (T(9) * corners + T(12) * row);
            if constexpr (kCountsLaid) count_laid(evenly_laid());
        } else {
            const PayingSlots& p = kPayingSlots[result];
            T corner_chips = chips_[p.corners[0]] + chips_[p.corners[1]] + chips_[p.corners[2]] +
                             chips_[p.corners[3]];
            held_ += scaled(T(9) * corner_chips + T(12) * chips_[p.row]);
            if constexpr (kCountsLaid) count_laid(laid_);
        }
        if constexpr (std::is_integral_v<T>) {
            // Payments and stakes of 2**62 or more would leave the exact
            // range of the balance long before the sums could overflow; both
            // (and the opening balance, far smaller) are never negative, so
            // one test of the high bits covers both.
            uint64_t sums = static_cast<uint64_t>(held_);
            if constexpr (kCountsLaid) sums |= static_cast<uint64_t>(staked_);
            if (sums >> 62 != 0) throw core::OutOfRange{};
        }
    }

    // The chips for the next spin: `keep` 0 takes the chips off the table,
    // 1 leaves them, 2 doubles them; then `amount` goes on each corner of
    // `corners` (at most four) and on slot `row` (kNoRowLaid: on no row).
    QX_HOT void next(long long keep, const core::IdSet& corners, T amount, int row) {
        if (keep == 0) take_all(amount);
        // Doubled or not, without a branch: which it is depends on the spin.
        int doubling = keep == 2;
        bool row_laid = row != kNoRowLaid;
        // the slots that take chips, none if the amount is none
        uint64_t laying = (corners.bits | (uint64_t{row_laid} << row)) & all_if(amount != T{});
        if constexpr (std::is_integral_v<T>) {
            if (even_) {
                // an even table counts what it holds without laid_
                even_chips_ <<= doubling;
                if (lay_evenly(laying, amount)) return;
                spread();
            } else {
                if constexpr (kCountsLaid) laid_ <<= doubling;
                shift_ += doubling;
                // only an empty table doubled over and over gets this far
                if (shift_ == kMostShift) multiply_out();
            }
        } else {
            if constexpr (kCountsLaid) laid_ *= T(1 + doubling);
            scale_ *= T(1 + doubling);
        }
        if constexpr (kCountsLaid)
            laid_ += T(core::popcount(corners.bits)) * amount + (row_laid ? amount : T{});
        // Nothing to lay: the rules only doubled the table (deep levels).
        if (laying == 0) return;
        if constexpr (std::is_integral_v<T>) {
            if ((amount & ((T(1) << shift_) - 1)) != 0) multiply_out();
        }
        T part = unscaled(amount);
        // the slots of the corners, lowest first, then one of kNoCorner's
        // for each it lacks
        uint64_t b = corners.bits | kLackingCorners;
        for (int k = 0; k < 4; ++k) {
            add(chips_[ctz(b)], part);
            b &= b - 1;
        }
        add(chips_[row], part);
    }

    // The player's money at the table: what it held, less the stakes,
    // plus what the table paid.
    T balance() const {
        static_assert(kCountsLaid);
        return balance_after(staked_);
    }
    T staked() const {
        static_assert(kCountsLaid);
        return staked_;
    }
    // The chips on the table, laid for the next spin.
    QX_HOT T laid() const {
        static_assert(kCountsLaid);
        return is_even() ? evenly_laid() : laid_;
    }
    // The most chips laid for one spin so far.
    T largest_laid() const {
        static_assert(kCountsLaid);
        return largest_laid_;
    }
    // The player's money for a table whose stakes came to `staked`, as it
    // is: payments and stakes below 2**62 keep it well inside the word.
    QX_HOT T money_after(T staked) const { return held_ - staked; }
    // The same, checked to stay where amounts are exact.
    QX_HOT T balance_after(T staked) const {
        T balance = money_after(staked);
        if constexpr (std::is_integral_v<T>) {
            // |balance| <= 2**53, in one comparison
            if (static_cast<uint64_t>(balance) + kExact > 2 * kExact) throw core::OutOfRange{};
        }
        return balance;
    }
    // The chips on one slot.
    T chips(int slot) const {
        if (is_even()) return (even_slots_ >> slot) & 1 ? even_chips_ : T{};
        return scaled(chips_[slot]);
    }

private:
    static constexpr uint64_t kExact = uint64_t{1} << 53;
    static constexpr int kMostShift = 62;

    static constexpr uint64_t kLackingCorners = uint64_t{0xf} << kNoCorner;
    static_assert(kNoCorner >= core::kCornerIds && kNoCorner + 4 <= 64);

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
        for (int k = 0; k < kLaidSlots; ++k) chips_[k] = scaled(chips_[k]);
        shift_ = 0;
    }

    // The chips of the spin just paid: its stake.
    QX_HOT void count_laid(T laid) {
        staked_ += laid;
        // a maximum, which compiles without a branch
        largest_laid_ = std::max(largest_laid_, laid);
    }

    // every bit set if `b`, else none
    static uint64_t all_if(bool b) { return uint64_t{0} - uint64_t{b}; }

    bool is_even() const {
        if constexpr (std::is_integral_v<T>)
            return even_;
        else
            return false;
    }

    // Lays `amount` on the slots `laying` of an even table if it stays
    // even: each of them holds no chips yet, and `amount` is the table's
    // (an emptied table's is the amount laid first). Chips of 2**53 or more
    // go to the slots, so that an even table's payments stay far inside the
    // word until the sums are checked.
    QX_HOT bool lay_evenly(uint64_t laying, T amount) {
        // one test, without a branch for each part: which way each goes
        // depends on the spin
        uint64_t breaking = (laying & even_slots_) |
                            (static_cast<uint64_t>(amount ^ even_chips_) & all_if(laying != 0)) |
                            static_cast<uint64_t>(even_chips_) >> kEvenLimit;
        if (breaking != 0) return false;
        even_slots_ |= laying;
        return true;
    }

    // The chips on an even table.
    T evenly_laid() const { return even_chips_ * static_cast<T>(core::popcount(even_slots_)); }

    // From even to slots: each slot the even table covers gets its chips.
    QX_RARELY void spread() {
        if constexpr (kCountsLaid) laid_ = evenly_laid();
        clear_all();
        for (uint64_t b = even_slots_; b != 0; b &= b - 1) chips_[ctz(b)] = even_chips_;
        even_ = false;
        shift_ = 0;
    }

    // Every slot a row or corner is laid on, emptied by a fixed run of wide
    // stores: written out, so that no compiler makes them a fill, which
    // may become a string instruction that is slow to start.
    void clear_all() { clear_stores(std::make_index_sequence<kClearStores>{}); }
    static constexpr size_t kClearStores = (size_t{kLaidSlots} * sizeof(T) + 15) / 16;
    static_assert(kClearStores * 16 <= size_t{kSlots} * sizeof(T));
    template <size_t... k>
    void clear_stores(std::index_sequence<k...>) {
#if defined(__SSE2__) || defined(_M_X64)
        auto* p = reinterpret_cast<__m128i*>(chips_);
        (_mm_store_si128(p + k, _mm_setzero_si128()), ...);
#else
        for (int slot = 0; slot < kLaidSlots; ++slot) chips_[slot] = T{};
#endif
    }

    // Takes the chips off; the table is even for `amount`, the chips laid
    // next.
    QX_HOT void take_all(T amount) {
        if constexpr (std::is_integral_v<T>) {
            // the slots are cleared when next spread
            even_ = true;
            even_slots_ = 0;
            even_chips_ = amount;
        } else {
            clear_all();
            scale_ = 1;
        }
        if constexpr (kCountsLaid) laid_ = T{};
    }

    // The slots written for the corners an addition lacks are never read:
    // for ints they add modulo 2**64, which no slot that is read comes near.
    static void add(T& slot, T amount) {
        if constexpr (std::is_integral_v<T>)
            slot = static_cast<T>(static_cast<uint64_t>(slot) + static_cast<uint64_t>(amount));
        else
            slot += amount;
    }

    T* chips_;
    T held_;  // the opening balance and every payment
    T laid_{};
    T staked_{};
    T largest_laid_{};
    int shift_ = 0;
    T scale_ = 1;  // for doubles: what shift_ is for ints
    // Ints only: while every chip on the table lies on a slot of its own
    // and all hold the same amount, the table is kept as those slots and
    // that amount, and the slots in chips_ are not used.
    bool even_ = true;
    uint64_t even_slots_ = 0;  // bit k: slot k holds even_chips_
    T even_chips_{};
    static constexpr int kEvenLimit = 53;
};

}  // namespace qx::lab
