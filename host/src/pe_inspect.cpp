// The PE side of library_interface.h: a DLL's export directory (its names) and
// import directory (the DLLs and the names or ordinals taken from each), read
// with the layouts written out here, so it builds on any system.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "kivo/library_interface.h"

namespace kivo::host {

namespace {

constexpr uint16_t kDosMagic = 0x5A4D;       // "MZ"
constexpr uint32_t kPeSignature = 0x00004550; // "PE\0\0"
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kCharacteristicDll = 0x2000;
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint32_t kSectionExecutes = 0x20000000;
constexpr uint64_t kImportByOrdinal = uint64_t(1) << 63;
constexpr size_t kCoffHeaderBytes = 20;
constexpr size_t kSectionHeaderBytes = 40;
constexpr size_t kImportDescriptorBytes = 20;
// In the PE32+ optional header: the directory count, then the directories (RVA, size).
constexpr size_t kDirectoryCountAt = 108;
constexpr size_t kDirectoriesAt = 112;
constexpr uint32_t kExportDirectory = 0;
constexpr uint32_t kImportDirectory = 1;
// More than any real DLL has; a bound on what a malformed file can make us read.
constexpr uint32_t kMostEntries = 1u << 20;

// One section header, reduced to what is needed to turn an RVA, an address relative to the loaded
// image, into a place in the file.
struct Section {
    uint32_t address = 0;  // RVA
    uint32_t extent = 0;   // the larger of its size in memory and in the file
    uint32_t file_offset = 0;
    uint32_t file_size = 0;
    uint32_t characteristics = 0;
};

// Owns the file's bytes and does the bounds checking for the readers below. The sections must be
// filled in before any lookup by RVA; until then only read, which takes file offsets, can work.
struct Image {
    std::vector<char> bytes;
    std::string where;
    std::vector<Section> sections;

    template <class T>
    T read(uint64_t offset) const {
        // Testing the offset first keeps the subtraction from wrapping. In a 100-byte file, a
        // 4-byte read at 97 finds 3 bytes left and fails.
        if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) fail("truncated");
        T value;
        // Copied out because a file offset need not be aligned for T.
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }
    const Section* section_of(uint32_t rva) const {
        // Subtracting the start, rather than adding the extent to it, avoids 32-bit overflow near
        // the top of the address range.
        for (const Section& s : sections)
            if (rva >= s.address && rva - s.address < s.extent) return &s;
        return nullptr;
    }
    uint64_t offset_of(uint32_t rva) const {
        const Section* s = section_of(rva);
        // A section may be larger in memory than in the file, and an address in that tail has no
        // bytes to read. Otherwise, with a section at RVA 0x1000 stored at offset 0x400, RVA
        // 0x1010 becomes 0x410.
        if (s == nullptr || rva - s->address >= s->file_size) fail("an address outside the file's sections");
        return uint64_t(s->file_offset) + (rva - s->address);
    }
    template <class T>
    T read_at(uint32_t rva) const { return read<T>(offset_of(rva)); }
    std::string string_at(uint32_t rva) const {
        const uint64_t at = offset_of(rva);
        // The search is bounded by the end of the file, not of the section.
        const void* end = std::memchr(bytes.data() + at, '\0', bytes.size() - at);
        if (end == nullptr) fail("unterminated name");
        return std::string(bytes.data() + at, static_cast<const char*>(end));
    }
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(where + ": not a readable 64-bit Windows DLL (" + what + ")");
    }
};

struct Directory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

// Lists the exports that have names; those with an ordinal alone do not appear. An RVA of 0 means
// there is no export directory, which leaves the list empty.
void read_exports(const Image& image, Directory directory, DynamicInterface& result) {
    if (directory.rva == 0) return;
    const uint32_t name_count = image.read_at<uint32_t>(directory.rva + 24);
    const uint32_t functions = image.read_at<uint32_t>(directory.rva + 28);
    const uint32_t names = image.read_at<uint32_t>(directory.rva + 32);
    const uint32_t ordinals = image.read_at<uint32_t>(directory.rva + 36);
    if (name_count > kMostEntries) image.fail("too many export names");
    for (uint32_t i = 0; i < name_count; ++i) {
        const std::string name = image.string_at(image.read_at<uint32_t>(names + 4 * i));
        // Names and functions are not in the same order: this parallel table gives each name its
        // slot in the function table. A name with index 3 has its address at functions + 12.
        const uint16_t index = image.read_at<uint16_t>(ordinals + 2 * i);
        const uint32_t target = image.read_at<uint32_t>(functions + 4 * uint32_t{index});
        // An address inside the export directory forwards to another DLL; one in
        // a section that does not execute is data.
        const bool forwarded = target >= directory.rva && target - directory.rva < directory.size;
        // No section holds the address when this is null, and the export then counts as not a
        // function.
        const Section* section = image.section_of(target);
        const bool code = !forwarded && section != nullptr && (section->characteristics & kSectionExecutes) != 0;
        // PE has no counterpart to ELF's unique symbols, hence the false.
        result.exports.push_back({name, code, false});
    }
}

// Walks the import descriptors, one per DLL, and the entries of each. Imports from all DLLs go
// into one list, without a note of which DLL they belong to.
void read_imports(const Image& image, Directory directory, DynamicInterface& result) {
    if (directory.rva == 0) return;
    for (uint32_t i = 0; i < kMostEntries; ++i) {
        const uint32_t at = directory.rva + i * kImportDescriptorBytes;
        const uint32_t lookup = image.read_at<uint32_t>(at);
        const uint32_t name = image.read_at<uint32_t>(at + 12);
        const uint32_t bound = image.read_at<uint32_t>(at + 16);
        // The table carries no count; an empty descriptor ends it.
        if (lookup == 0 && name == 0 && bound == 0) return;
        result.needed.push_back(image.string_at(name));
        // A DLL's entries are normally in its lookup table; without one, they are read from the
        // address table, which `bound` points to.
        const uint32_t thunks = lookup != 0 ? lookup : bound;
        for (uint32_t k = 0; k < kMostEntries; ++k) {
            // Entries are 64 bits wide in PE32+, hence the step of 8.
            const uint64_t thunk = image.read_at<uint64_t>(thunks + 8 * k);
            if (thunk == 0) break;
            // With the top bit set, the low 16 bits are the ordinal: 0x8000000000000011 becomes
            // "#17", the form examine_interface looks for.
            if ((thunk & kImportByOrdinal) != 0) result.imports.push_back("#" + std::to_string(thunk & 0xFFFF));
            else result.imports.push_back(image.string_at(uint32_t(thunk) + 2));  // after the 2-byte hint
        }
    }
    image.fail("an import table without its end");
}

}  // namespace

// Checks the headers from the outside in, since each one locates the next, then loads the
// sections, and only then reads the directories. Any failed check throws, so no partial result is
// returned.
DynamicInterface inspect_pe(const std::filesystem::path& library, std::vector<char> bytes) {
    Image image;
    image.where = library.string();
    image.bytes = std::move(bytes);
    if (image.read<uint16_t>(0) != kDosMagic) image.fail("no MZ magic");
    // The DOS header keeps the file offset of the PE signature here.
    const uint32_t pe = image.read<uint32_t>(0x3C);
    if (image.read<uint32_t>(pe) != kPeSignature) image.fail("no PE signature");
    const uint64_t coff = uint64_t(pe) + 4;
    if (image.read<uint16_t>(coff) != kMachineAmd64) image.fail("not for x86-64");
    const uint16_t section_count = image.read<uint16_t>(coff + 2);
    const uint16_t optional_bytes = image.read<uint16_t>(coff + 16);
    if ((image.read<uint16_t>(coff + 18) & kCharacteristicDll) == 0) image.fail("not a DLL");
    const uint64_t optional = coff + kCoffHeaderBytes;
    if (image.read<uint16_t>(optional) != kOptionalMagicPe32Plus) image.fail("not PE32+");
    const uint32_t directory_count = image.read<uint32_t>(optional + kDirectoryCountAt);
    auto directory = [&](uint32_t index) {
        // A directory past the declared count, or not wholly inside the optional header, is
        // treated as absent: its RVA of 0 makes the readers return at once. The import directory,
        // index 1, needs 128 bytes of header.
        if (index >= directory_count || kDirectoriesAt + 8 * (index + 1) > optional_bytes) return Directory{};
        const uint64_t at = optional + kDirectoriesAt + 8 * index;
        return Directory{image.read<uint32_t>(at), image.read<uint32_t>(at + 4)};
    };
    // The section table follows the optional header, whose length the file itself declares.
    const uint64_t table = optional + optional_bytes;
    for (uint16_t i = 0; i < section_count; ++i) {
        const uint64_t at = table + uint64_t{i} * kSectionHeaderBytes;
        Section s;
        const uint32_t memory_size = image.read<uint32_t>(at + 8);
        s.address = image.read<uint32_t>(at + 12);
        s.file_size = image.read<uint32_t>(at + 16);
        s.file_offset = image.read<uint32_t>(at + 20);
        s.characteristics = image.read<uint32_t>(at + 36);
        s.extent = memory_size > s.file_size ? memory_size : s.file_size;
        // Summed in 64 bits so it cannot wrap. offset_of and string_at rely on this check: an
        // offset within a section's file data is then within the bytes too.
        if (uint64_t(s.file_offset) + s.file_size > image.bytes.size()) image.fail("a section beyond the end of the file");
        image.sections.push_back(s);
    }
    DynamicInterface result;
    result.format = BinaryFormat::pe;
    read_exports(image, directory(kExportDirectory), result);
    read_imports(image, directory(kImportDirectory), result);
    return result;
}

}  // namespace kivo::host
