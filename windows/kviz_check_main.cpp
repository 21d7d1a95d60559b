// kviz-check.exe: kviz check for Windows, with the same options and output.
// kviz's other commands need FFmpeg and SDL for Windows, which this build has
// not; checking a plug-in needs only the host library.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <vector>

#include "commands/commands.h"

int main(int argc, char** argv) {
    using namespace kivo::kviz;
    GlobalOptions global;
    CLI::App app{"Checks that plug-in DLLs keep the contract (kviz check for Windows)", "kviz-check"};
    register_check(app, global);
    CLI::App* check = app.get_subcommand("check");
    // Named as the program, so its help and messages speak of kviz-check.
    check->name("kviz-check");
    check->add_option("--plugin-dir", global.plugin_dirs, "Also look for plug-ins in this folder (repeatable)")
        ->take_all()
        ->type_name("DIR");
    // Its words are kviz check's: the command is given for the user.
    std::vector<char*> words = {argv[0], const_cast<char*>("kviz-check")};
    for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
    try {
        app.parse(int(words.size()), words.data());
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return check->exit(e);
        std::fprintf(stderr, "kviz-check: %s (see kviz-check --help)\n", e.what());
        print_json_usage_error(*check, e.what());
        return 2;
    } catch (const ExitStatus& status) {
        return status.code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kviz-check: %s\n", e.what());
        return 1;
    }
    return 0;
}
