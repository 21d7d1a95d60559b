// kviz-check.exe under Wine: the five DLLs keep the contract, found by the
// program itself in its build tree, and every planted fault (the Linux
// fixtures built as DLLs) is caught by the same check, naming the same rules,
// as on Linux (broken_cases.h is the one table for both).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>

#include "broken_cases.h"
#include "wine_run.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

const fs::path kWindowsDir = KIVO_WINDOWS_DIR;
const fs::path kChecker = kWindowsDir / "programs" / "kviz-check.exe";

struct Verdict {
    std::string status;  // pass, warn, FAIL or skip, as printed
    std::string detail;
    std::string breaks;
};

// The report's lines by check, for one plug-in; the head lines (plug-in and file) in `heads`.
std::map<std::string, Verdict> verdicts(const std::string& report, std::vector<std::string>* heads = nullptr) {
    std::map<std::string, Verdict> found;
    const std::regex line(R"(^  (pass|warn|FAIL|skip)\s+(\S+)\s+(.*)$)");
    std::istringstream lines(report);
    std::string last;
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line)) {
            last = m[2];
            found[last] = {m[1], m[3], {}};
        } else if (text.rfind("        breaks: ", 0) == 0 && !last.empty()) {
            found[last].breaks = text.substr(16);
        } else if (heads != nullptr && !text.empty() && text[0] != ' ' && text.rfind("kviz check:", 0) != 0) {
            heads->push_back(text);
        }
    }
    return found;
}

// Each child is a new Wine process, which on a busy machine can take most of
// the second that the Linux tests give the hanging fixtures; under Wine every
// run gets a few seconds at least, and a hang's message says so.
constexpr double kLeastWineLimitSeconds = 4.0;

std::vector<std::string> options(double time_limit) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", time_limit);
    return {"--skip", "timing", "--seed", std::to_string(kTestSeed), "--sequences", std::to_string(kTestSequences),
            "--time-limit", limit};
}

TEST(WindowsChecker, PassesTheFiveDllsItFindsInItsOwnBuildTree) {
    const fs::path work = scratch_folder("check_all");
    std::vector<std::string> arguments = {"all"};
    for (const std::string& o : options(std::max(kTimeLimitSeconds, kLeastWineLimitSeconds))) arguments.push_back(o);
    const WineRun run = run_under_wine(kChecker, arguments, work / "report");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    std::vector<std::string> heads;
    verdicts(run.output, &heads);
    const std::vector<std::string> pack = {"halo_trace", "glow_line", "column_meter", "platter_turn", "silk_flow"};
    ASSERT_EQ(heads.size(), pack.size()) << run.output;
    for (size_t i = 0; i < pack.size(); ++i)
        EXPECT_EQ(heads[i], pack[i] + "  " + windows_path(kWindowsDir / "plugins" / (pack[i] + ".dll"))) << "not the build's DLL";
    EXPECT_NE(run.output.find("kviz check: 5 plug-ins keep the contract"), std::string::npos) << run.output;
    fs::remove_all(work);
}

// The Windows API's own names are read for what they would do, as the C library's are.
TEST(WindowsChecker, WarnsOfADllThatCanOpenFilesThroughTheWindowsApi) {
    const fs::path work = scratch_folder("check_opens_files");
    const WineRun run = run_under_wine(
        kChecker, {windows_path(kWindowsDir / "fixtures" / "opens_files.dll"), "--only", "exports", "imports"}, work / "report");
    const std::map<std::string, Verdict> found = verdicts(run.output);
    ASSERT_EQ(found.count("imports"), 1u) << run.output << run.errors;
    EXPECT_EQ(found.at("imports").status, "warn");
    EXPECT_NE(found.at("imports").detail.find("imports CreateFileW (files)"), std::string::npos) << found.at("imports").detail;
    fs::remove_all(work);
}

std::string with_limit(std::string seen, double limit) {
    const std::string said = "no answer within 1 s";
    if (const size_t at = seen.find(said); at != std::string::npos) {
        char text[48];
        std::snprintf(text, sizeof text, "no answer within %g s", limit);
        seen.replace(at, said.size(), text);
    }
    return seen;
}

class WindowsBrokenPlugin : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(WindowsBrokenPlugin, FailsTheCheckItFailsOnLinuxNamingTheSameRules) {
    const BrokenCase& c = GetParam();
    const fs::path work = scratch_folder(std::string("check_") + c.fixture);
    const double limit = std::max(c.time_limit_seconds, kLeastWineLimitSeconds);
    std::vector<std::string> arguments = {windows_path(kWindowsDir / "fixtures" / (std::string(c.fixture) + ".dll"))};
    for (const std::string& o : options(limit)) arguments.push_back(o);
    const WineRun run = run_under_wine(kChecker, arguments, work / "report");
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    const std::map<std::string, Verdict> found = verdicts(run.output);
    ASSERT_EQ(found.count(c.failing_check), 1u) << run.output;
    const Verdict& failed = found.at(c.failing_check);
    EXPECT_EQ(failed.status, "FAIL") << run.output;
    const std::string seen = with_limit(c.seen_on_windows != nullptr ? c.seen_on_windows : c.seen, limit);
    EXPECT_NE(failed.detail.find(seen), std::string::npos) << failed.detail;
    std::string rules;
    for (const std::string& rule : c.broken) rules += (rules.empty() ? "" : "; ") + rule;
    EXPECT_EQ(failed.breaks, rules);
    for (const std::string& name : c.still_passing) {
        ASSERT_EQ(found.count(name), 1u) << name;
        EXPECT_EQ(found.at(name).status, "pass") << name << ": " << found.at(name).detail;
    }
    fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WindowsBrokenPlugin, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

}  // namespace
}  // namespace kivo::test
