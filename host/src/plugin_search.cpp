/*
 * Builds an ordered list of folders that may hold plug-in libraries, then picks libraries from it
 * by name or as a whole. Folders are added by precedence: those given, those of the environment
 * variable, the installed folder or else the build tree's, and for default_search_path the
 * system's. A folder's existence and ownership are checked as it is added, and the verdict is kept
 * in its entry for later lookups. Those walk the entries in the same order, so the first folder
 * with a usable library of a name wins. Library files get their own ownership check before they
 * are returned.
 */
#include "kivo/plugin_search.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kivo/host.h"
#include "kivo/platform.h"

// The pack's plug-ins in listing order, comma-separated, from the build's list.
#ifndef KIVO_VIZ_PACK
#define KIVO_VIZ_PACK ""
#endif
// The installed plug-in folder relative to the installed programs' folder.
#ifndef KIVO_VIZ_PLUGIN_DIR_FROM_PROGRAM
#define KIVO_VIZ_PLUGIN_DIR_FROM_PROGRAM ""
#endif
// The file that marks the top of a build tree, and the tree's plug-in folder
// relative to it. Names only: where the tree lies is read from the running
// program's own location, so an installed program knows no build tree.
#ifndef KIVO_VIZ_BUILD_TREE_MARKER
#define KIVO_VIZ_BUILD_TREE_MARKER ""
#endif
#ifndef KIVO_VIZ_BUILD_TREE_PLUGIN_DIR
#define KIVO_VIZ_BUILD_TREE_PLUGIN_DIR ""
#endif

namespace kivo::host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPack = KIVO_VIZ_PACK;

// The place of a name in the pack; every name outside it ranks after the pack.
int pack_rank(std::string_view name) {
    int rank = 0;
    for (size_t start = 0; start < kPack.size(); ++rank) {
        // find gives npos after the last comma, and min turns that into the text's end, so the
        // last name is cut whole and the next start ends the loop. With the pack "a,b,c", "b"
        // ranks 1 and an unknown "x" ranks 3; with an empty pack each name ranks 0.
        const size_t comma = std::min(kPack.find(',', start), kPack.size());
        if (kPack.substr(start, comma - start) == name) return rank;
        start = comma + 1;
    }
    return rank;
}

std::vector<fs::path> folders_in(const char* list) {
    std::vector<fs::path> folders;
    if (list == nullptr) return folders;
    const std::string_view text(list);
    for (size_t start = 0; start <= text.size();) {
        const size_t colon = std::min(text.find(platform::path_list_separator(), start), text.size());
        // Empty pieces are dropped, so a doubled or trailing separator adds nothing. An empty path
        // must not get through: a missing folder still counts as searched, and joined to a file
        // name an empty one would mean the current directory.
        if (colon > start) folders.emplace_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    return folders;
}

bool folder_exists(const fs::path& path) {
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The plug-in folder of the build tree that holds `folder`: the nearest
// ancestor with the build's marker file.
fs::path build_tree_plugin_dir(const fs::path& folder) {
    const BuildTreeLayout layout = build_tree_layout();
    // An empty marker, the default when the build defines none, turns the climb off.
    if (layout.marker.empty()) return {};
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        if (file_exists(at / layout.marker)) return at / layout.plugin_dir;
        // The parent of a root is the root itself, so this ends the climb for an absolute path; a
        // relative one ends by becoming empty. From /t/b/bin, with the marker in /t/b, the result
        // is the plug-in folder under /t/b.
        if (at == at.root_path()) break;
    }
    return {};
}

void add_folder(SearchPath& search, fs::path path, FolderOrigin origin) {
    // Asked before the entry is built, because the initializer below moves `path` away.
    const bool exists = folder_exists(path);
    // A missing folder is listed too and stays marked as searched, so that error messages can name
    // it. Only doubtful ownership clears the mark, and not for a folder given explicitly.
    SearchFolder folder{std::move(path), origin, exists, {}, true};
    if (folder.exists) {
        folder.doubt = platform::ownership_doubt(folder.path);
        if (!folder.doubt.empty()) {
            if (origin == FolderOrigin::given) {
                search.warning("plug-in folder " + folder.path.string() + " " + folder.doubt +
                               "; searched all the same, as it was given explicitly");
            } else {
                folder.searched = false;
                search.warning("passing over plug-in folder " + folder.path.string() + " (" + describe(origin) +
                               "): " + folder.doubt);
            }
        }
    }
    search.folders.push_back(std::move(folder));
}

// Whether a library file found in `folder` may be loaded, warning about it when in doubt.
bool may_load(const fs::path& file, const SearchFolder& folder, const SearchPath& search) {
    // Follows the same rule as add_folder: doubt about a file rules it out unless its folder was
    // given explicitly.
    const std::string doubt = platform::ownership_doubt(file);
    if (doubt.empty()) return true;
    if (folder.origin == FolderOrigin::given) {
        search.warning("plug-in " + file.string() + " " + doubt + "; used all the same, as its folder was given explicitly");
        return true;
    }
    search.warning("passing over plug-in " + file.string() + ": " + doubt);
    return false;
}

}  // namespace

const char* describe(FolderOrigin origin) {
    switch (origin) {
        case FolderOrigin::given: return "given explicitly";
        case FolderOrigin::variable: return "from KIVO_VIZ_PLUGIN_PATH";
        case FolderOrigin::installed: return "installed with this program";
        case FolderOrigin::build_tree: return "the build tree this program runs from";
        case FolderOrigin::system: return "the system's plug-in folder";
    }
    return "";
}

BuildTreeLayout build_tree_layout() { return {KIVO_VIZ_BUILD_TREE_MARKER, KIVO_VIZ_BUILD_TREE_PLUGIN_DIR}; }

void SearchPath::warning(const std::string& line) const {
    if (warn) {
        warn(line);
    } else {
        std::fprintf(stderr, "%s: warning: %s\n", platform::program_name().c_str(), line.c_str());
    }
}

std::vector<fs::path> SearchPath::searched() const {
    std::vector<fs::path> paths;
    // Goes by the `searched` mark, not by existence, so folders that are not there are included.
    for (const SearchFolder& folder : folders)
        if (folder.searched) paths.push_back(folder.path);
    return paths;
}

SearchPath search_only(const std::vector<fs::path>& folders, WarningSink warn) {
    SearchPath search;
    // The sink has to be in place before the first add_folder, which may already warn.
    search.warn = std::move(warn);
    for (const fs::path& folder : folders) add_folder(search, folder, FolderOrigin::given);
    return search;
}

SearchPath plugin_search_path(const std::vector<fs::path>& given, const fs::path& running_file,
                              const fs::path& installed_plugin_dir, WarningSink warn) {
    SearchPath search = search_only(given, std::move(warn));
    for (const fs::path& folder : folders_in(std::getenv(kPluginPathVariable)))
        add_folder(search, folder, FolderOrigin::variable);
    // Without the program's file there is nothing to reckon the installed folder or the build tree
    // from.
    if (running_file.empty()) return search;
    const fs::path home = running_file.parent_path();
    // For a program in /opt/k/bin and the relative folder "../lib/p" this gives /opt/k/lib/p. The
    // ".." is removed from the text alone, without following symbolic links. An absolute folder
    // replaces `home` altogether.
    const fs::path installed =
        installed_plugin_dir.empty() ? fs::path() : (home / installed_plugin_dir).lexically_normal();
    // Existence is tested here because it decides whether the build tree is tried at all. An
    // installed folder that exists but is passed over for its ownership still rules the build tree
    // out.
    if (!installed.empty() && folder_exists(installed)) {
        // An installed program: whatever tree it lies in is not its build tree.
        add_folder(search, installed, FolderOrigin::installed);
        return search;
    }
    const fs::path build_tree = build_tree_plugin_dir(home);
    if (!build_tree.empty()) add_folder(search, build_tree, FolderOrigin::build_tree);
    return search;
}

SearchPath module_search_path(const void* address, const fs::path& installed_plugin_dir, WarningSink warn) {
    // Starts from the file that module_file reports for the address instead of the running
    // program. No folder is given explicitly and the system's are not added, but the environment
    // variable still counts.
    return plugin_search_path({}, platform::module_file(address), installed_plugin_dir, std::move(warn));
}

namespace {

// The system's own plug-in folders come last, after the program's, where they exist.
void add_system_folders(SearchPath& search) {
    for (const fs::path& folder : platform::system_plugin_folders()) {
        // A folder already listed keeps its earlier place and origin. Paths are compared as
        // written, so another spelling of the same folder counts as a new one.
        const bool listed = std::any_of(search.folders.begin(), search.folders.end(),
                                        [&](const SearchFolder& f) { return f.path == folder; });
        if (!listed && folder_exists(folder)) add_folder(search, folder, FolderOrigin::system);
    }
}

}  // namespace

SearchPath default_search_path(const std::vector<fs::path>& given, WarningSink warn) {
    SearchPath search =
        plugin_search_path(given, platform::running_program(), KIVO_VIZ_PLUGIN_DIR_FROM_PROGRAM, std::move(warn));
    // Added here, after the call, so they come last whichever way plugin_search_path returned.
    add_system_folders(search);
    return search;
}

bool looks_like_path(const std::string& name_or_path) {
    // Any extension is enough: "a/b" and "bars.so" are paths, and so is "bars.v2", while "bars" is
    // a name to be searched for.
    return name_or_path.find_first_of("/\\") != std::string::npos || fs::path(name_or_path).has_extension();
}

fs::path resolve_plugin(const std::string& name_or_path, const SearchPath& search) {
    if (name_or_path.empty()) throw LoadError("no plug-in named");
    if (looks_like_path(name_or_path)) {
        // A path is taken as it stands, a relative one from the current directory; the search
        // folders play no part and `search` serves only for warnings.
        if (!file_exists(name_or_path)) throw LoadError("no plug-in file at " + name_or_path);
        const std::string doubt = platform::ownership_doubt(name_or_path);
        if (!doubt.empty()) search.warning("plug-in " + name_or_path + " " + doubt + "; used all the same, as it was named");
        return fs::path(name_or_path);
    }
    const std::string file = platform::library_file_name(name_or_path);
    for (const SearchFolder& folder : search.folders) {
        if (!folder.searched) continue;
        const fs::path candidate = folder.path / file;
        // A refused candidate does not end the search, so a later folder's file of the same name
        // can still be chosen.
        if (file_exists(candidate) && may_load(candidate, folder, search)) return candidate;
    }
    throw no_plugin_named(name_or_path, search);
}

// Returns the error instead of throwing it, so that each caller's own throw visibly ends its
// function.
LoadError no_plugin_named(const std::string& name, const SearchPath& search) {
    std::string message = "no plug-in named '" + name + "' (looked for " + platform::library_file_name(name) + " in";
    const std::vector<fs::path> searched = search.searched();
    if (searched.empty()) message += std::string(" no folder: set ") + kPluginPathVariable;
    for (const fs::path& folder : searched) {
        message += ' ';
        message += folder.string();
    }
    return LoadError(message + ")");
}

std::vector<fs::path> find_plugins(const SearchPath& search) {
    std::vector<fs::path> found;
    std::vector<std::string> names;
    for (const SearchFolder& folder : search.folders) {
        if (!folder.searched) continue;
        std::vector<fs::path> files;
        std::error_code ec;
        // A folder that is missing or cannot be read yields no files instead of an exception, and
        // an error midway keeps the entries read so far.
        for (fs::directory_iterator it(folder.path, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
        // Directory order is the file system's; sorted, the same folder gives the same warnings and choices.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            if (!platform::is_library_file_name(file)) continue;
            const std::string name = plugin_name_of(file);
            // Tested before ownership, so a file hidden by an earlier folder's is dropped without
            // a warning.
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            if (!file_exists(file) || !may_load(file, folder, search)) continue;
            // Recorded only once the file has passed its checks; recorded sooner, a refused file
            // would hide a usable one in a later folder.
            names.push_back(name);
            found.push_back(file);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        const std::string na = plugin_name_of(a), nb = plugin_name_of(b);
        const int ra = pack_rank(na), rb = pack_rank(nb);
        // Pack members come first in the pack's order, the rest by name: with the pack "b,a", the
        // plug-ins a, b, c and d are listed as b, a, c, d.
        return ra != rb ? ra < rb : na < nb;
    });
    return found;
}

}  // namespace kivo::host
