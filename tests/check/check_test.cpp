// kviz check passes the pack and names the rule each broken plug-in breaks.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "harness.h"
#include "kivo/check.h"
#include "kivo/plugin_select.h"

namespace kivo::test {
namespace {

using check::CheckOptions;

// Long enough for a sanitized build's heaviest check, short enough that the
// hanging plug-in costs little.
constexpr double kTimeLimitSeconds = 3.0;

struct Line {
    std::string status;
    std::string detail;
};

struct Outcome {
    int exit_code = -1;
    std::string text;
    std::map<std::string, Line> lines;  // by check name
};

// Timing is a measurement, not a fact of the code: it stays out of the tests.
CheckOptions options_for(const std::string& plugin) {
    CheckOptions options;
    options.plugins = {plugin};
    options.skip = {"timing"};
    options.time_limit_seconds = kTimeLimitSeconds;
    return options;
}

Outcome run(const CheckOptions& options) {
    std::ostringstream out;
    Outcome outcome;
    outcome.exit_code = check::run_check(options, out);
    outcome.text = out.str();
    std::istringstream lines(outcome.text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0) continue;
        std::istringstream fields(line);
        std::string status, name;
        fields >> status >> name;
        std::string detail;
        std::getline(fields >> std::ws, detail);
        outcome.lines[name] = {status, detail};
    }
    return outcome;
}

std::string fixture(const std::string& name) { return std::string(KIVO_TEST_FIXTURE_DIR) + "/libfixture_" + name + ".so"; }

class PackPlugin : public ::testing::TestWithParam<std::string> {};

TEST_P(PackPlugin, PassesEveryCheck) {
    const Outcome outcome = run(options_for(GetParam()));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.text;
    EXPECT_EQ(outcome.lines.size(), check::check_names().size() - 1) << outcome.text;
    for (const auto& [name, line] : outcome.lines) {
        // An instrumented build links the sanitizer runtimes' own needs, and the check rightly says so.
        if (KIVO_SANITIZED && name == "imports") continue;
        EXPECT_EQ(line.status, "pass") << name << ": " << line.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Pack, PackPlugin, ::testing::ValuesIn(built_plugins()),
                         [](const auto& info) { return info.param; });

struct BrokenCase {
    const char* fixture;
    const char* failing_check;
    const char* seen;  // a piece of what the failure line must say was seen
    std::vector<std::string> still_passing;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.fixture; }

const BrokenCase kBrokenCases[] = {
    {"writes_past_buffer", "bounds", "of the frame buffer, past its end", {"exports", "imports", "info", "init"}},
    {"leaves_pixels_unwritten", "whole_frame", "not written with A = 255, the first at (0, 0)",
     {"exports", "info", "bounds", "inputs_read_only", "allocation", "reload"}},
    {"exports_too_little", "exports", "lacks kivo_viz_resize, kivo_viz_shutdown", {"imports"}},
    {"hangs_on_nan", "hostile_samples", "no answer within 3 s (during AllNaN, frame 1)",
     {"exports", "info", "whole_frame", "bounds", "determinism", "allocation", "call_orders"}},
    {"stays_loaded", "reload", "frame 1 (64 x 48) differs from the first load's; it stayed loaded after unloading",
     {"exports", "whole_frame", "bounds", "determinism", "allocation"}},
    {"unterminated_info", "info", "name has no terminating zero", {"exports", "imports"}},
};

class BrokenPlugin : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenPlugin, FailsTheRightCheckAndSaysWhatItSaw) {
    const BrokenCase& c = GetParam();
    const Outcome outcome = run(options_for(fixture(c.fixture)));
    EXPECT_EQ(outcome.exit_code, 1) << outcome.text;
    ASSERT_TRUE(outcome.lines.count(c.failing_check)) << outcome.text;
    const Line& failed = outcome.lines.at(c.failing_check);
    EXPECT_EQ(failed.status, "FAIL") << outcome.text;
    EXPECT_NE(failed.detail.find(c.seen), std::string::npos) << failed.detail;
    for (const std::string& name : c.still_passing) {
        ASSERT_TRUE(outcome.lines.count(name)) << name;
        EXPECT_EQ(outcome.lines.at(name).status, "pass") << name << ": " << outcome.lines.at(name).detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BrokenPlugin, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

// Without the five entry points nothing else can run; each such check says so
// instead of failing for a reason of its own.
TEST(BrokenPlugin, MissingEntryPointsSkipTheChecksThatRunPluginCode) {
    const Outcome outcome = run(options_for(fixture("exports_too_little")));
    EXPECT_EQ(outcome.lines.at("whole_frame").status, "skip");
    EXPECT_EQ(outcome.lines.at("hostile_samples").status, "skip");
}

// "all" is every plug-in the search path holds: the pack, in its order.
TEST(CheckOptions, AllChecksEveryPluginFound) {
    CheckOptions options = options_for(host::kAllPlugins);
    options.only = {"exports"};
    const Outcome outcome = run(options);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.text;
    std::string headers;
    std::istringstream lines(outcome.text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != ' ' && line.rfind("kviz check:", 0) != 0) headers += line.substr(0, line.find(' ')) + ";";
    std::string expected;
    for (const std::string& name : built_plugins()) expected += name + ";";
    EXPECT_EQ(headers, expected) << outcome.text;
}

TEST(CheckOptions, JsonCarriesEveryVerdict) {
    CheckOptions options = options_for(fixture("writes_past_buffer"));
    options.json = true;
    options.only = {"exports", "bounds"};
    const Outcome outcome = run(options);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.text.rfind("{\"passed\": false, \"plugins\": [{\"plugin\": ", 0), 0u) << outcome.text;
    EXPECT_NE(outcome.text.find("{\"check\": \"exports\", \"status\": \"pass\""), std::string::npos) << outcome.text;
    EXPECT_NE(outcome.text.find("{\"check\": \"bounds\", \"status\": \"fail\", \"detail\": \"wrote byte"),
              std::string::npos)
        << outcome.text;
    EXPECT_EQ(outcome.text.find("\"check\": \"info\""), std::string::npos) << outcome.text;
}

TEST(CheckOptions, UnusableOptionsAndUnknownPlugins) {
    struct Case {
        const char* what;
        CheckOptions options;
        int exit_code;
        const char* said;
    };
    CheckOptions none = options_for("column_meter");
    none.plugins.clear();
    CheckOptions unknown_check = options_for("column_meter");
    unknown_check.only = {"speed"};
    CheckOptions zero_fps = options_for("column_meter");
    zero_fps.fps = 0.0;
    const Case cases[] = {
        {"no plug-in named", none, 2, "name a plug-in"},
        {"an unknown check", unknown_check, 2, "no check named 'speed'"},
        {"fps of 0", zero_fps, 2, "--fps must be above 0"},
        {"a plug-in that is not there", options_for("no_such_plugin"), 1, "FAIL  found"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.options);
        EXPECT_EQ(outcome.exit_code, c.exit_code) << c.what;
        EXPECT_NE(outcome.text.find(c.said), std::string::npos) << c.what << ": " << outcome.text;
    }
}

}  // namespace
}  // namespace kivo::test
