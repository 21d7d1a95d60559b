// Where plug-ins are looked for. Loading a plug-in runs its code, so the search
// path is a trust boundary: a program searches only the folders that belong to
// it, and passes over folders and files that another user could have changed.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo/platform.h"

namespace kivo::host {

// Any failure to find, load or bind a plug-in.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kPluginPathVariable = "KIVO_VIZ_PLUGIN_PATH";

// Why a folder is in the search path.
enum class FolderOrigin {
    given,      // named by the caller (kviz's --plugin-dir): trusted, doubts only warned about
    variable,   // one of the folders in KIVO_VIZ_PLUGIN_PATH
    installed,  // the plug-in folder installed with the running program, beside it
    build_tree, // the plug-in folder of the build tree that the running program was built in
    system      // the system's own plug-in folder (on Windows, %ProgramFiles%\kivo-viz\plugins)
};

// "given explicitly", "from KIVO_VIZ_PLUGIN_PATH", ...: the reason, for listings.
const char* describe(FolderOrigin origin);

struct SearchFolder {
    std::filesystem::path path;
    FolderOrigin origin = FolderOrigin::given;
    bool exists = true;
    // Why another user could change this folder; empty when no other user can.
    std::string doubt;
    // False when the folder is passed over: it is in doubt and was not given explicitly.
    bool searched = true;
};

// Receives one line for each folder or file passed over or used despite a doubt.
using WarningSink = std::function<void(const std::string&)>;

struct SearchPath {
    // Every folder considered, in search order, the passed-over ones included.
    std::vector<SearchFolder> folders;
    // Empty: the lines go to standard error as "<program>: warning: <line>".
    WarningSink warn;

    void warning(const std::string& line) const;
    // The folders that are searched, in order.
    std::vector<std::filesystem::path> searched() const;
};

// Folders searched as given, with no other: for tests and callers that know exactly where to look.
SearchPath search_only(const std::vector<std::filesystem::path>& folders, WarningSink warn = {});

// The search path of code that lies at `running_file`: the `given` folders,
// then those in KIVO_VIZ_PLUGIN_PATH, then the plug-in folder installed with
// it (`installed_plugin_dir`, relative to the file's folder) when that exists;
// only when it does not, and the file lies in a kivo-viz build tree, that
// tree's plug-in folder. Nothing else: no folder is compiled in. Each folder
// other than a given one that another user could change is passed over with
// a warning; a given one is searched with a warning.
SearchPath plugin_search_path(const std::vector<std::filesystem::path>& given,
                              const std::filesystem::path& running_file,
                              const std::filesystem::path& installed_plugin_dir, WarningSink warn = {});

// plugin_search_path for code in a loaded module (a host's own plug-in: an
// add-on, a filter, an element) that lies beside its plug-in folder rather than
// beside the program that loaded it: `address` is anything in that module, and
// `installed_plugin_dir` is relative to the module's real folder, a link to
// the module followed (platform::module_file).
SearchPath module_search_path(const void* address, const std::filesystem::path& installed_plugin_dir,
                              WarningSink warn = {});

// The file that marks the top of a build tree, and the tree's plug-in folder
// relative to it (names, not paths: the tree is found from a program's location).
struct BuildTreeLayout {
    std::filesystem::path marker;
    std::filesystem::path plugin_dir;
};
BuildTreeLayout build_tree_layout();

// plugin_search_path for the running program, whose installed plug-in folder
// is where the install rules put it, then the system's plug-in folders
// (platform.h) that exist.
SearchPath default_search_path(const std::vector<std::filesystem::path>& given = {}, WarningSink warn = {});

// True when the text names a file rather than a plug-in in the search path.
bool looks_like_path(const std::string& name_or_path);

// The library file for a name ("column_meter" gives libcolumn_meter.so, on Windows column_meter.dll, in the
// first searched folder that has it, a file in doubt passed over unless its
// folder was given) or a path, which is taken as it stands (with a warning
// when in doubt). Throws LoadError when there is none.
std::filesystem::path resolve_plugin(const std::string& name_or_path, const SearchPath& search);

// What resolve_plugin throws for a name that no searched folder has, saying where it looked.
LoadError no_plugin_named(const std::string& name, const SearchPath& search);

// Every plug-in library file in the searched folders, one per name, in the
// pack's order for the pack's own and by name for the others; files in doubt
// are passed over as in resolve_plugin.
std::vector<std::filesystem::path> find_plugins(const SearchPath& search);

// The plug-in name for a library file (platform.h, beside the naming it undoes).
using platform::plugin_name_of;

}  // namespace kivo::host
