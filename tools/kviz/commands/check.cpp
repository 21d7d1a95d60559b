// kviz check: proves that a library keeps the plug-in contract.
#include <iostream>
#include <memory>

#include "commands/commands.h"
#include "kivo/check.h"

namespace kivo::kviz {

// Gives the usage error the same shape as a finished run: a CheckRun that holds nothing but its
// error goes through the usual JSON printer. report_parse_error calls this for whichever command
// was chosen, after its line on standard error.
void print_json_usage_error(const CLI::App& command, const std::string& message) {
    const CLI::Option* json = command.get_option_no_throw("--json");
    // The lookup gives null for a command that has no --json option, so such commands print
    // nothing here.
    if (json == nullptr || json->count() == 0) return;
    check::CheckRun run;
    run.error = message;
    check::print_json(run, std::cout);
    std::cout.flush();
}

// The options live in a shared_ptr because CLI11 writes into these fields during parsing, after
// this function has returned; the callback's copy of the pointer keeps them alive.
void register_check(CLI::App& app, const GlobalOptions& global) {
    auto options = std::make_shared<check::CheckOptions>();
    CLI::App* command = app.add_subcommand(
        "check", "Check that plug-in libraries keep the contract (\"all\" for every plug-in found)");
    command->add_option("plugins", options->plugins, "Plug-in names, library paths, or all")->required();
    command->add_flag("--json", options->json, "Print one JSON document instead of lines");
    command->add_option("--fps", options->fps, "Frame rate whose frame time the timing check allows")
        ->capture_default_str();
    command->add_option("--time-limit", options->time_limit_seconds, "Seconds one check may run before it fails")
        ->capture_default_str();
    command->add_option("--only", options->only, "Run only these checks (names as printed)")->take_all()->type_name("CHECK");
    command->add_option("--skip", options->skip, "Leave out these checks (they are listed as skipped)")->take_all()->type_name("CHECK");
    command->add_option("--seed", options->seed,
                        "Seed of the random block lengths and call sequences (default: a fresh one, printed in the report)");
    command->add_option("--sequences", options->sequences, "How many random call sequences to drive")->capture_default_str();
    command->callback([options, &global] {
        // Works on a copy, so the folders from --plugin-dir are added without changing the fields
        // the parser is bound to.
        check::CheckOptions run = *options;
        run.plugin_dirs = global.plugin_dirs;
        const int status = check::run_check(run, std::cout, std::cerr);
        std::cout.flush();
        // Flushed first, then thrown: run_check has already reported, so only the status is left
        // to pass on.
        if (status != 0) throw ExitStatus{status};
    });
}

}  // namespace kivo::kviz
