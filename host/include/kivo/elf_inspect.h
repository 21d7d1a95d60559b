// What a shared library offers and asks of the dynamic loader: read straight
// from its ELF dynamic symbol table and dynamic section.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kivo::host {

struct DynamicSymbol {
    std::string name;
    bool is_function = false;
    bool is_unique = false;  // STB_GNU_UNIQUE: keeps the library loaded after dlclose
};

struct DynamicInterface {
    std::vector<DynamicSymbol> exports;   // defined, visible to other objects
    std::vector<std::string> imports;     // undefined, bound from other libraries
    std::vector<std::string> needed;      // DT_NEEDED library names
};

// Throws std::runtime_error when the file is not a 64-bit little-endian ELF
// shared object or its tables are malformed.
DynamicInterface inspect_dynamic_interface(const std::filesystem::path& library);

}  // namespace kivo::host
