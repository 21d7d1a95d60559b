#include "kivo/check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "contract_checks.h"
#include "kivo/host.h"
#include "kivo/plugin_select.h"

namespace kivo::check {

namespace fs = std::filesystem;

namespace {

constexpr int kAllPassed = 0;
constexpr int kSomeFailed = 1;
constexpr int kUnusableOptions = 2;
constexpr double kLongestLimitSeconds = 86400.0;

struct CheckLine {
    std::string check;
    CheckResult result;
};

struct PluginReport {
    std::string plugin;  // as named, or the name of the file found for "all"
    fs::path file;       // empty when it was not found
    std::vector<CheckLine> lines;
    bool passed() const {
        if (file.empty()) return false;
        return std::none_of(lines.begin(), lines.end(), [](const CheckLine& l) { return l.result.status == Status::fail; });
    }
};

bool selected(const CheckOptions& options, const std::string& name) {
    auto listed = [&](const std::vector<std::string>& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
    return (options.only.empty() || listed(options.only)) && !listed(options.skip);
}

std::string json_text(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\t': quoted += "\\t"; break;
            default:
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

// The libraries to check, each with the name the user will recognise; a name
// that resolves to nothing is kept, with no file, so it is reported.
std::vector<PluginReport> plugins_to_check(const CheckOptions& options, std::string& error) {
    const host::SearchPath search = host::default_search_path(options.plugin_dirs);
    std::vector<PluginReport> reports;
    for (const std::string& choice : options.plugins) {
        try {
            for (const fs::path& file : host::select_plugins(choice, search))
                reports.push_back({host::plugin_name_of(file), file, {}});
        } catch (const host::LoadError& e) {
            // Nothing found for "all" leaves nothing to check; a name not found is a failed plug-in.
            if (choice == host::kAllPlugins) {
                error = e.what();
                return {};
            }
            reports.push_back({choice, {}, {{"found", fail(e.what())}}});
        }
    }
    return reports;
}

void run_checks_on(PluginReport& report, const CheckOptions& options, std::ostream& out) {
    const CheckContext context{report.file, options.fps,
                               std::chrono::milliseconds(std::llround(std::min(options.time_limit_seconds, kLongestLimitSeconds) * 1000.0))};
    bool entry_points_missing = false;
    for (const CheckDefinition& check : contract_checks()) {
        if (!selected(options, check.name)) continue;
        out.flush();
        CheckResult result = entry_points_missing && check.runs_plugin_code
                                 ? skip("not run: the library does not export the five entry points")
                                 : check.run(context);
        if (std::string(check.name) == "exports" && result.status == Status::fail) entry_points_missing = true;
        result.payload.clear();
        report.lines.push_back({check.name, std::move(result)});
        if (!options.json) {
            const CheckLine& line = report.lines.back();
            char head[64];
            std::snprintf(head, sizeof head, "  %-5s %-17s ", line.result.status == Status::fail ? "FAIL" : status_name(line.result.status),
                          line.check.c_str());
            out << head << line.result.detail << '\n';
        }
    }
}

void print_text_summary(const std::vector<PluginReport>& reports, std::ostream& out) {
    const size_t failed = size_t(std::count_if(reports.begin(), reports.end(), [](const PluginReport& r) { return !r.passed(); }));
    if (failed == 0) out << "kviz check: " << reports.size() << (reports.size() == 1 ? " plug-in keeps" : " plug-ins keep") << " the contract\n";
    else out << "kviz check: " << failed << " of " << reports.size() << (reports.size() == 1 ? " plug-in fails" : " plug-ins fail") << " the contract\n";
}

void print_json(const std::vector<PluginReport>& reports, bool passed, std::ostream& out) {
    out << "{\"passed\": " << (passed ? "true" : "false") << ", \"plugins\": [";
    for (size_t p = 0; p < reports.size(); ++p) {
        const PluginReport& r = reports[p];
        out << (p == 0 ? "" : ", ") << "{\"plugin\": " << json_text(r.plugin) << ", \"file\": "
            << (r.file.empty() ? std::string("null") : json_text(fs::absolute(r.file).string()))
            << ", \"passed\": " << (r.passed() ? "true" : "false") << ", \"checks\": [";
        for (size_t c = 0; c < r.lines.size(); ++c) {
            const CheckLine& line = r.lines[c];
            out << (c == 0 ? "" : ", ") << "{\"check\": " << json_text(line.check) << ", \"status\": "
                << json_text(status_name(line.result.status)) << ", \"detail\": " << json_text(line.result.detail) << "}";
        }
        out << "]}";
    }
    out << "]}\n";
}

int unusable(const CheckOptions& options, const std::string& why, std::ostream& out) {
    if (options.json) out << "{\"passed\": false, \"error\": " << json_text(why) << "}\n";
    else out << "kviz check: " << why << '\n';
    return kUnusableOptions;
}

}  // namespace

const std::vector<std::string>& check_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const CheckDefinition& check : contract_checks()) list.emplace_back(check.name);
        return list;
    }();
    return names;
}

int run_check(const CheckOptions& options, std::ostream& out) {
    if (options.plugins.empty()) return unusable(options, "name a plug-in, a library file, or all", out);
    if (!(options.fps > 0.0) || !std::isfinite(options.fps)) return unusable(options, "--fps must be above 0", out);
    if (!(options.time_limit_seconds > 0.0) || !std::isfinite(options.time_limit_seconds))
        return unusable(options, "the time limit must be above 0 seconds", out);
    for (const std::vector<std::string>* list : {&options.only, &options.skip})
        for (const std::string& name : *list)
            if (std::find(check_names().begin(), check_names().end(), name) == check_names().end())
                return unusable(options, "no check named '" + name + "'", out);

    std::string error;
    std::vector<PluginReport> reports = plugins_to_check(options, error);
    if (!error.empty()) return unusable(options, error, out);

    for (PluginReport& report : reports) {
        if (!options.json) out << report.plugin << (report.file.empty() ? "" : "  " + report.file.string()) << '\n';
        if (report.file.empty()) {
            if (!options.json) out << "  FAIL  found             " << report.lines.front().result.detail << '\n';
            continue;
        }
        run_checks_on(report, options, out);
    }

    const bool passed = std::all_of(reports.begin(), reports.end(), [](const PluginReport& r) { return r.passed(); });
    if (options.json) print_json(reports, passed, out);
    else print_text_summary(reports, out);
    return passed ? kAllPassed : kSomeFailed;
}

}  // namespace kivo::check
