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

std::vector<std::string> pack_interface_faults(const DynamicInterface& interface, bool instrumented) {
    std::vector<std::string> faults;
    for (const char* entry : kEntryPoints) {
        const auto found = std::find_if(interface.exports.begin(), interface.exports.end(),
                                        [&](const DynamicSymbol& s) { return s.name == entry; });
        if (found == interface.exports.end()) faults.push_back(std::string("lacks ") + entry);
    }
    for (const DynamicSymbol& s : interface.exports) {
        const bool entry = std::find_if(std::begin(kEntryPoints), std::end(kEntryPoints),
                                        [&](const char* e) { return s.name == e; }) != std::end(kEntryPoints);
        if (!entry) faults.push_back("also exports " + s.name);
        else if (!s.is_function) faults.push_back("exports " + s.name + " not as a function");
        if (s.is_unique) faults.push_back("exports " + s.name + " as unique");
    }
    if (!instrumented)
        for (const std::string& library : interface.needed)
            if (!is_runtime_library(interface.format, library))
                faults.push_back("needs " + library + " beyond " + runtime_rule(interface.format).described);
    for (const std::string& name : interface.imports)
        if (name.rfind('#', 0) == 0) faults.push_back("imports by ordinal " + name.substr(1) + ", not by name");
    return faults;
}

}  // namespace kivo::host
