// Turning what the user typed (a name, a path, or "all") into plug-in libraries.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kivo/host.h"

namespace kivo::kviz {

inline constexpr const char* kAllPlugins = "all";

// The search path with the --plugin-dir folders first.
host::SearchPath search_path(const std::vector<std::filesystem::path>& plugin_dirs);

// One library for a name or a path, every one found for "all". Throws Error
// when nothing matches.
std::vector<std::filesystem::path> select_plugins(const std::string& choice, const host::SearchPath& search);

// Opens a library as a plug-in; a LoadError becomes an Error with the loader's reason.
host::PluginLibrary open_plugin(const std::filesystem::path& library);

}  // namespace kivo::kviz
