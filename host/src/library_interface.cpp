/*
 * Reads a library file into memory, has the reader for its format list what it exports and needs,
 * and turns those lists into fault messages. The first two bytes pick the PE or the ELF reader,
 * and the format carried by the result decides which runtime libraries are permitted.
 * pack_interface_faults starts from an interface already inspected, lets examine_interface sort it
 * into findings, and words each finding as one message.
 */
#include "kivo/library_interface.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kivo::host {

namespace {

constexpr const char* kEntryPoints[] = {"kivo_viz_get_info", "kivo_viz_init", "kivo_viz_resize", "kivo_viz_render",
                                        "kivo_viz_shutdown"};

// DLL names match without regard to case, as on Windows, so "kernel32.dll" counts as
// "KERNEL32.dll"; ELF names must match exactly. The size test comes first because this form of
// std::equal reads as many characters of b as a has.
bool same_name(BinaryFormat format, const std::string& a, const std::string& b) {
    if (format == BinaryFormat::elf) return a == b;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

DynamicInterface inspect_dynamic_interface(const std::filesystem::path& library) {
    std::ifstream in(library, std::ios::binary);
    if (!in) throw std::runtime_error(library.string() + ": cannot be opened");
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Anything without the MZ mark goes to the ELF reader, even an empty file; the size test keeps
    // the two lookups in bounds.
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return inspect_pe(library, std::move(bytes));
    return inspect_elf(library, std::move(bytes));
}

const RuntimeRule& runtime_rule(BinaryFormat format) {
    static const RuntimeRule elf{{"libc.so.6", "libm.so.6"}, "libc and libm"};
    static const RuntimeRule pe{{"KERNEL32.dll", "msvcrt.dll"}, "KERNEL32 and msvcrt"};
    return format == BinaryFormat::pe ? pe : elf;
}

bool is_runtime_library(BinaryFormat format, const std::string& library) {
    const std::vector<std::string>& allowed = runtime_rule(format).libraries;
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return same_name(format, a, library); });
}

InterfaceFindings examine_interface(const DynamicInterface& interface) {
    InterfaceFindings found;
    for (const char* entry : kEntryPoints) {
        const auto symbol = std::find_if(interface.exports.begin(), interface.exports.end(),
                                         [&](const DynamicSymbol& s) { return s.name == entry; });
        if (symbol == interface.exports.end()) found.missing.push_back(entry);
        else if (!symbol->is_function) found.not_functions.push_back(entry);
    }
    for (const DynamicSymbol& s : interface.exports) {
        const bool entry = std::find_if(std::begin(kEntryPoints), std::end(kEntryPoints),
                                        [&](const char* e) { return s.name == e; }) != std::end(kEntryPoints);
        // Extra and unique are judged apart, so one symbol can land in both lists.
        if (!entry) found.extra.push_back(s.name);
        if (s.is_unique) found.unique.push_back(s.name);
    }
    for (const std::string& library : interface.needed)
        if (!is_runtime_library(interface.format, library)) found.foreign.push_back(library);
    // The PE reader marks an import by ordinal with a leading #, so "#17" is reported as 17.
    for (const std::string& name : interface.imports)
        if (name.rfind('#', 0) == 0) found.by_ordinal.push_back(name.substr(1));
    return found;
}

std::vector<std::string> pack_interface_faults(const DynamicInterface& interface, bool instrumented) {
    const InterfaceFindings found = examine_interface(interface);
    std::vector<std::string> faults;
    for (const std::string& name : found.missing) faults.push_back("lacks " + name);
    for (const std::string& name : found.not_functions) faults.push_back("exports " + name + " not as a function");
    for (const std::string& name : found.extra) faults.push_back("also exports " + name);
    for (const std::string& name : found.unique) faults.push_back("exports " + name + " as unique");
    // Instrumentation excuses only the additional libraries; the other faults are reported either
    // way.
    if (!instrumented)
        for (const std::string& library : found.foreign)
            faults.push_back("needs " + library + " beyond " + runtime_rule(interface.format).described);
    for (const std::string& ordinal : found.by_ordinal) faults.push_back("imports by ordinal " + ordinal + ", not by name");
    return faults;
}

}  // namespace kivo::host
