/*
 * Turns the user's plug-in choice into library paths and opens a chosen library. When resolving a
 * name or opening a library fails, the host's LoadError is rethrown as this program's Error with
 * the same message.
 */
#include "kviz/plugin_select.h"

#include "kviz/error.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

host::SearchPath search_path(const std::vector<fs::path>& plugin_dirs) { return host::default_search_path(plugin_dirs); }

std::vector<fs::path> select_plugins(const std::string& choice, const host::SearchPath& search) {
    if (choice == kAllPlugins) {
        std::vector<fs::path> found = host::find_plugins(search);
        // An empty search is an error, so the list returned for kAllPlugins holds at least one
        // path.
        if (found.empty()) {
            std::string where;
            for (const fs::path& folder : search.folders) {
                where += ' ';
                where += folder.string();
            }
            throw Error("no plug-ins found (looked in" + (where.empty() ? std::string(" no folder") : where) +
                        "; add a folder with --plugin-dir or KIVO_VIZ_PLUGIN_PATH)");
        }
        return found;
    }
    try {
        return {host::resolve_plugin(choice, search)};
    } catch (const host::LoadError& e) {
        throw Error(e.what());
    }
}

host::PluginLibrary open_plugin(const fs::path& library) {
    try {
        return host::PluginLibrary::open(library);
    } catch (const host::LoadError& e) {
        throw Error(e.what());
    }
}

}  // namespace kivo::kviz
