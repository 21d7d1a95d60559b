// kviz check: proves that a library keeps the plug-in contract, whoever built
// it. Every check that runs plug-in code does so in a child process of its own
// with a time limit, so a plug-in that crashes or hangs is reported, not fatal.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace kivo::check {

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
};

// The names of the checks, in the order they run.
const std::vector<std::string>& check_names();

// Runs the checks on every plug-in named and prints one line per check (or,
// with json, one JSON document). Returns 0 when every check passed (warnings
// included), 1 when any failed or a plug-in was not found, 2 when the options
// are unusable (nothing named, an unknown check name, fps or time limit not
// above 0), with the reason printed.
int run_check(const CheckOptions& options, std::ostream& out);

}  // namespace kivo::check
