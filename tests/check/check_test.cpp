// kviz check passes the pack and names the rule each broken plug-in breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <tuple>
#include <sstream>

#include "broken_cases.h"
#include "harness.h"
#include "kivo/check.h"
#include "kivo/plugin_select.h"
#include "random_calls.h"
#include "timing_judgement.h"

namespace kivo::test {
namespace {

using check::CheckOptions;
using check::CheckReport;
using check::CheckRun;
using check::Status;


// Timing is a measurement, not a fact of the code: it stays out of the tests.
CheckOptions options_for(const std::string& plugin) {
    CheckOptions options;
    // A single name, because verdict() answers only for a run with exactly one plug-in.
    options.plugins = {plugin};
    // A skipped check still gets a report, with status skip, so the pack test can expect one
    // report for each check name.
    options.skip = {"timing"};
    options.time_limit_seconds = kTimeLimitSeconds;
    options.seed = kTestSeed;
    options.sequences = kTestSequences;
    return options;
}

// The plug-in is chosen by its file path rather than by name. The replay test matches this path
// with \S+, so the fixture directory must have no whitespace in its path.
std::string fixture(const std::string& name) { return std::string(KIVO_TEST_FIXTURE_DIR) + "/libfixture_" + name + ".so"; }

// Serves both as the message of failed expectations and as the exact text the printer tests
// compare.
std::string text_of(const CheckRun& run) {
    std::ostringstream out;
    check::print_text(run, out);
    return out.str();
}

// The verdict of one check on the run's only plug-in.
const CheckReport* verdict(const CheckRun& run, const std::string& check) {
    // A run refused for its options has no plug-ins, so it gives null here, as does a run over
    // several. The pointer returned points into the run, which must therefore outlive it: pass a
    // named run, not a temporary.
    if (run.plugins.size() != 1) return nullptr;
    for (const CheckReport& report : run.plugins.front().checks)
        if (report.check == check) return &report;
    // Null also stands for a check that gave no report, so callers assert on the pointer before
    // they read through it.
    return nullptr;
}

class PackPlugin : public ::testing::TestWithParam<std::string> {};

TEST_P(PackPlugin, PassesEveryCheck) {
    const CheckRun run = check::run_checks(options_for(GetParam()));
    // Status 0 although timing was left out: a skip does not count as a failure.
    EXPECT_EQ(run.exit_status(), 0) << text_of(run);
    // An assertion rather than an expectation, since front() on an empty list is undefined.
    ASSERT_EQ(run.plugins.size(), 1u);
    EXPECT_EQ(run.plugins.front().checks.size(), check::check_names().size()) << text_of(run);
    for (const CheckReport& report : run.plugins.front().checks) {
        if (report.check == "timing") {
            EXPECT_EQ(report.status, Status::skip) << "left out, and listed as such";
            continue;
        }
        // An instrumented build links the sanitizer runtimes' own needs, and the check rightly says so.
        if (KIVO_SANITIZED && report.check == "imports") continue;
        // Only a pass will do here; a warning fails the test as well.
        EXPECT_EQ(report.status, Status::pass) << report.check << ": " << report.detail;
    }
}

// The plug-in's name becomes the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pack, PackPlugin, ::testing::ValuesIn(built_plugins()),
                         [](const auto& info) { return info.param; });

class BrokenPlugin : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenPlugin, FailsTheRightCheckAndSaysWhatItSaw) {
    const BrokenCase& c = GetParam();
    CheckOptions options = options_for(fixture(c.fixture));
    // Replaces the limit set by options_for(). The hanging fixtures use 1 s and their expected
    // text says "no answer within 1 s", so the limit and the text in the table must change
    // together.
    options.time_limit_seconds = c.time_limit_seconds;
    const CheckRun run = check::run_checks(options);
    // Status 1 means a plug-in failed the contract; 2 is kept for options that cannot be used, so
    // a mistake in the set-up does not pass for the expected failure.
    EXPECT_EQ(run.exit_status(), 1) << text_of(run);
    const CheckReport* failed = verdict(run, c.failing_check);
    ASSERT_NE(failed, nullptr) << text_of(run);
    EXPECT_EQ(failed->status, Status::fail) << text_of(run);
    // A substring is enough, which lets the table quote just the telling part of a longer message.
    EXPECT_NE(failed->detail.find(c.seen), std::string::npos) << failed->detail;
    // The whole list is compared, in order: a rule too many, one missing or two swapped all fail.
    EXPECT_EQ(failed->broken, c.broken);
    // Checks that are neither the failing one nor in this list are left unjudged, so a fixture may
    // upset them as a side effect.
    for (const std::string& name : c.still_passing) {
        const CheckReport* kept = verdict(run, name);
        ASSERT_NE(kept, nullptr) << name;
        EXPECT_EQ(kept->status, Status::pass) << name << ": " << kept->detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BrokenPlugin, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& info) { return std::string(info.param.fixture); });

// Without the five entry points nothing else can run; each such check says so
// instead of failing for a reason of its own.
TEST(BrokenPlugin, MissingEntryPointsSkipTheChecksThatRunPluginCode) {
    const CheckRun run = check::run_checks(options_for(fixture("exports_too_little")));
    for (const char* name : {"whole_frame", "hostile_samples", "random_sequences"}) {
        ASSERT_NE(verdict(run, name), nullptr) << name;
        EXPECT_EQ(verdict(run, name)->status, Status::skip) << name;
    }
}

// A failed sequence names the command that drives it again; that command,
// run as it says, fails at the same call.
TEST(RandomSequences, AFailureNamesTheCommandThatReplaysIt) {
    const std::string library = fixture("nondeterministic_off_path");
    CheckOptions options = options_for(library);
    // The skip list stays as options_for() set it; this narrows the run to one check on top of it.
    options.only = {"random_sequences"};
    const CheckRun run = check::run_checks(options);
    ASSERT_NE(verdict(run, "random_sequences"), nullptr);
    // A named copy, because the match results below hold iterators into this string.
    const std::string detail = verdict(run, "random_sequences")->detail;
    // The groups are the sequence's number, the call with its description, the library and the
    // seed. The 8 and the 3 are kTestSequences and kTimeLimitSeconds written out, so a change to
    // either constant must be made here too.
    const std::regex replay("^sequence (\\d+) of 8, (call \\d+, [^:]+): .*; replay: kviz check (\\S+) --only random_sequences "
                            "--seed (\\d+) --sequences 1 --time-limit 3$");
    std::smatch found;
    ASSERT_TRUE(std::regex_match(detail, found, replay)) << detail;
    EXPECT_EQ(found[3].str(), library);
    // Sequences are numbered from 1, hence the - 1: if sequence 3 of seed 2024 fails, the command
    // must name seed 2024 + 3 - 1 = 2026.
    EXPECT_EQ(std::stoull(found[4].str()), kTestSeed + std::stoull(found[1].str()) - 1) << "sequence i of a seed is the first of seed + i";

    CheckOptions again = options;
    again.seed = std::stoull(found[4].str());
    // With one sequence, the failing one becomes sequence 1 of 1.
    again.sequences = 1;
    const CheckRun replayed = check::run_checks(again);
    ASSERT_NE(verdict(replayed, "random_sequences"), nullptr);
    // The sequence number changes in the replay but the call must not. What follows the colon is
    // not compared.
    EXPECT_NE(verdict(replayed, "random_sequences")->detail.find("sequence 1 of 1, " + found[2].str() + ": "), std::string::npos)
        << verdict(replayed, "random_sequences")->detail;
}

// The seed alone decides the random sequences.
TEST(RandomSequences, TheSameSeedDrivesTheSameCalls) {
    CheckOptions options = options_for("column_meter");
    options.only = {"random_sequences"};
    const CheckRun first = check::run_checks(options);
    const CheckRun second = check::run_checks(options);
    // The next seed shares seven of the eight sequences: 2024 to 2031 against 2025 to 2032. The
    // totals differ only through the two at the ends, so after a change of kTestSeed the last
    // expectation here may need another seed.
    options.seed = kTestSeed + 1;
    const CheckRun other = check::run_checks(options);
    ASSERT_NE(verdict(first, "random_sequences"), nullptr);
    // The detail counts the calls drawn.
    EXPECT_EQ(verdict(first, "random_sequences")->detail, verdict(second, "random_sequences")->detail);
    EXPECT_NE(verdict(first, "random_sequences")->detail, verdict(other, "random_sequences")->detail);
}

// The sweep: every short length once, the hosts' lengths, and random long
// ones that only the seed decides.
TEST(BlockLengths, SweepShortOnesHostOnesAndSeededLongOnes) {
    const std::vector<int32_t> lengths = check::block_lengths(kTestSeed);
    // Exactly once, so 256, which is also a host length, must not be added again. The range takes
    // in zero and negative counts, which hold no samples.
    for (int32_t n = -2; n <= 300; ++n) EXPECT_EQ(std::count(lengths.begin(), lengths.end(), n), 1) << n;
    for (int32_t n : {256, 441, 480, 512, 735, 800, 1024, 1470, 1600, 2048, 4096, 8192, 16384})
        EXPECT_NE(std::find(lengths.begin(), lengths.end(), n), lengths.end()) << n;
    // The random lengths are the tail of the list, so whatever is added to the sweep must go
    // before them.
    const std::vector<int32_t> random(lengths.end() - check::kRandomBlockLengths, lengths.end());
    for (int32_t n : random) {
        // Above the short sweep, so that a random length cannot repeat one of it.
        EXPECT_GT(n, 300);
        EXPECT_LE(n, check::kLongestRandomLength);
    }
    EXPECT_EQ(check::block_lengths(kTestSeed), lengths);
    EXPECT_NE(check::block_lengths(kTestSeed + 1), lengths);
}

// What the default 40 sequences of one seed drive, taken together: every
// entry point, and each kind of call off the usual path.
TEST(RandomSequences, CoverEveryEntryPointAndTheHostileCalls) {
    using K = host::PluginCall::Kind;
    std::set<K> kinds;
    // These flags gather over all the seeds: each needs just one call in one sequence to set it.
    bool render_before_init = false, refused_render = false, untold_size = false, refused_init = false;
    bool count_below_one = false, long_block = false, hostile_block = false, init_after_shutdown = false;
    // Consecutive seeds, as a run of the check numbers its own sequences.
    for (uint64_t seed = kTestSeed; seed < kTestSeed + check::kDefaultSequences; ++seed) {
        const std::vector<check::SequenceCall> calls = check::random_sequence(seed);
        EXPECT_GE(calls.size(), 6u);
        EXPECT_LE(calls.size(), 40u);
        // Reset for each sequence: an init or a shutdown in one says nothing about the next.
        bool initialised = false, shut_down = false;
        // Starting from 0 x 0 makes a render of a usable size count as untold when no init or
        // resize came before it.
        int32_t told_w = 0, told_h = 0;
        for (const check::SequenceCall& call : calls) {
            kinds.insert(call.kind);
            const bool refused = call.width < 1 || call.height < 1;
            if (call.kind == K::init || call.kind == K::resize) {
                refused_init |= refused;
                // shut_down stays set for the rest of the sequence, so the init need not follow
                // the shutdown directly.
                init_after_shutdown |= call.kind == K::init && shut_down;
                // A refused init counts too, so a render after init(0, 0) is not a render before
                // init. A resize does not count.
                initialised |= call.kind == K::init;
                // Refused sizes are remembered as well: after a resize to 0 x 48, a render at 64 x
                // 48 is at an untold size.
                std::tie(told_w, told_h) = std::pair{call.width, call.height};
            }
            shut_down |= call.kind == K::shutdown;
            // From here on the call is a render.
            if (call.kind != K::render) continue;
            render_before_init |= !initialised;
            refused_render |= refused;
            // Refused renders are left out, as they have a flag of their own.
            untold_size |= !refused && (call.width != told_w || call.height != told_h);
            count_below_one |= call.sample_count < 1;
            // 16384 is the longest host length in the block length sweep.
            long_block |= call.sample_count > 16384;
            // With no samples the pattern makes no difference, so such a render does not count as
            // hostile.
            hostile_block |= call.sample_count > 0 && call.pattern != host::SamplePattern::music;
        }
    }
    EXPECT_EQ(kinds.size(), 5u);
    EXPECT_TRUE(render_before_init);
    EXPECT_TRUE(refused_render);
    EXPECT_TRUE(untold_size);
    EXPECT_TRUE(refused_init);
    EXPECT_TRUE(init_after_shutdown);
    EXPECT_TRUE(count_below_one);
    EXPECT_TRUE(long_block);
    EXPECT_TRUE(hostile_block);
}

// Every rule a check quotes is a rule of the contract header, by its name there.
TEST(CheckListing, EveryRuleIsNamedInTheContractHeader) {
    std::ifstream file(KIVO_CONTRACT_HEADER);
    ASSERT_TRUE(file) << KIVO_CONTRACT_HEADER;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string header((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const check::CheckListing& listing : check::check_listing()) {
        EXPECT_FALSE(listing.rules.empty()) << listing.name;
        // The header sets a rule's name in bold with a full stop inside, as in **Frame bounds.**,
        // so a rule name that merely occurs in its prose does not match.
        for (const std::string& rule : listing.rules)
            EXPECT_NE(header.find("**" + rule + ".**"), std::string::npos) << listing.name << " quotes \"" << rule << "\"";
    }
}

// "all" is every plug-in the search path holds: the pack, in its order.
TEST(CheckOptions, AllChecksEveryPluginFound) {
    CheckOptions options = options_for(host::kAllPlugins);
    // One check is enough, as the test is about which plug-ins are found.
    options.only = {"exports"};
    const CheckRun run = check::run_checks(options);
    EXPECT_EQ(run.exit_status(), 0) << text_of(run);
    std::vector<std::string> names;
    for (const check::PluginReport& plugin : run.plugins) names.push_back(plugin.plugin);
    // Compares the order as well as the names.
    EXPECT_EQ(names, built_plugins());
}

TEST(CheckOptions, UnusableOptionsAndUnknownPlugins) {
    struct Case {
        const char* what;
        CheckOptions options;
        int exit_status;
        const char* said;  // in the error, or in the failing "found" verdict
    };
    // Each set of options starts out usable and has one field spoilt, so the error can only come
    // from that field.
    CheckOptions none = options_for("column_meter");
    none.plugins.clear();
    CheckOptions unknown_check = options_for("column_meter");
    unknown_check.only = {"speed"};
    CheckOptions unknown_skip = options_for("column_meter");
    unknown_skip.skip = {"timings"};
    CheckOptions zero_fps = options_for("column_meter");
    zero_fps.fps = 0.0;
    CheckOptions no_sequences = options_for("column_meter");
    no_sequences.sequences = 0;
    const Case cases[] = {
        {"no plug-in named", none, 2, "name a plug-in"},
        {"an unknown check", unknown_check, 2, "no check named 'speed'"},
        {"an unknown check to skip", unknown_skip, 2, "no check named 'timings'"},
        {"fps of 0", zero_fps, 2, "--fps must be above 0"},
        {"no sequences", no_sequences, 2, "--sequences must be at least 1"},
        {"a plug-in that is not there", options_for("no_such_plugin"), 1, "no_such_plugin"},
    };
    for (const Case& c : cases) {
        const CheckRun run = check::run_checks(c.options);
        EXPECT_EQ(run.exit_status(), c.exit_status) << c.what;
        // Unusable options leave no plug-in reports, so verdict() gives null and the text is in
        // run.error. A plug-in that cannot be found does get a report, whose "found" check carries
        // the text.
        const CheckReport* found = verdict(run, "found");
        const std::string said = found != nullptr ? found->detail : run.error;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
        if (c.exit_status == 2) {
            EXPECT_TRUE(run.plugins.empty()) << c.what << ": nothing runs";
        }
    }
}

// The printers, on a run made by hand: what each form must carry.
CheckRun hand_made_run() {
    CheckRun run;
    run.seed = 424242;
    run.sequences = 3;
    // One verdict of each kind a reader meets most, with a space in the path and quotes and a tab
    // in the detail, so that the JSON test has something to escape.
    run.plugins.push_back({"broken", "/tmp/lib broken.so",
                           {{"exports", {"Five exports"}, Status::pass, "the five entry points and nothing else", {}},
                            {"bounds", {"Frame bounds", "Samples in bounds"}, Status::fail, "wrote byte 12288 of the \"frame\"\tbuffer",
                             {"Frame bounds", "Samples in bounds"}},
                            {"timing", {"Frame-time render"}, Status::skip, "left out (--skip)", {}}}});
    return run;
}

TEST(Printers, TextGivesALineACheckTheBrokenRulesAndTheSeed) {
    const std::string text = text_of(hand_made_run());
    // The text form prints quotes and tabs as they are. Only the failing check gets a "breaks"
    // line.
    EXPECT_EQ(text,
              "broken  /tmp/lib broken.so\n"
              "  pass  exports           the five entry points and nothing else\n"
              "  FAIL  bounds            wrote byte 12288 of the \"frame\"\tbuffer\n"
              "        breaks: Frame bounds; Samples in bounds\n"
              "  skip  timing            left out (--skip)\n"
              "kviz check: 1 of 1 plug-in fails the contract (seed 424242)\n");
}

TEST(Printers, JsonCarriesEveryVerdictItsRulesAndTheSeed) {
    std::ostringstream out;
    check::print_json(hand_made_run(), out);
    // The quotes and the tab come out escaped. "rules" lists what a check covers and "broken" what
    // failed, so the latter is empty for a pass or a skip.
    EXPECT_EQ(out.str(),
              "{\"passed\": false, \"seed\": 424242, \"sequences\": 3, \"plugins\": [{\"plugin\": \"broken\", \"file\": "
              "\"/tmp/lib broken.so\", \"passed\": false, \"checks\": ["
              "{\"check\": \"exports\", \"rules\": [\"Five exports\"], \"broken\": [], \"status\": \"pass\", \"detail\": \"the five entry points and nothing else\"}, "
              "{\"check\": \"bounds\", \"rules\": [\"Frame bounds\", \"Samples in bounds\"], "
              "\"broken\": [\"Frame bounds\", \"Samples in bounds\"], \"status\": \"fail\", \"detail\": "
              "\"wrote byte 12288 of the \\\"frame\\\"\\tbuffer\"}, "
              "{\"check\": \"timing\", \"rules\": [\"Frame-time render\"], \"broken\": [], \"status\": \"skip\", \"detail\": \"left out (--skip)\"}]}]}\n");
}

TEST(Printers, UnusableOptionsAreOneLineInEitherForm) {
    CheckRun run;
    // The error alone makes the run unusable: both printers then leave out the plug-ins and the
    // seed, and the exit status is 2.
    run.error = "no check named 'speed'";
    std::ostringstream json;
    check::print_json(run, json);
    EXPECT_EQ(text_of(run), "kviz check: no check named 'speed'\n");
    EXPECT_EQ(json.str(), "{\"passed\": false, \"error\": \"no check named 'speed'\"}\n");
    EXPECT_EQ(run.exit_status(), 2);
}

// The verdict on frame times, away from any clock: over the budget fails only
// beyond the spread, and only on a machine quiet enough to tell.
TEST(TimingJudgement, FailsOnlyBeyondTheSpreadOnAQuietMachine) {
    struct Case {
        const char* what;
        std::vector<double> ms;  // 3840 x 2160, one figure a repetition
        check::MachineLoad load;
        Status expected;
        const char* said;
    };
    // Milliseconds for one frame at 60 frames a second: 1000 / 60 = 16.67.
    constexpr double kBudget = 16.67;
    const check::MachineLoad quiet{0.3, 8};
    const check::MachineLoad busy{12.5, 8};
    // The figure judged is the median and the spread is the slowest minus the fastest. For 17.0,
    // 16.0, 18.5, 17.2, 16.9 the median 17.0 is 0.33 over the budget and the spread is 2.5, so it
    // only warns; at 25.0 the excess of 8.33 is beyond the spread of 1.5 and fails. The second
    // case passes with a spread far above half its median, because a median within the budget
    // needs no quiet machine.
    const Case cases[] = {
        {"well within", {3.5, 3.4, 3.6, 3.5, 3.7}, quiet, Status::pass, "3840 x 2160: 3.50 ms (spread 0.30) per frame, median of 5"},
        {"one slow repetition among fast ones", {3.5, 3.4, 30.0, 3.5, 3.6}, quiet, Status::pass, "3.50 ms (spread 26.60)"},
        {"over, but within the spread", {17.0, 16.0, 18.5, 17.2, 16.9}, quiet, Status::warn, "by less than the spread"},
        {"over beyond the spread", {25.0, 24.5, 25.5, 26.0, 24.8}, quiet, Status::fail, "25.00 ms (spread 1.50)"},
        {"over on a busy machine", {25.0, 24.5, 25.5, 26.0, 24.8}, busy, Status::skip, "not judged: the machine is busy (load 12.5 on 8 cores)"},
        {"over with a spread above half the median", {50.0, 35.0, 65.0, 50.0, 52.0}, quiet, Status::skip,
         "not judged: the repetitions spread by more than half their median"},
        {"an even count takes the middle pair", {24.0, 27.0, 25.0, 26.0}, quiet, Status::fail, "25.50 ms (spread 3.00)"},
    };
    for (const Case& c : cases) {
        // The smaller size is steady and far within the budget, so the verdict turns on the larger
        // one.
        const check::CheckResult result =
            check::judge_timing({{1920, 1080, {0.5, 0.5, 0.5, 0.5, 0.5}}, {3840, 2160, c.ms}}, kBudget, 60.0, c.load);
        EXPECT_EQ(result.status, c.expected) << c.what << ": " << result.detail;
        EXPECT_NE(result.detail.find(c.said), std::string::npos) << c.what << ": " << result.detail;
    }
}

}  // namespace
}  // namespace kivo::test
