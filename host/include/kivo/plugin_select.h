// Turning what a user typed (a plug-in name, a path to a library, or "all")
// into plug-in libraries: the one rule for every tool and host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kivo/host.h"

namespace kivo::host {

inline constexpr const char* kAllPlugins = "all";

// A plug-in found, as a host's menu shows it.
struct ListedPlugin {
    std::filesystem::path library;
    std::string name;                // the library's plug-in name: halo_trace
    std::optional<PluginInfo> info;  // its info record, when it loads
    std::string error;               // why it does not load, when there is no record
    // When the file was written and its size, so that a list made again can keep this entry.
    std::filesystem::file_time_type written{};
    uintmax_t size = 0;
};

// How a list, or a choice by record name, loads a plug-in to read its record:
// as the caller will load it to draw, so that it lists only what it can draw.
// PluginLibrary::open loads any file the search let through, one in doubt in a
// folder given explicitly included. A host that draws from private copies
// passes PluginLibrary::open_private, which refuses a file in doubt and leaves
// nothing of a plug-in in the host's process for having been listed.
using PluginOpener = PluginLibrary (*)(const std::filesystem::path&);

// Every plug-in find_plugins gives, in its order, each loaded by `opener` to
// read its record and unloaded again. One that does not load is listed all the
// same, with its error; a host shows it or leaves it out. An entry of `known`
// (a list made before) whose file has not changed since is taken over rather
// than loaded again.
std::vector<ListedPlugin> list_plugins(const SearchPath& search, const std::vector<ListedPlugin>& known = {},
                                       PluginOpener opener = PluginLibrary::open);
// The same for libraries already found.
std::vector<ListedPlugin> list_plugins(const std::vector<std::filesystem::path>& libraries,
                                       const std::vector<ListedPlugin>& known = {},
                                       PluginOpener opener = PluginLibrary::open);

// The library for one plug-in, named as a user may name it: by a path, taken
// as it stands; by its library name ("halo_trace"); or by its info record's
// name ("Halo Trace"), as hosts show it. Names match without regard to case;
// the library name as written wins, then the library name in any case, then
// the record's name. The plug-ins are found once, and loaded by `opener` to
// read their records only when no library name fits. Throws LoadError when
// nothing matches, saying where it looked, and when a name fits more than one
// plug-in, naming them.
std::filesystem::path select_plugin(const std::string& name_or_path, const SearchPath& search,
                                    PluginOpener opener = PluginLibrary::open);
// The same among plug-ins a host has listed from `search`, loading none.
std::filesystem::path select_plugin(const std::string& name_or_path, const std::vector<ListedPlugin>& listed,
                                    const SearchPath& search);

// One library for a name or a path (as select_plugin), every plug-in found for
// "all". Throws LoadError when nothing matches, saying where it looked.
std::vector<std::filesystem::path> select_plugins(const std::string& choice, const SearchPath& search);

}  // namespace kivo::host
