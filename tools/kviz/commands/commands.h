// Each kviz subcommand registers itself on the top-level app in one call.
// A new subcommand is one more file here and one more line in main.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <vector>

namespace kivo::kviz {

// Thrown by a subcommand that has already said why it fails, to end kviz with
// this status and no further message.
struct ExitStatus {
    int code;
};

// Options that every subcommand shares.
struct GlobalOptions {
    std::vector<std::filesystem::path> plugin_dirs;
    bool verbose = false;
};

void register_list(CLI::App& app, const GlobalOptions& global);
void register_info(CLI::App& app, const GlobalOptions& global);
void register_render(CLI::App& app, const GlobalOptions& global);
void register_play(CLI::App& app, const GlobalOptions& global);
void register_sheet(CLI::App& app, const GlobalOptions& global);
void register_bench(CLI::App& app, const GlobalOptions& global);
void register_check(CLI::App& app, const GlobalOptions& global);

}  // namespace kivo::kviz
