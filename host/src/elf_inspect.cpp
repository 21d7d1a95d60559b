// The ELF side of library_interface.h, read with the layouts written out here
// (as the system's <elf.h> has them), so it builds on any system.
#include "kivo/library_interface.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kivo::host {

namespace {

// Each of these four structs is copied straight out of the file's bytes, so field order and widths
// are the format itself. Natural alignment leaves no padding: this header takes 64 bytes, a
// section header 64, a symbol 24 and a dynamic entry 16.
struct Elf64_Ehdr {
    unsigned char e_ident[16];
    uint16_t e_type, e_machine;
    uint32_t e_version;
    uint64_t e_entry, e_phoff, e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
struct Elf64_Shdr {
    uint32_t sh_name, sh_type;
    uint64_t sh_flags, sh_addr, sh_offset, sh_size;
    uint32_t sh_link, sh_info;
    uint64_t sh_addralign, sh_entsize;
};
struct Elf64_Sym {
    uint32_t st_name;
    unsigned char st_info, st_other;
    uint16_t st_shndx;
    uint64_t st_value, st_size;
};
struct Elf64_Dyn {
    int64_t d_tag;
    union {
        uint64_t d_val;
        uint64_t d_ptr;
    } d_un;
};
constexpr char ELFMAG[] = "\177ELF";
constexpr size_t SELFMAG = 4;
constexpr int EI_CLASS = 4, EI_DATA = 5;
constexpr unsigned char ELFCLASS64 = 2, ELFDATA2LSB = 1;
constexpr uint16_t ET_DYN = 3;
constexpr uint32_t SHT_DYNAMIC = 6, SHT_DYNSYM = 11;
constexpr unsigned STT_FUNC = 2, STT_SECTION = 3, STT_FILE = 4, STT_GNU_IFUNC = 10;
constexpr unsigned STB_LOCAL = 0, STB_GNU_UNIQUE = 10;
constexpr unsigned STV_DEFAULT = 0;
constexpr uint16_t SHN_UNDEF = 0;
constexpr int64_t DT_NULL = 0, DT_NEEDED = 1;
// st_info packs two numbers into one byte: 0x12 gives binding 1 from the high four bits and type
// 2, STT_FUNC, from the low four.
constexpr unsigned ELF64_ST_BIND(unsigned char info) { return info >> 4; }
constexpr unsigned ELF64_ST_TYPE(unsigned char info) { return info & 0xF; }
constexpr unsigned ELF64_ST_VISIBILITY(unsigned char other) { return other & 0x3; }

struct Image {
    std::vector<char> bytes;
    std::string where;

    template <class T>
    T read(uint64_t offset) const {
        // The offset is compared first so that the subtraction cannot wrap. With 100 bytes and
        // offset 40, 60 remain, so a 64-byte section header is refused.
        if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) fail("truncated");
        T value;
        // Copied rather than cast, since an offset from the file need not be aligned for T.
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }
    std::string string_at(const Elf64_Shdr& table, uint64_t index) const {
        if (index >= table.sh_size || table.sh_offset + table.sh_size > bytes.size()) fail("bad string index");
        const char* begin = bytes.data() + table.sh_offset + index;
        const size_t room = table.sh_size - index;
        const void* end = std::memchr(begin, '\0', room);
        if (end == nullptr) fail("unterminated string");
        return std::string(begin, static_cast<const char*>(end));
    }
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(where + ": not a readable ELF shared library (" + what + ")");
    }
};

}  // namespace

// Copies every section header first, since a section may link to one further on, then gathers
// symbols and needed libraries in file order. A failed check throws std::runtime_error with the
// library's path; a file without the two dynamic section kinds gives empty lists.
DynamicInterface inspect_elf(const std::filesystem::path& library, std::vector<char> bytes) {
    Image image;
    image.where = library.string();
    image.bytes = std::move(bytes);

    const auto header = image.read<Elf64_Ehdr>(0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) image.fail("no ELF magic");
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) image.fail("not 64-bit little-endian");
    if (header.e_type != ET_DYN) image.fail("not a shared object");
    // The loop below steps by sizeof(Elf64_Shdr), so any other stride would misread the headers
    // after the first.
    if (header.e_shentsize != sizeof(Elf64_Shdr)) image.fail("odd section header size");

    std::vector<Elf64_Shdr> sections;
    for (uint16_t i = 0; i < header.e_shnum; ++i)
        sections.push_back(image.read<Elf64_Shdr>(header.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr)));
    // Both section kinds read below use sh_link as the index of their string table. The reference
    // stays valid because sections no longer grows.
    auto linked = [&](const Elf64_Shdr& s) -> const Elf64_Shdr& {
        if (s.sh_link >= sections.size()) image.fail("bad section link");
        return sections[s.sh_link];
    };

    DynamicInterface result;
    result.format = BinaryFormat::elf;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type == SHT_DYNSYM) {
            const Elf64_Shdr& names = linked(section);
            // A zero entry size gives a count of 0 instead of a division by zero.
            const uint64_t count = section.sh_entsize ? section.sh_size / section.sh_entsize : 0;
            // Entry 0 of an ELF symbol table is the reserved null symbol.
            for (uint64_t i = 1; i < count; ++i) {
                const auto sym = image.read<Elf64_Sym>(section.sh_offset + i * sizeof(Elf64_Sym));
                const unsigned type = ELF64_ST_TYPE(sym.st_info);
                const unsigned binding = ELF64_ST_BIND(sym.st_info);
                if (type == STT_SECTION || type == STT_FILE) continue;
                const std::string name = image.string_at(names, sym.st_name);
                // An undefined symbol is an import whatever its binding or visibility. A defined
                // one must be non-local with default visibility to be an export, so hidden and
                // protected names are left out.
                if (sym.st_shndx == SHN_UNDEF) {
                    result.imports.push_back(name);
                } else if (binding != STB_LOCAL && ELF64_ST_VISIBILITY(sym.st_other) == STV_DEFAULT) {
                    result.exports.push_back({name, type == STT_FUNC || type == STT_GNU_IFUNC, binding == STB_GNU_UNIQUE});
                }
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            const Elf64_Shdr& names = linked(section);
            const uint64_t count = section.sh_size / sizeof(Elf64_Dyn);
            for (uint64_t i = 0; i < count; ++i) {
                const auto entry = image.read<Elf64_Dyn>(section.sh_offset + i * sizeof(Elf64_Dyn));
                // DT_NULL ends the list even if the section has room for more entries.
                if (entry.d_tag == DT_NULL) break;
                if (entry.d_tag == DT_NEEDED) result.needed.push_back(image.string_at(names, entry.d_un.d_val));
            }
        }
    }
    return result;
}

}  // namespace kivo::host
