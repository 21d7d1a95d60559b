// kviz list and kviz info: what plug-ins there are and what each says of itself.
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "kivo/library_interface.h"
#include "kivo/plugin_select.h"
#include "kviz/error.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

// One line per folder considered: where, why it is in the search path, and
// whether it was searched.
void print_search_path(const host::SearchPath& search) {
    std::printf("Plug-in folders, in search order:\n");
    if (search.folders.empty()) std::printf("  (none: add one with --plugin-dir or %s)\n", host::kPluginPathVariable);
    for (const host::SearchFolder& folder : search.folders) {
        // A folder the user gave is worded after the option typed; one of another origin gets its
        // text from host::describe.
        std::string why = folder.origin == host::FolderOrigin::given ? "given with --plugin-dir"
                                                                      : host::describe(folder.origin);
        // The order of these tests matters. A missing folder is reported as missing whatever its
        // other fields say, and a doubt means a refusal for a folder that was not searched but a
        // mere remark for one that was. A folder that exists, was searched and has no doubt keeps
        // the plain origin text.
        if (!folder.exists) {
            why += "; does not exist";
        } else if (!folder.searched) {
            why += "; passed over: " + folder.doubt;
        } else if (!folder.doubt.empty()) {
            why += "; " + folder.doubt + ", searched all the same";
        }
        std::printf("  %s  (%s)\n", folder.path.c_str(), why.c_str());
    }
    std::printf("\n");
}

}  // namespace

// Registration just declares the command; the work runs when CLI11 calls the callback. global is
// held by reference, so it must outlive the app, and its plugin_dirs are read at that later
// moment.
void register_list(CLI::App& app, const GlobalOptions& global) {
    CLI::App* command = app.add_subcommand("list", "List the plug-ins found, with name, author and version");
    // The parser writes the flag after this function has returned, so the callback's copy of the
    // shared_ptr keeps the bool alive.
    auto verbose = std::make_shared<bool>(false);
    command->add_flag("-v,--verbose", *verbose, "Also show each folder searched, and why");
    command->callback([&global, verbose] {
        // One search path serves both the printout and the selection, so what -v shows is what was
        // used.
        const host::SearchPath search = host::default_search_path(global.plugin_dirs);
        if (*verbose) print_search_path(search);
        const std::vector<host::ListedPlugin> found = host::list_plugins(host::select_plugins(host::kAllPlugins, search));
        std::printf("%-16s %-16s %-16s %-8s %s\n", "PLUG-IN", "NAME", "AUTHOR", "VERSION", "FILE");
        for (const host::ListedPlugin& plugin : found) {
            // A plug-in without info costs its own row and no more: the message goes to stderr,
            // the table on stdout stays whole, and the loop goes on.
            if (!plugin.info) {
                std::fprintf(stderr, "kviz: not listed: %s\n", plugin.error.c_str());
                continue;
            }
            const host::PluginInfo& info = *plugin.info;
            std::printf("%-16s %-16s %-16s %-8s %s\n", plugin.name.c_str(), info.name.c_str(), info.author.c_str(),
                        info.version.c_str(), plugin.library.c_str());
        }
    });
}

namespace {

// What one library says of itself and what it links.
void print_info(const fs::path& library) {
    // This stands outside the try below, so an exception here leaves the function and, with 'all',
    // ends the run before the remaining libraries.
    const host::PluginLibrary plugin = host::PluginLibrary::open(library);
    const host::PluginInfo& info = plugin.info();
    std::printf("plug-in     %s\n", host::plugin_name_of(library).c_str());
    std::printf("name        %s\n", info.name.c_str());
    std::printf("author      %s\n", info.author.c_str());
    std::printf("version     %s\n", info.version.c_str());
    std::printf("tail value  %d\n", info.tail_value);
    std::printf("file        %s\n", fs::absolute(library).c_str());
    try {
        // Both lists are built before either is printed, so a std::runtime_error replaces the
        // exports line instead of following half of it; the lines above are already out.
        const host::DynamicInterface dynamic = host::inspect_dynamic_interface(library);
        std::string exports, needed;
        for (const host::DynamicSymbol& s : dynamic.exports) exports += (exports.empty() ? "" : ", ") + s.name;
        for (const std::string& n : dynamic.needed) needed += (needed.empty() ? "" : ", ") + n;
        std::printf("exports     %s\n", exports.c_str());
        std::printf("needs       %s\n", needed.empty() ? "(nothing)" : needed.c_str());
    } catch (const std::runtime_error& e) {
        std::printf("exports     (cannot be read: %s)\n", e.what());
    }
}

}  // namespace

void register_info(CLI::App& app, const GlobalOptions& global) {
    CLI::App* command = app.add_subcommand("info", "Show what a plug-in says of itself and what it links ('all': every plug-in found)");
    // The callback owns what the option writes into, so it lives as long as the app.
    auto choice = std::make_shared<std::string>();
    command->add_option("plugin", *choice, "Plug-in name (e.g. halo_trace), path to its library, or 'all'")->required();
    command->callback([&global, choice] {
        const std::vector<fs::path> libraries = host::select_plugins(*choice, host::default_search_path(global.plugin_dirs));
        for (size_t i = 0; i < libraries.size(); ++i) {
            // The blank line separates blocks: three libraries give two, with none before the
            // first.
            if (i > 0) std::printf("\n");
            print_info(libraries[i]);
        }
    });
}

}  // namespace kivo::kviz
