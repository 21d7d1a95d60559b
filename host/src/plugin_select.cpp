/*
 * Turns a typed choice into the plug-in libraries it means, and lists libraries together with
 * their records. A path or an empty choice goes straight to resolve_plugin; another name is
 * matched in passes from strict to loose, and the first pass with a match decides. One
 * select_plugin searches the folders and opens libraries if it must, while the other works from a
 * list made earlier. Listing reuses entries of a previous list for files that have not changed.
 */
#include "kivo/plugin_select.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>

namespace kivo::host {

namespace fs = std::filesystem;

namespace {

// ASCII letters only: names are typed by people, and the record's name is plain text.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
    // The casts matter since std::tolower is undefined for a negative char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The one match among `found` by `fits`, none, or a LoadError for several.
template <typename Fits>
std::optional<fs::path> only_match(const std::string& name, const std::vector<fs::path>& found, Fits fits) {
    std::vector<size_t> matches;
    for (size_t i = 0; i < found.size(); ++i)
        if (fits(i)) matches.push_back(i);
    if (matches.empty()) return std::nullopt;
    if (matches.size() == 1) return found[matches.front()];
    std::string listed;
    for (const size_t i : matches) listed += (listed.empty() ? "" : ", ") + found[i].string();
    // Ends the whole selection; looser passes are not tried. With Bars and bars both found, "BARS"
    // fails here, while "bars" was already settled by the exact pass.
    throw LoadError("'" + name + "' names more than one plug-in (" + listed + "); give its path");
}

// The walk both selections share, over the plug-ins found (one per library
// name, the first folder's): the library name as written, then in any case,
// then the record's name; `record_names` (one for each found, empty for one
// that does not load) is asked for only when no library name fits.
template <typename RecordNames>
fs::path select_among(const std::string& name, const std::vector<fs::path>& found, RecordNames record_names,
                      const SearchPath& search) {
    if (auto match = only_match(name, found, [&](size_t i) { return plugin_name_of(found[i]) == name; }))
        return *match;
    if (auto match = only_match(name, found, [&](size_t i) { return same_ignoring_case(plugin_name_of(found[i]), name); }))
        return *match;
    if (!found.empty()) {
        const std::vector<std::string> records = record_names();
        if (auto match = only_match(name, found, [&](size_t i) {
                return !records[i].empty() && same_ignoring_case(records[i], name);
            })) {
            return *match;
        }
    }
    throw no_plugin_named(name, search);
}

bool is_path_or_nothing(const std::string& name_or_path) {
    return name_or_path.empty() || looks_like_path(name_or_path);
}

ListedPlugin listed(const fs::path& library, const std::vector<ListedPlugin>& known, PluginOpener opener) {
    ListedPlugin entry{library, plugin_name_of(library), std::nullopt, {}, {}, 0};
    std::error_code ec;
    entry.written = fs::last_write_time(library, ec);
    // If the time or the size cannot be read, the known entries are not consulted and the library
    // is simply opened.
    if (!ec) entry.size = fs::file_size(library, ec);
    if (!ec) {
        const auto same = std::find_if(known.begin(), known.end(), [&](const ListedPlugin& k) {
            // Path, time and size must all agree. An entry that failed to open is reused as well,
            // error included, so that library is not tried again until its file changes.
            return k.library == library && k.written == entry.written && k.size == entry.size;
        });
        if (same != known.end()) return *same;
    }
    try {
        entry.info = opener(library).info();
    } catch (const std::exception& e) {
        // A library that fails to open becomes an entry with an error and no info, so one failure
        // does not stop the listing of the others.
        entry.error = e.what();
    }
    return entry;
}

}  // namespace

std::vector<ListedPlugin> list_plugins(const std::vector<fs::path>& libraries, const std::vector<ListedPlugin>& known,
                                       PluginOpener opener) {
    std::vector<ListedPlugin> list;
    list.reserve(libraries.size());
    for (const fs::path& library : libraries) list.push_back(listed(library, known, opener));
    return list;
}

std::vector<ListedPlugin> list_plugins(const SearchPath& search, const std::vector<ListedPlugin>& known,
                                       PluginOpener opener) {
    return list_plugins(find_plugins(search), known, opener);
}

fs::path select_plugin(const std::string& name_or_path, const SearchPath& search, PluginOpener opener) {
    if (is_path_or_nothing(name_or_path)) return resolve_plugin(name_or_path, search);
    const std::vector<fs::path> found = find_plugins(search);
    return select_among(name_or_path, found, [&] {
        std::vector<std::string> records;
        // No known entries are passed, so each found library is opened. One without info still
        // adds an empty string, which keeps the records in step with `found`.
        for (const ListedPlugin& plugin : list_plugins(found, {}, opener)) records.push_back(plugin.info ? plugin.info->name : "");
        return records;
    }, search);
}

// Chooses from the list as it stands, without scanning folders or opening libraries; `search`
// serves for paths and for the error message.
fs::path select_plugin(const std::string& name_or_path, const std::vector<ListedPlugin>& listed,
                       const SearchPath& search) {
    if (is_path_or_nothing(name_or_path)) return resolve_plugin(name_or_path, search);
    std::vector<fs::path> found;
    std::vector<std::string> records;
    for (const ListedPlugin& plugin : listed) {
        found.push_back(plugin.library);
        records.push_back(plugin.info ? plugin.info->name : "");
    }
    return select_among(name_or_path, found, [&] { return records; }, search);
}

std::vector<fs::path> select_plugins(const std::string& choice, const SearchPath& search) {
    // The word for all plug-ins is compared exactly and before anything else, so a library of that
    // name can only be chosen by its path.
    if (choice != kAllPlugins) return {select_plugin(choice, search)};
    std::vector<fs::path> found = find_plugins(search);
    // Finding nothing is an error, so a caller that gets a result has at least one library in it.
    if (found.empty()) {
        std::string where;
        for (const fs::path& folder : search.searched()) where += ' ' + folder.string();
        throw LoadError("no plug-ins found (looked in" + (where.empty() ? std::string(" no folder") : where) +
                        "; add a folder with --plugin-dir or KIVO_VIZ_PLUGIN_PATH)");
    }
    return found;
}

}  // namespace kivo::host
