// The kviz command line as a whole: the subcommands, --version, and the
// conventions every subcommand keeps (exit statuses, empty values refused,
// an unknown command named with the nearest one).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "kivo/host.h"
#include "kviz/error.h"
#include "kviz/library_logging.h"
#include "kivo/plugin_select.h"

namespace kivo::kviz {

namespace {

// The text after every command's --help and at the end of the manual page.
const char* const kFooter =
    "Exit status: 0 on success, 1 when the work failed, 2 for bad usage, 130 after Ctrl-C.\n"
    "Environment: KIVO_VIZ_PLUGIN_PATH adds plug-in folders (separated by ':'); SDL_VIDEODRIVER=dummy and\n"
    "SDL_AUDIODRIVER=dummy let kviz play run without a display or a sound device.\n";

// An option whose value may be left out (--capture for the default device,
// --grid for a shape of kviz's choosing) takes an empty one as the same.
bool empty_value_allowed(const CLI::Option& option) { return option.get_expected_min() == 0; }

// "render ''" is a mistake of its own, not a plug-in or a file that is missing.
void refuse_empty_values(const CLI::App& command) {
    for (const CLI::Option* option : command.get_options()) {
        if (option->count() == 0 || empty_value_allowed(*option)) continue;
        const std::vector<std::string>& values = option->results();
        if (std::none_of(values.begin(), values.end(), [](const std::string& v) { return v.empty(); })) continue;
        const std::string where = command.get_parent() != nullptr ? command.get_name() + ": " : "";
        if (option->get_positional()) throw UsageError(where + "the plug-in name is empty ('')");
        throw UsageError(where + "empty value for " + option->get_name());
    }
    for (const CLI::App* sub : command.get_subcommands()) refuse_empty_values(*sub);
}

std::string version_text(const GlobalOptions& global) {
    std::string text = "kviz " KVIZ_VERSION "\nkivo-viz pack " KVIZ_VERSION;
    // What the plug-ins found say of themselves; they may come from another install.
    std::string found;
    for (const host::ListedPlugin& plugin : host::list_plugins(host::default_search_path(global.plugin_dirs)))
        found += (found.empty() ? "" : ", ") + plugin.name + (plugin.info ? " " + plugin.info->version : " (cannot be loaded)");
    text += found.empty() ? "\nplug-ins: none found" : "\nplug-ins: " + found;
    return text;
}

size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<std::string> command_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); })) {
        names.push_back(sub->get_name());
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

void build_app(CLI::App& app, GlobalOptions& global) {
    app.name("kviz");
    app.description("kviz: see, hear and export the Kivo visualiser plug-ins");
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("-V,--version", [&global] { return version_text(global); }, "Print the version of kviz and of the plug-ins, and exit");
    app.add_option("--plugin-dir", global.plugin_dirs, "Also look for plug-ins in this folder (repeatable)")
        ->take_all()
        ->type_name("DIR");
    app.add_flag("-v,--verbose", global.verbose,
                 "Also show the messages of the libraries kviz uses (FFmpeg's decoders, SDL and the sound system)");
    // Library messages stay hidden unless asked for; each subcommand runs after parsing.
    route_library_logging(false);
    register_list(app, global);
    register_info(app, global);
    register_render(app, global);
    register_play(app, global);
    register_devices(app, global);
    register_sheet(app, global);
    register_bench(app, global);
    register_check(app, global);
    register_generate(app);
    app.parse_complete_callback([&app, &global] {
        route_library_logging(global.verbose);
        refuse_empty_values(app);
    });
}

int report_parse_error(const CLI::App& app, const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help or --version
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    if (chosen.empty()) {
        const std::vector<std::string> rest = app.remaining();
        const std::vector<std::string> names = command_names(app);
        if (!rest.empty() && !rest.front().empty() && rest.front().front() != '-') {
            const std::string& typed = rest.front();
            std::string message = "kviz: unknown command '" + typed + "'";
            const auto nearest = std::min_element(names.begin(), names.end(), [&](const auto& a, const auto& b) {
                return edit_distance(typed, a) < edit_distance(typed, b);
            });
            if (nearest != names.end() && edit_distance(typed, *nearest) <= std::max<size_t>(2, typed.size() / 3)) {
                message += " (did you mean '" + *nearest + "'?)";
            } else {
                message += " (the commands are " + joined(names) + ")";
            }
            std::fprintf(stderr, "%s\n", message.c_str());
            return kExitUsage;
        }
        if (rest.empty() && dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
            std::fprintf(stderr, "kviz: no command given; the commands are %s (see kviz --help)\n", joined(names).c_str());
            return kExitUsage;
        }
        std::fprintf(stderr, "kviz: %s (see kviz --help)\n", error.what());
        return kExitUsage;
    }
    const std::string name = chosen.front()->get_name();
    std::fprintf(stderr, "kviz: %s: %s (see kviz %s --help)\n", name.c_str(), error.what(), name.c_str());
    print_json_usage_error(*chosen.front(), error.what());
    return kExitUsage;
}

}  // namespace kivo::kviz
