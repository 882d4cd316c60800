// The limits a run and its inputs are held to, and what a caller is told
// when one is passed. The module and the Lab's engine raise the same
// messages from these texts, each with its own exception machinery.
#pragma once

namespace qx::core {

// No input may hang the caller: a run stops with an error after this many
// spins (ordinary runs take a few hundred at most). A run that gets there
// may still be moving, only too slowly to end: a deep level's stake held
// against credits that barely outweigh it drifts far less than it bets.
inline constexpr long long kSpinLimit = 10'000'000;
// What the caller is told then, with the limit as its %lld.
inline constexpr const char* kSpinLimitMessage =
    "simulated run passed the limit of %lld spins without reaching the goal or the loss floor";

// The smallest base unit accepted: below it the base unit itself rounds to
// 0.00, whatever the type's ties, and stakes of it barely move a run. The
// double is the one nearest 0.005 and lies above it, so a double compares
// with it exactly as with 0.005; other types compare with their own 0.005.
inline constexpr double kSmallestBaseUnit = 0.005;
// The refusal, with the refused value as its %R: said of that value, so it
// holds whichever test refused it (NaN, not above 0, below 0.005).
inline constexpr const char* kSmallBaseUnitMessage =
    "base_unit must be a number of at least 0.005, and %R is not";

}  // namespace qx::core
