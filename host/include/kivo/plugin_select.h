// Turning what a user typed (a plug-in name, a path to a library, or "all")
// into plug-in libraries: the one rule for every tool.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kivo/host.h"

namespace kivo::host {

inline constexpr const char* kAllPlugins = "all";

// One library for a name or a path, every plug-in found for "all". Throws
// LoadError when nothing matches, saying where it looked.
std::vector<std::filesystem::path> select_plugins(const std::string& choice, const SearchPath& search);

}  // namespace kivo::host
