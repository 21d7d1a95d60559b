// kviz check: proves that a library keeps the plug-in contract, whoever built
// it. Every check that runs plug-in code does so in a child process of its own
// with a time limit, so a plug-in that crashes or hangs is reported, not fatal.
// run_checks measures and returns the verdicts as data; the printers turn them
// into lines for people or one JSON document for machines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kivo::check {

inline constexpr int32_t kDefaultSequences = 40;
// The bounds of the options: a frame time of a millisecond, a day for one
// check, and sequences that a day can drive.
inline constexpr double kMaxFps = 1000.0;
inline constexpr double kLongestLimitSeconds = 86400.0;
inline constexpr int32_t kMaxSequences = 100000;

struct CheckOptions {
    // Names (looked up in the search path), paths to library files, or "all"
    // for every plug-in found.
    std::vector<std::string> plugins;
    // Folders searched before the usual plug-in search path.
    std::vector<std::filesystem::path> plugin_dirs;
    bool json = false;
    // The frame rate the timing check holds each frame against.
    double fps = 60.0;
    // How long one check may run before its child is killed and the check fails.
    double time_limit_seconds = 10.0;
    // Check names to run (empty: every check) and to leave out.
    std::vector<std::string> only;
    std::vector<std::string> skip;
    // The seed of the random block lengths and call sequences; none means a
    // fresh one, which the report states so that the run can be replayed.
    std::optional<uint64_t> seed;
    // How many random call sequences to drive.
    int32_t sequences = kDefaultSequences;
};

enum class Status { pass, warn, fail, skip };

const char* status_name(Status status);

// The verdict of one check on one plug-in.
struct CheckReport {
    std::string check;
    // The rules of the contract header that the check enforces, by their names there.
    std::vector<std::string> rules;
    Status status = Status::pass;
    std::string detail;
    // For a failure, the rules it broke: one when the check can tell which, else all of `rules`.
    std::vector<std::string> broken;
};

struct PluginReport {
    std::string plugin;          // as named, or the name of the file found for "all"
    std::filesystem::path file;  // empty when it was not found
    std::vector<CheckReport> checks;
    bool passed() const;
};

struct CheckRun {
    // Set when the options are unusable; then nothing ran.
    std::string error;
    uint64_t seed = 0;
    int32_t sequences = 0;
    std::vector<PluginReport> plugins;
    bool passed() const;
    // 0 when every check passed (warnings and skips included), 1 when any
    // failed or a plug-in was not found, 2 when the options are unusable.
    int exit_status() const;
};

// A check, as it is listed: its name and the rules it enforces.
struct CheckListing {
    std::string name;
    std::vector<std::string> rules;
};

// The checks, in the order they run.
const std::vector<CheckListing>& check_listing();
std::vector<std::string> check_names();

// Told of each plug-in as its checks start (with no check) and of each check
// as it finishes, for progress on long runs.
using CheckObserver = std::function<void(const PluginReport& plugin, const CheckReport* finished)>;

// Runs the checks on every plug-in named. Unusable options (nothing named, an
// unknown check name, fps, time limit or sequences not above 0, no plug-in
// found for "all") give a run with only `error` set.
CheckRun run_checks(const CheckOptions& options, const CheckObserver& observer = {});

// One line a plug-in, one a check, then the summary.
void print_text(const CheckRun& run, std::ostream& out);
void print_json(const CheckRun& run, std::ostream& out);

// run_checks, printing the report to `out` as it goes (or, with json, one
// document at the end); unusable options are one line on `errors` instead
// (with json, the error document also goes to `out`). Returns the run's exit
// status.
int run_check(const CheckOptions& options, std::ostream& out, std::ostream& errors);

}  // namespace kivo::check
