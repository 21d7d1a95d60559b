#include "kivo/plugin_select.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string_view>

namespace kivo::host {

namespace fs = std::filesystem;

namespace {

// ASCII letters only: names are typed by people, and the record's name is plain text.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string display_name_of(const fs::path& library) {
    try {
        return PluginLibrary::open(library).info().name;
    } catch (const LoadError&) {
        return {};  // a library that does not load has no record to match
    }
}

[[noreturn]] void refuse_ambiguous(const std::string& name, const std::vector<fs::path>& matches) {
    std::string listed;
    for (const fs::path& library : matches) listed += (listed.empty() ? "" : ", ") + library.string();
    throw LoadError("'" + name + "' names more than one plug-in (" + listed + "); give its path");
}

// The one match among `found` by `fits`, none, or a LoadError for several.
template <typename Fits>
std::optional<fs::path> only_match(const std::string& name, const std::vector<fs::path>& found, Fits fits) {
    std::vector<fs::path> matches;
    std::copy_if(found.begin(), found.end(), std::back_inserter(matches), fits);
    if (matches.size() > 1) refuse_ambiguous(name, matches);
    if (matches.empty()) return std::nullopt;
    return matches.front();
}

}  // namespace

fs::path select_plugin(const std::string& name_or_path, const SearchPath& search) {
    // A path, or the library name as written: the first folder that has it, as always.
    std::optional<LoadError> not_found;
    try {
        return resolve_plugin(name_or_path, search);
    } catch (const LoadError& e) {
        if (name_or_path.empty() || looks_like_path(name_or_path)) throw;
        not_found = e;
    }
    const std::vector<fs::path> found = find_plugins(search);
    if (auto match = only_match(name_or_path, found, [&](const fs::path& library) {
            return same_ignoring_case(plugin_name_of(library), name_or_path);
        })) {
        return *match;
    }
    if (auto match = only_match(name_or_path, found, [&](const fs::path& library) {
            return same_ignoring_case(display_name_of(library), name_or_path);
        })) {
        return *match;
    }
    throw *not_found;  // it says where it looked
}

std::vector<fs::path> select_plugins(const std::string& choice, const SearchPath& search) {
    if (choice != kAllPlugins) return {select_plugin(choice, search)};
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
