// Each kviz subcommand registers itself on the top-level app in one call.
// A new subcommand is one more file here and one more line in app.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iosfwd>
#include <string>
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

// The whole command line: every subcommand, the shared options, --help and --version.
void build_app(CLI::App& app, GlobalOptions& global);

// Prints a parse error as one kviz line (or the help it asked for) and gives the exit status.
int report_parse_error(const CLI::App& app, const CLI::ParseError& error);

void register_list(CLI::App& app, const GlobalOptions& global);
void register_info(CLI::App& app, const GlobalOptions& global);
void register_render(CLI::App& app, const GlobalOptions& global);
void register_play(CLI::App& app, const GlobalOptions& global);
void register_devices(CLI::App& app, const GlobalOptions& global);
void register_sheet(CLI::App& app, const GlobalOptions& global);
void register_bench(CLI::App& app, const GlobalOptions& global);
void register_check(CLI::App& app, const GlobalOptions& global);
// A usage error of a command given --json also goes to standard output as
// that command's JSON error document, so that a program reading it gets one.
void print_json_usage_error(const CLI::App& command, const std::string& message);
// kviz generate man|bash-completion|markdown: the manual page, the completion
// script and the option reference of docs/kviz.md, from the same options.
void register_generate(CLI::App& app);

// The manual page (roff), the bash completion script and the option reference (Markdown) of the app.
void write_man_page(const CLI::App& app, std::ostream& out);
void write_bash_completion(const CLI::App& app, std::ostream& out);
void write_markdown_reference(const CLI::App& app, std::ostream& out);

}  // namespace kivo::kviz
