// The Windows build's DLLs, read from their PE tables on Linux: what a Windows
// host finds in the plug-in folder, and the one rule of the pack's interface
// (the five entry points, the runtime libraries of the format) catching the
// faults it is there for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kivo/library_interface.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

const fs::path kWindowsDir = KIVO_WINDOWS_DIR;

std::vector<std::string> windows_pack() {
    std::vector<std::string> names;
    std::stringstream list(KIVO_WINDOWS_PACK);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    return names;
}

// The folder is also the build's own folder for plugins/: its CMake files are no concern here.
TEST(WindowsPluginFolder, HoldsTheFiveDllsByTheirBareNamesAndNoImportLibraries) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(kWindowsDir / "plugins")) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".dll" || extension == ".a" || extension == ".lib"))
            found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected;
    for (const std::string& name : windows_pack()) expected.push_back(name + ".dll");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << "a Windows host loads <name>.dll; no import library or lib prefix belongs here";
}

class EveryDll : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryDll, ExportsTheFiveEntryPointsAndImportsByNameFromKernel32AndMsvcrtOnly) {
    const fs::path dll = kWindowsDir / "plugins" / (GetParam() + ".dll");
    const host::DynamicInterface pe = host::inspect_dynamic_interface(dll);
    EXPECT_EQ(pe.format, host::BinaryFormat::pe);
    EXPECT_EQ(pe.exports.size(), 5u);
    EXPECT_EQ(host::pack_interface_faults(pe), std::vector<std::string>{});
    EXPECT_FALSE(pe.imports.empty()) << "the start-up code's imports were not read";
}

INSTANTIATE_TEST_SUITE_P(Pack, EveryDll, ::testing::ValuesIn(windows_pack()), [](const auto& info) { return info.param; });

// A DLL broken in one way, and the line the rule gives for it.
struct BrokenDll {
    const char* file;
    const char* fault;
};

void PrintTo(const BrokenDll& dll, std::ostream* out) { *out << dll.file; }

class BrokenDlls : public ::testing::TestWithParam<BrokenDll> {};

TEST_P(BrokenDlls, AreRefusedWithTheirFault) {
    const host::DynamicInterface pe = host::inspect_dynamic_interface(kWindowsDir / "fixtures" / GetParam().file);
    const std::vector<std::string> faults = host::pack_interface_faults(pe);
    EXPECT_NE(std::find(faults.begin(), faults.end(), GetParam().fault), faults.end())
        << ::testing::PrintToString(faults);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BrokenDlls,
    ::testing::Values(BrokenDll{"exports_too_little.dll", "lacks kivo_viz_resize"},
                      BrokenDll{"exports_data.dll", "also exports kivo_fixture_frames_drawn"},
                      // What CMake's own link libraries did to the line walk's 128-bit division.
                      BrokenDll{"needs_libgcc_dll.dll", "needs libgcc_s_seh-1.dll beyond KERNEL32 and msvcrt"}),
    [](const auto& info) { return fs::path(info.param.file).stem().string(); });

TEST(PeReader, RefusesWhatIsNotA64BitDll) {
    // An executable of the same build: a PE file, but no DLL.
    EXPECT_THROW(host::inspect_dynamic_interface(kWindowsDir / "programs" / "frame_loader.exe"), std::runtime_error);
    // A DLL cut short inside its headers.
    const fs::path cut = fs::path(::testing::TempDir()) / ("kivo_cut_" + std::to_string(::getpid()) + ".dll");
    fs::copy_file(kWindowsDir / "plugins" / "halo_trace.dll", cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, 300);
    EXPECT_THROW(host::inspect_dynamic_interface(cut), std::runtime_error);
    fs::remove(cut);
}

// Every header field and table entry a reader follows, spoilt in turn: each
// spoilt file is read or refused with a message, never read out of bounds.
TEST(PeReader, ReadsOrRefusesASpoiltDllWithoutStrayingOutsideIt) {
    std::ifstream in(kWindowsDir / "plugins" / "halo_trace.dll", std::ios::binary);
    const std::vector<char> good{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const host::DynamicInterface original = host::inspect_pe("halo_trace.dll", good);
    size_t refused = 0;
    for (size_t at = 0; at < std::min<size_t>(good.size(), 2048); at += 2) {
        for (const char spoilt : {'\xFF', '\x00', '\x7F'}) {
            std::vector<char> bytes = good;
            bytes[at] = spoilt;
            try {
                host::inspect_pe("spoilt.dll", bytes);
            } catch (const std::runtime_error&) {
                ++refused;
            }
        }
    }
    EXPECT_GT(refused, 0u) << "no spoilt header was noticed";
    EXPECT_EQ(original.exports.size(), 5u);
}

}  // namespace
}  // namespace kivo::test
