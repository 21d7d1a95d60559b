// kviz: the command-line host for the plug-in pack.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <new>

#include "commands/commands.h"
#include "kviz/error.h"

// Maps whatever escapes parsing to an exit code. Handlers are tried top to bottom, so
// std::exception must stay last, or it would catch bad_alloc first and lose its advice.
int main(int argc, char** argv) {
    using namespace kivo::kviz;
    // Declared before app, so it is still alive while app is destroyed.
    GlobalOptions global;
    CLI::App app;
    build_app(app, global);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return report_parse_error(app, e);
    } catch (const ExitStatus& status) {
        // Nothing is printed here; the exception only carries the code to return.
        return status.code;
    } catch (const Interrupted& e) {
        std::fprintf(stderr, "kviz: %s\n", e.what());
        return kExitInterrupted;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kviz: %s\n", e.what());
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "kviz: out of memory; try a smaller --size, or a shorter input for play and sheet\n");
        return kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kviz: %s\n", e.what());
        return kExitFailure;
    }
    return 0;
}
