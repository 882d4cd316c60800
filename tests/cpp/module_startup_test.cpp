// The version check of the start-up scaffold. A real import always runs
// under the headers' own version, so the warning text is only reachable here.
#include "quorvex/module_startup.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using qx::startup::version_mismatch;

std::string warning(const std::string& compiled, const std::string& runtime_xy,
                    const std::string& module = "Quorvex") {
    return "compiletime version " + compiled + " of module '" + module +
           "' does not match runtime version " + runtime_xy;
}

struct Case {
    const char* compiled;
    const char* runtime;
    const char* runtime_xy;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.compiled << " vs \"" << c.runtime << '"'; }

class VersionMismatch : public testing::TestWithParam<Case> {};

TEST_P(VersionMismatch, GivesTheWarningText) {
    const Case& c = GetParam();
    std::string expected = c.runtime_xy ? warning(c.compiled, c.runtime_xy) : "";
    EXPECT_EQ(version_mismatch(c.compiled, c.runtime, "Quorvex"), expected)
        << c.compiled << " vs " << c.runtime;
}

INSTANTIATE_TEST_SUITE_P(
    Match, VersionMismatch,
    testing::Values(Case{"3.12", "3.12.1 (main, Dec  7 2023, 20:45:44) [MSC v.1937]", nullptr},
                    Case{"3.12", "3.12", nullptr},
                    // Only four characters are compared.
                    Case{"3.12", "3.120", nullptr},
                    // A three-character version must not be a prefix of a longer minor.
                    Case{"3.9", "3.9.18", nullptr}, Case{"3.9", "3.9", nullptr},
                    Case{"3.9", "3.9+", nullptr}));

INSTANTIATE_TEST_SUITE_P(Mismatch, VersionMismatch,
                         testing::Values(Case{"3.12", "3.13.0", "3.13"},
                                         Case{"3.12", "3.11.7 (main)", "3.11"},
                                         Case{"3.12", "3.1", "3.1"}, Case{"3.12", "3.1a", "3.1"},
                                         Case{"3.9", "3.10.1", "3.10"}, Case{"3.9", "3.90", "3.90"},
                                         Case{"3.12", "4.0.0", "4.0"},
                                         // At most one dot, at most four characters of the runtime.
                                         Case{"3.12", "3..12", "3."}, Case{"3.12", "31234", "3123"},
                                         Case{"3.12", "", ""}));

TEST(VersionMismatch, LongModuleNameIsCutAtOneHundredCharacters) {
    std::string name(150, 'q');
    name.replace(100, 1, "X");  // the first character past the cut
    EXPECT_EQ(version_mismatch("3.12", "3.13.0", name.c_str()),
              warning("3.12", "3.13", name.substr(0, 100)));
}

TEST(VersionMismatch, HeadersMatchTheirOwnVersionString) {
    EXPECT_EQ(version_mismatch(qx::startup::compiled_version(), PY_VERSION, "Quorvex"), "");
    EXPECT_NE(version_mismatch(qx::startup::compiled_version(), "2.7.18", "Quorvex"), "");
}

}  // namespace
