// What a shared library offers and asks of the loader, read straight from the
// file: an ELF shared object's dynamic symbol table and dynamic section, or a
// PE DLL's export and import directories. Plain file reading, so one build
// inspects both formats.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kivo::host {

enum class BinaryFormat { elf, pe };

struct DynamicSymbol {
    std::string name;
    bool is_function = false;
    bool is_unique = false;  // STB_GNU_UNIQUE: keeps the library loaded after dlclose
};

struct DynamicInterface {
    BinaryFormat format = BinaryFormat::elf;
    std::vector<DynamicSymbol> exports;   // defined, visible to other objects
    std::vector<std::string> imports;     // undefined, bound from other libraries; "#N" for a PE import by ordinal
    std::vector<std::string> needed;      // DT_NEEDED names, or the DLLs a PE file imports from
};

// By the file's magic: a 64-bit little-endian ELF shared object or a PE32+
// DLL for x86-64. Throws std::runtime_error for anything else or malformed tables.
DynamicInterface inspect_dynamic_interface(const std::filesystem::path& library);
DynamicInterface inspect_elf(const std::filesystem::path& library, std::vector<char> bytes);
DynamicInterface inspect_pe(const std::filesystem::path& library, std::vector<char> bytes);

// The libraries a plug-in may need in each format: the C library (libc and
// libm on Linux; KERNEL32 and msvcrt, which mingw's start-up code and maths
// come from, on Windows), and how to name them in a message.
struct RuntimeRule {
    std::vector<std::string> libraries;  // compared without case on Windows, whose file names have none
    const char* described;
};
const RuntimeRule& runtime_rule(BinaryFormat format);

// What a library's tables say against the contract, each list empty when all is well.
struct InterfaceFindings {
    std::vector<std::string> missing;        // entry points it does not export
    std::vector<std::string> not_functions;  // entry points exported, but not as functions
    std::vector<std::string> extra;          // exports beyond the five entry points
    std::vector<std::string> unique;         // exports marked unique (they keep it loaded)
    std::vector<std::string> foreign;        // needed libraries beyond its format's runtime
    std::vector<std::string> by_ordinal;     // imports by ordinal, not by name
};
// The one reading of the rule, for the pack's tests and for kviz check alike.
InterfaceFindings examine_interface(const DynamicInterface& interface);

// What keeps a library from being a plug-in of the pack by its tables alone:
// exports other than the five entry points as functions, a unique symbol, a
// needed library beyond its format's runtime, an import by ordinal. One line
// each; empty when there is nothing. `instrumented` waives the needed
// libraries, which sanitizer runtimes add.
std::vector<std::string> pack_interface_faults(const DynamicInterface& interface, bool instrumented = false);

// True when `library` is one of the runtime libraries of its format.
bool is_runtime_library(BinaryFormat format, const std::string& library);

}  // namespace kivo::host
