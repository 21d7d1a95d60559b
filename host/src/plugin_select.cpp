#include "kivo/plugin_select.h"

namespace kivo::host {

namespace fs = std::filesystem;

std::vector<fs::path> select_plugins(const std::string& choice, const SearchPath& search) {
    if (choice != kAllPlugins) return {resolve_plugin(choice, search)};
    std::vector<fs::path> found = find_plugins(search);
    if (found.empty()) {
        std::string where;
        for (const fs::path& folder : search.searched()) where += ' ' + folder.string();
        throw LoadError("no plug-ins found (looked in" + (where.empty() ? std::string(" no folder") : where) +
                        "; add a folder with --plugin-dir or KIVO_VIZ_PLUGIN_PATH)");
    }
    return found;
}

}  // namespace kivo::host
