// kviz: the command-line host for the plug-in pack.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "commands/commands.h"
#include "kviz/error.h"
#include "kviz/library_logging.h"

int main(int argc, char** argv) {
    using namespace kivo::kviz;
    CLI::App app("kviz: see, hear and export the Kivo visualiser plug-ins", "kviz");
    app.require_subcommand(1);
    app.fallthrough();
    GlobalOptions global;
    app.add_option("--plugin-dir", global.plugin_dirs, "Also look for plug-ins in this folder (repeatable)")
        ->take_all();
    app.add_flag("-v,--verbose", global.verbose, "Also show the messages of the libraries kviz uses (FFmpeg's decoders)");
    // Decoder messages stay hidden unless asked for; each subcommand runs after parsing.
    route_library_logging(false);
    app.parse_complete_callback([&global] { route_library_logging(global.verbose); });
    register_list(app, global);
    register_info(app, global);
    register_render(app, global);
    register_play(app, global);
    register_sheet(app, global);
    register_bench(app, global);
    register_check(app, global);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const ExitStatus& status) {
        return status.code;
    } catch (const Interrupted& e) {
        std::fprintf(stderr, "kviz: %s\n", e.what());
        return 130;
    } catch (const std::exception& e) {
        // kviz's own errors, the host's load errors and the tools' refusals alike: one line.
        std::fprintf(stderr, "kviz: %s\n", e.what());
        return 1;
    }
    return 0;
}
