// The host library's Windows seam under Wine, as a Windows host meets it: a
// private copy of a DLL per instance, removed when the program ends; and the
// trust rule, which passes over a folder or a DLL that other users may change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "wine_run.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

const fs::path kWindowsDir = KIVO_WINDOWS_DIR;

struct Copies {
    std::vector<std::string> files;
    std::string first_pixels;
};

Copies run_copies(const std::vector<std::string>& arguments, const fs::path& work) {
    const WineRun run = run_under_wine(kWindowsDir / "programs" / "private_copies.exe", arguments, work / "out");
    EXPECT_EQ(run.status, 0) << run.errors;
    Copies copies;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("copy ", 0) == 0) copies.files.push_back(line.substr(5));
        if (line.rfind("first-pixels ", 0) == 0) copies.first_pixels = line.substr(13);
    }
    return copies;
}

TEST(WindowsPrivateCopies, GiveEachInstanceItsOwnGlobalsAndAreGoneAtExit) {
    const fs::path work = scratch_folder("private_copies");
    // The fixture draws its frame count into the first pixel.
    const std::string dll = windows_path(kWindowsDir / "fixtures" / "counts_frames.dll");
    const Copies copies = run_copies({dll}, work);
    EXPECT_EQ(copies.first_pixels, "0 0") << "two copies shared one frame counter";
    ASSERT_EQ(copies.files.size(), 2u);
    EXPECT_NE(copies.files[0], copies.files[1]);
    for (const std::string& file : copies.files) {
        EXPECT_EQ(prefix_path(file).filename(), "counts_frames.dll") << "a copy keeps the plug-in's file name";
        EXPECT_FALSE(fs::exists(prefix_path(file))) << file << " is left after the program ended";
        EXPECT_FALSE(fs::exists(prefix_path(file).parent_path().parent_path())) << "the folder of copies is left";
    }
    // Two plain loads of one file are one module: the fixture shows it.
    EXPECT_EQ(run_copies({"--shared", dll}, work).first_pixels, "0 1");
    fs::remove_all(work);
}

// A folder of plug-ins with a copy of glow_line.dll, its and the folder's Linux
// modes as Wine turns them into access lists.
struct TrustCase {
    const char* what;
    mode_t folder_mode;
    mode_t file_mode;
    bool given;             // by --plugin-dir, else in KIVO_VIZ_PLUGIN_PATH
    bool used;              // its glow_line.dll is the one checked
    const char* warning;    // a piece of the warning, or empty for none
};

void PrintTo(const TrustCase& c, std::ostream* out) { *out << c.what; }

class WindowsTrustRule : public ::testing::TestWithParam<TrustCase> {};

TEST_P(WindowsTrustRule, PassesOverWhatOtherUsersMayChangeUnlessGiven) {
    const TrustCase& c = GetParam();
    const fs::path work = scratch_folder(std::string("trust_") + c.what);
    const fs::path folder = work / "plugins";
    fs::create_directories(folder);
    fs::copy_file(kWindowsDir / "plugins" / "glow_line.dll", folder / "glow_line.dll");
    ::chmod((folder / "glow_line.dll").c_str(), c.file_mode);
    ::chmod(folder.c_str(), c.folder_mode);

    std::vector<std::string> arguments = {"glow_line", "--only", "exports"};
    std::vector<std::string> environment;
    if (c.given) arguments.insert(arguments.end(), {"--plugin-dir", windows_path(folder)});
    else environment.push_back("KIVO_VIZ_PLUGIN_PATH=" + windows_path(folder));
    const WineRun run = run_under_wine(kWindowsDir / "programs" / "kviz-check.exe", arguments, work / "report", environment);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    const std::string chosen = windows_path(c.used ? folder / "glow_line.dll" : kWindowsDir / "plugins" / "glow_line.dll");
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), "glow_line  " + chosen) << run.errors;
    if (*c.warning == '\0') EXPECT_EQ(run.errors.find("warning"), std::string::npos) << run.errors;
    else EXPECT_NE(run.errors.find(c.warning), std::string::npos) << run.errors;
    fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WindowsTrustRule,
    ::testing::Values(
        TrustCase{"closed_folder_and_file", 0755, 0644, false, true, ""},
        TrustCase{"folder_others_may_change", 0777, 0644, false, false, "plugins (from KIVO_VIZ_PLUGIN_PATH): can be changed by"},
        TrustCase{"file_others_may_change", 0755, 0666, false, false, "glow_line.dll: can be changed by"},
        TrustCase{"given_folder_others_may_change", 0777, 0644, true, true, "searched all the same, as it was given"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kivo::test
