/*
 * Runs the contract checks on the chosen plug-ins and reports the outcome as text or JSON, with an
 * exit status. run_check drives it: run_checks validates the options, settles the seed, resolves
 * the names to library files and runs the checks on each, filling a CheckRun that the printers
 * only read. A non-empty error in the CheckRun means that no check was run, so it is tested before
 * anything else in the result. An optional observer hears of each plug-in as it starts and each
 * check as it finishes, which is how text output appears during the run.
 */
#include "kivo/check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>

#include "contract_checks.h"
#include "kivo/host.h"
#include "kivo/plugin_select.h"

namespace kivo::check {

namespace fs = std::filesystem;

namespace {

constexpr int kAllPassed = 0;
constexpr int kSomeFailed = 1;
constexpr int kUnusableOptions = 2;
// Fresh seeds have at most nine digits, easy to read back and type.
constexpr uint64_t kFreshSeedRange = 1000000000;

bool listed(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Escapes what JSON forbids inside a string and adds the quotes. Bytes from 0x80 up pass through
// unchanged, so UTF-8 text stays as it is.
std::string json_text(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\t': quoted += "\\t"; break;
            default:
                // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be
                // negative, and so be taken for a control character.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                    quoted += escaped;
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

std::string rules_text(const std::vector<std::string>& rules) {
    std::string text;
    // Rule names hold commas of their own.
    for (const std::string& rule : rules) text += (text.empty() ? "" : "; ") + rule;
    return text;
}

// The libraries to check, each with the name the user will recognise; a name
// that resolves to nothing is kept, with no file, so it is reported.
std::vector<PluginReport> plugins_to_check(const CheckOptions& options, std::string& error) {
    // Choices are handled in the order given and not merged, so a plug-in named twice is reported
    // twice.
    const host::SearchPath search = host::default_search_path(options.plugin_dirs);
    std::vector<PluginReport> reports;
    for (const std::string& choice : options.plugins) {
        try {
            for (const fs::path& file : host::select_plugins(choice, search))
                reports.push_back({host::plugin_name_of(file), file, {}});
        } catch (const host::LoadError& e) {
            // Nothing found for "all" leaves nothing to check; a name not found is a failed plug-in.
            if (choice == host::kAllPlugins) {
                // Drops the reports gathered so far as well; the caller must look at error before
                // using the list.
                error = e.what();
                return {};
            }
            // The report carries one failed check, "found", with no rules. run_checks relies on
            // that entry being there whenever the file is empty.
            reports.push_back({choice, {}, {{"found", {}, Status::fail, e.what(), {}}}});
        }
    }
    return reports;
}

void run_checks_on(PluginReport& report, const CheckContext& context, const CheckOptions& options, const CheckObserver& observer) {
    // Starts afresh for each plug-in and is set only by a failed "exports", so that check has to
    // come before those that run plug-in code. If "exports" is not selected or is left out, the
    // flag stays false and the others do run.
    bool entry_points_missing = false;
    for (const CheckDefinition& check : contract_checks()) {
        // A check not selected leaves no trace in the report, unlike one that is skipped.
        if (!options.only.empty() && !listed(options.only, check.name)) continue;
        // A check left out by name is still listed, so nobody takes its silence for a pass.
        const bool left_out = listed(options.skip, check.name);
        const bool cannot_run = entry_points_missing && check.runs_plugin_code;
        if (!left_out && !cannot_run) entering_check(check.name, context);
        // Only the chosen branch is evaluated, so a skipped check never calls run.
        CheckResult result = left_out     ? skip("left out (--skip)")
                             : cannot_run ? skip("not run: the library does not export the five entry points")
                                          : check.run(context);
        // Made a std::string because name is a const char*, and == would compare addresses.
        if (std::string(check.name) == "exports" && result.status == Status::fail) entry_points_missing = true;
        std::vector<std::string> broken;
        // A check that names the rule it found broken blames that one alone; otherwise all the
        // rules it enforces count as broken.
        if (result.status == Status::fail) broken = result.rule.empty() ? check.rules : std::vector<std::string>{result.rule};
        report.checks.push_back({check.name, check.rules, result.status, std::move(result.detail), std::move(broken)});
        // The pointer leads into report.checks, which is still growing, so an observer should use
        // it only during the call.
        if (observer) observer(report, &report.checks.back());
    }
}

// Returns the first problem as a message for the user, or an empty string when the options can be
// used.
std::string unusable_options(const CheckOptions& options) {
    if (options.plugins.empty()) return "name a plug-in, a library file, or all";
    // Written as a negated range so that NaN is refused too: each comparison with NaN is false.
    // The time limit below is tested the same way.
    if (!(options.fps > 0.0 && options.fps <= kMaxFps)) return "--fps must be above 0 and at most " + std::to_string(int(kMaxFps));
    if (!(options.time_limit_seconds > 0.0 && options.time_limit_seconds <= kLongestLimitSeconds))
        return "the time limit must be above 0 seconds and at most " + std::to_string(int(kLongestLimitSeconds));
    if (!(options.sequences >= 1 && options.sequences <= kMaxSequences))
        return "--sequences must be at least 1 and at most " + std::to_string(kMaxSequences);
    const std::vector<std::string> names = check_names();
    for (const std::vector<std::string>* list : {&options.only, &options.skip})
        for (const std::string& name : *list)
            if (std::find(names.begin(), names.end(), name) == names.end()) return "no check named '" + name + "'";
    return {};
}

uint64_t fresh_seed() {
    // Two 32-bit draws fill the 64 bits, and the remainder brings them down to 0 to 999999999.
    std::random_device device;
    return (uint64_t(device()) << 32 | device()) % kFreshSeedRange;
}

void print_plugin_head(const PluginReport& plugin, std::ostream& out) {
    out << plugin.plugin << (plugin.file.empty() ? "" : "  " + plugin.file.string()) << '\n';
}

void print_check_line(const CheckReport& check, std::ostream& out) {
    char head[64];
    // The padding lines up the details in a column. A name too long for the buffer is cut short by
    // snprintf instead of running past its end.
    std::snprintf(head, sizeof head, "  %-5s %-17s ", check.status == Status::fail ? "FAIL" : status_name(check.status),
                  check.check.c_str());
    out << head << check.detail << '\n';
    // A failure quotes the rule it broke, in the contract header's words.
    if (!check.broken.empty()) out << "        breaks: " << rules_text(check.broken) << '\n';
}

void print_summary(const CheckRun& run, std::ostream& out) {
    const size_t total = run.plugins.size();
    const size_t failed = size_t(std::count_if(run.plugins.begin(), run.plugins.end(), [](const PluginReport& r) { return !r.passed(); }));
    // The wording follows the total, not the number of failures: "1 of 3 plug-ins fail", but "1 of
    // 1 plug-in fails".
    if (failed == 0) out << "kviz check: " << total << (total == 1 ? " plug-in keeps" : " plug-ins keep") << " the contract";
    else out << "kviz check: " << failed << " of " << total << (total == 1 ? " plug-in fails" : " plug-ins fail") << " the contract";
    out << " (seed " << run.seed << ")\n";
}

}  // namespace

// Only a failure counts against a plug-in; skipped checks do not. A report without a file fails
// whatever its checks say.
bool PluginReport::passed() const {
    if (file.empty()) return false;
    return std::none_of(checks.begin(), checks.end(), [](const CheckReport& c) { return c.status == Status::fail; });
}

bool CheckRun::passed() const {
    // The error has to be tested as well, because a run that stopped early has no plug-ins and
    // all_of is true for an empty list.
    return error.empty() && std::all_of(plugins.begin(), plugins.end(), [](const PluginReport& r) { return r.passed(); });
}

// An error outranks failures: 2 for an error, 1 when a plug-in failed, 0 otherwise.
int CheckRun::exit_status() const {
    if (!error.empty()) return kUnusableOptions;
    return passed() ? kAllPassed : kSomeFailed;
}

const std::vector<CheckListing>& check_listing() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<CheckListing> listing = [] {
        std::vector<CheckListing> list;
        for (const CheckDefinition& check : contract_checks()) list.push_back({check.name, check.rules});
        return list;
    }();
    return listing;
}

std::vector<std::string> check_names() {
    std::vector<std::string> names;
    for (const CheckListing& listing : check_listing()) names.push_back(listing.name);
    return names;
}

CheckRun run_checks(const CheckOptions& options, const CheckObserver& observer) {
    serve_if_child();
    CheckRun run;
    run.error = unusable_options(options);
    if (!run.error.empty()) return run;
    // Tests whether a seed was given, not its value, so a given 0 is used as it is. The seed is
    // kept in the run so that the output can show it for a replay.
    run.seed = options.seed ? *options.seed : fresh_seed();
    run.sequences = options.sequences;
    run.plugins = plugins_to_check(options, run.error);
    if (!run.error.empty()) return run;

    for (PluginReport& report : run.plugins) {
        // A null check tells the observer that this plug-in is about to start.
        if (observer) observer(report, nullptr);
        if (report.file.empty()) {
            // Nothing can be run without a file, so the ready-made "found" failure is passed on as
            // if it had just finished.
            if (observer) observer(report, &report.checks.front());
            continue;
        }
        // Seconds become whole milliseconds, rounded to the nearest: 1.2346 gives 1235. Each
        // plug-in gets the same seed, so all face the same generated inputs.
        const CheckContext context{report.file, options.fps,
                                   std::chrono::milliseconds(std::llround(options.time_limit_seconds * 1000.0)),
                                   run.seed, run.sequences};
        run_checks_on(report, context, options, observer);
    }
    return run;
}

// Prints a finished run in one go. run_check uses it only for errors, since its observer has
// already written the other lines.
void print_text(const CheckRun& run, std::ostream& out) {
    if (!run.error.empty()) {
        out << "kviz check: " << run.error << '\n';
        return;
    }
    for (const PluginReport& plugin : run.plugins) {
        print_plugin_head(plugin, out);
        for (const CheckReport& check : plugin.checks) print_check_line(check, out);
    }
    print_summary(run, out);
}

// Writes one complete JSON object in both cases; with an error it holds just "passed" and "error".
// In each list the comma goes before every element but the first, so an empty list comes out as
// [].
void print_json(const CheckRun& run, std::ostream& out) {
    if (!run.error.empty()) {
        out << "{\"passed\": false, \"error\": " << json_text(run.error) << "}\n";
        return;
    }
    out << "{\"passed\": " << (run.passed() ? "true" : "false") << ", \"seed\": " << run.seed << ", \"sequences\": " << run.sequences
        << ", \"plugins\": [";
    for (size_t p = 0; p < run.plugins.size(); ++p) {
        const PluginReport& r = run.plugins[p];
        // A plug-in that was not found has null for its file; other paths are made absolute, so
        // they hold outside the current directory.
        out << (p == 0 ? "" : ", ") << "{\"plugin\": " << json_text(r.plugin) << ", \"file\": "
            << (r.file.empty() ? std::string("null") : json_text(fs::absolute(r.file).string()))
            << ", \"passed\": " << (r.passed() ? "true" : "false") << ", \"checks\": [";
        for (size_t c = 0; c < r.checks.size(); ++c) {
            const CheckReport& check = r.checks[c];
            out << (c == 0 ? "" : ", ") << "{\"check\": " << json_text(check.check) << ", \"rules\": [";
            for (size_t k = 0; k < check.rules.size(); ++k) out << (k == 0 ? "" : ", ") << json_text(check.rules[k]);
            out << "], \"broken\": [";
            for (size_t k = 0; k < check.broken.size(); ++k) out << (k == 0 ? "" : ", ") << json_text(check.broken[k]);
            out << "], \"status\": " << json_text(status_name(check.status)) << ", \"detail\": " << json_text(check.detail) << "}";
        }
        out << "]}";
    }
    out << "]}\n";
}

int run_check(const CheckOptions& options, std::ostream& out, std::ostream& errors) {
    if (options.json) {
        // No observer here: check lines on out would spoil the JSON document.
        const CheckRun run = run_checks(options);
        // A program reading the document still gets one; a person sees the error.
        if (!run.error.empty()) print_text(run, errors);
        print_json(run, out);
        return run.exit_status();
    }
    // Lines as the checks finish: a whole run can take a minute.
    const CheckRun run = run_checks(options, [&](const PluginReport& plugin, const CheckReport* finished) {
        if (finished == nullptr) print_plugin_head(plugin, out);
        else print_check_line(*finished, out);
        // Flushed per line so that progress shows even when out is buffered.
        out.flush();
    });
    // With an error the observer was never called, so out has received nothing and the message
    // goes to errors alone.
    if (!run.error.empty()) print_text(run, errors);
    else print_summary(run, out);
    return run.exit_status();
}

}  // namespace kivo::check
