// The rule sets a session may play by (lab/table_ledger.hpp), each by its
// name: the engine's rules argument, the "rules" a result names and
// quorvex_lab.RULES (the engine's RULES) all read this table. The first is
// the default.
#pragma once

#include "lab/table_ledger.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

namespace qx::lab {

using RuleSets = std::tuple<SimulatorRules, LiveRules>;
inline constexpr size_t kRuleSetCount = std::tuple_size_v<RuleSets>;

// A rule set is its place in RuleSets.
using RuleSet = size_t;

inline constexpr auto kRuleSetNames = std::apply(
    [](auto... rules) { return std::array<const char*, kRuleSetCount>{decltype(rules)::kName...}; },
    RuleSets{});

// Calls f with a value of rule set `r`'s type.
template <class F, size_t K = 0>
decltype(auto) with_rule_set(RuleSet r, F&& f) {
    if constexpr (K + 1 == kRuleSetCount) {
        return f(std::tuple_element_t<K, RuleSets>{});
    } else {
        if (r == K) return f(std::tuple_element_t<K, RuleSets>{});
        return with_rule_set<F, K + 1>(r, std::forward<F>(f));
    }
}

// "simulator" or "live", as an error message lists them.
inline std::string rule_set_choices() {
    std::string text;
    for (size_t k = 0; k < kRuleSetCount; ++k) {
        if (k > 0) text += k + 1 == kRuleSetCount ? " or " : ", ";
        text += std::string("\"") + kRuleSetNames[k] + "\"";
    }
    return text;
}

}  // namespace qx::lab
