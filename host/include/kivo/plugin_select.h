// Turning what a user typed (a plug-in name, a path to a library, or "all")
// into plug-in libraries: the one rule for every tool and host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kivo/host.h"

namespace kivo::host {

inline constexpr const char* kAllPlugins = "all";

// The library for one plug-in, named as a user may name it: by a path, taken
// as it stands; by its library name ("halo_trace"); or by its info record's
// name ("Halo Trace"), as hosts show it. Names match without regard to case;
// the library name as written wins, then the library name in any case, then
// the record's name. Throws LoadError when nothing matches, saying where it
// looked, and when a name fits more than one plug-in, naming them.
std::filesystem::path select_plugin(const std::string& name_or_path, const SearchPath& search);

// One library for a name or a path (as select_plugin), every plug-in found for
// "all". Throws LoadError when nothing matches, saying where it looked.
std::vector<std::filesystem::path> select_plugins(const std::string& choice, const SearchPath& search);

}  // namespace kivo::host
