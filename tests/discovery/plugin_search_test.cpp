// The plug-in search path: which folders a program searches, and which folders
// and files it passes over because another user could have put code there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kivo/platform.h"
#include "kivo/plugin_search.h"
#include "kivo/plugin_select.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 4321;
constexpr const char* kPlantedName = "planted";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

fs::path fresh_folder(const std::string& name) {
    const fs::path folder = fs::path(::testing::TempDir()) / "plugin_search" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// KIVO_VIZ_PLUGIN_PATH for the life of one test.
class PluginPathVariable {
public:
    explicit PluginPathVariable(const std::string& value) { setenv(host::kPluginPathVariable, value.c_str(), 1); }
    ~PluginPathVariable() { unsetenv(host::kPluginPathVariable); }
};

struct Collected {
    std::vector<std::string> lines;
    host::WarningSink sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    std::string text() const {
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        return all;
    }
};

// A folder holding the planted library, with the folder's and the file's mode
// and whether another user (not root) owns it.
struct PlantCase {
    const char* name;
    mode_t folder_mode;
    bool folder_of_other_user;
    mode_t file_mode;
    bool file_of_other_user;
    bool trusted;
};

std::ostream& operator<<(std::ostream& out, const PlantCase& c) { return out << c.name; }

const PlantCase kPlantCases[] = {
    {"PrivateFolder", 0755, false, 0644, false, true},
    {"StickyFolderOwnFile", 01777, false, 0644, false, true},
    {"WorldWritableFolder", 0777, false, 0644, false, false},
    {"StickyFolderOtherUsersFile", 01777, false, 0644, true, false},
    {"OtherUsersFolder", 0755, true, 0644, false, false},
    {"WorldWritableFile", 0755, false, 0666, false, false},
};

class PlantedLibrary : public ::testing::TestWithParam<PlantCase> {
protected:
    void SetUp() override {
        const PlantCase& c = GetParam();
        if ((c.folder_of_other_user || c.file_of_other_user) && ::geteuid() != 0)
            GTEST_SKIP() << "giving files to another user needs root";
        folder_ = fresh_folder(c.name);
        library_ = folder_ / ("lib" + std::string(kPlantedName) + ".so");
        fs::copy_file(KIVO_TEST_PLANTED, library_);
        if (c.file_of_other_user) {
            ASSERT_EQ(::chown(library_.c_str(), kOtherUser, kOtherUser), 0);
        }
        if (c.folder_of_other_user) {
            ASSERT_EQ(::chown(folder_.c_str(), kOtherUser, kOtherUser), 0);
        }
        ASSERT_EQ(::chmod(library_.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chmod(folder_.c_str(), c.folder_mode), 0);
    }
    void TearDown() override {
        if (!folder_.empty()) {
            ::chmod(folder_.c_str(), 0755);
            fs::remove_all(folder_);
        }
    }

    fs::path folder_;
    fs::path library_;
};

TEST_P(PlantedLibrary, InTheVariablesFolderIsFoundOnlyWhenNoOtherUserCouldHavePutItThere) {
    const PluginPathVariable variable(folder_.string());
    Collected warnings;
    const host::SearchPath search = host::plugin_search_path({}, {}, {}, warnings.sink());
    const std::vector<fs::path> found = host::find_plugins(search);
    if (GetParam().trusted) {
        EXPECT_EQ(found, std::vector<fs::path>{library_});
        EXPECT_EQ(host::resolve_plugin(kPlantedName, search), library_);
        EXPECT_TRUE(warnings.lines.empty()) << warnings.text();
        return;
    }
    EXPECT_TRUE(found.empty());
    EXPECT_THROW(host::resolve_plugin(kPlantedName, search), host::LoadError);
    ASSERT_FALSE(warnings.lines.empty());
    // One line, naming what was passed over (the folder, or the file in a sound folder).
    EXPECT_TRUE(has(warnings.lines.front(), folder_.string())) << warnings.text();
    EXPECT_EQ(warnings.lines.front().find('\n'), std::string::npos);
}

TEST_P(PlantedLibrary, InAGivenFolderIsUsedButWarnedAbout) {
    Collected warnings;
    const host::SearchPath search = host::search_only({folder_}, warnings.sink());
    EXPECT_EQ(host::find_plugins(search), std::vector<fs::path>{library_});
    EXPECT_EQ(warnings.lines.empty(), GetParam().trusted) << warnings.text();
}

// A list reads each plug-in as its caller loads it: in place, anything the
// search let through; from a private copy, which refuses the file when the
// file itself (not its folder) is in doubt, saying why.
TEST_P(PlantedLibrary, InAGivenFolderIsListedAsItsCallerLoadsIt) {
    const PlantCase& c = GetParam();
    const bool file_in_doubt = c.file_of_other_user || (c.file_mode & S_IWOTH) != 0;
    Collected warnings;
    const host::SearchPath search = host::search_only({folder_}, warnings.sink());
    const std::vector<host::ListedPlugin> in_place = host::list_plugins(search);
    ASSERT_EQ(in_place.size(), 1u);
    ASSERT_TRUE(in_place[0].info) << in_place[0].error;
    EXPECT_EQ(in_place[0].info->name, "Planted");

    const std::vector<host::ListedPlugin> copied = host::list_plugins(search, {}, host::PluginLibrary::open_private);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].library, library_);
    EXPECT_EQ(copied[0].info.has_value(), !file_in_doubt) << copied[0].error;
    if (file_in_doubt) {
        EXPECT_TRUE(has(copied[0].error, "refusing plug-in " + library_.string())) << copied[0].error;
    }
}

// Choosing by name finds the plug-ins once: a file passed over, or used in
// doubt, is warned about once, not once for each way a name may match.
TEST_P(PlantedLibrary, ChosenByNameIsWarnedAboutAtMostOnce) {
    const PluginPathVariable variable(folder_.string());
    Collected warnings;
    const host::SearchPath search = host::plugin_search_path({}, {}, {}, warnings.sink());
    const size_t before = warnings.lines.size();
    if (GetParam().trusted) {
        EXPECT_EQ(host::select_plugin(kPlantedName, search), library_);
    } else {
        EXPECT_THROW(host::select_plugin(kPlantedName, search), host::LoadError);
    }
    EXPECT_LE(warnings.lines.size() - before, 1u) << warnings.text();
}

INSTANTIATE_TEST_SUITE_P(Folders, PlantedLibrary, ::testing::ValuesIn(kPlantCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PluginSearch, AFolderPassedOverIsListedWithItsReasonAndNotSearched) {
    const fs::path open_folder = fresh_folder("open");
    ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0);
    const PluginPathVariable variable(open_folder.string() + ":/nowhere/at/all");
    Collected warnings;
    const host::SearchPath search = host::plugin_search_path({}, {}, {}, warnings.sink());
    ASSERT_EQ(search.folders.size(), 2u);
    EXPECT_EQ(search.folders[0].origin, host::FolderOrigin::variable);
    EXPECT_FALSE(search.folders[0].searched);
    EXPECT_TRUE(has(search.folders[0].doubt, "writable by every user")) << search.folders[0].doubt;
    // A folder that is not there holds nothing to fear: no warning, just nothing found.
    EXPECT_FALSE(search.folders[1].exists);
    EXPECT_EQ(warnings.lines.size(), 1u) << warnings.text();
    EXPECT_TRUE(search.searched() == std::vector<fs::path>{"/nowhere/at/all"});
    ::chmod(open_folder.c_str(), 0755);
}

// Where the running program lies decides its own folders: a layout of empty
// files stands in for the programs.
struct LayoutCase {
    const char* name;
    const char* program;         // relative to the scratch root
    std::vector<const char*> files;  // made before the search
    std::vector<std::pair<const char*, host::FolderOrigin>> expected;
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

class ProgramLocation : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ProgramLocation, DecidesTheInstalledAndTheBuildTreeFolder) {
    const LayoutCase& c = GetParam();
    const fs::path root = fresh_folder(c.name);
    const host::BuildTreeLayout tree = host::build_tree_layout();
    auto place = [&](const std::string& text) {
        std::string path = text;
        const std::string marker = "$MARKER", plugins = "$PLUGINS";
        if (const size_t at = path.find(marker); at != std::string::npos) path.replace(at, marker.size(), tree.marker);
        if (const size_t at = path.find(plugins); at != std::string::npos) path.replace(at, plugins.size(), tree.plugin_dir);
        return root / path;
    };
    for (const char* file : c.files) {
        const fs::path path = place(file);
        if (path.filename() == tree.marker || path.filename() == "kviz") {
            touch(path);
        } else {
            fs::create_directories(path);
        }
    }
    Collected warnings;
    const host::SearchPath search =
        host::plugin_search_path({}, place(c.program), "../lib/kivo-viz/plugins", warnings.sink());
    std::vector<std::pair<fs::path, host::FolderOrigin>> folders, expected;
    for (const host::SearchFolder& f : search.folders) folders.emplace_back(f.path, f.origin);
    for (const auto& [path, origin] : c.expected) expected.emplace_back(place(path), origin);
    EXPECT_EQ(folders, expected);
    EXPECT_TRUE(warnings.lines.empty()) << warnings.text();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ProgramLocation,
    ::testing::ValuesIn(std::vector<LayoutCase>{
        {"BuildTreeProgram", "build/tools/kviz/kviz", {"build/$MARKER", "build/$PLUGINS", "build/tools/kviz/kviz"},
         {{"build/$PLUGINS", host::FolderOrigin::build_tree}}},
        {"NearestBuildTreeWins", "outer/inner/bin/kviz",
         {"outer/$MARKER", "outer/$PLUGINS", "outer/inner/$MARKER", "outer/inner/$PLUGINS", "outer/inner/bin/kviz"},
         {{"outer/inner/$PLUGINS", host::FolderOrigin::build_tree}}},
        // An install inside a build tree (as the install tests make) is an install: the tree is not its own.
        {"InstallInsideABuildTree", "build/prefix/bin/kviz",
         {"build/$MARKER", "build/$PLUGINS", "build/prefix/bin/kviz", "build/prefix/lib/kivo-viz/plugins"},
         {{"build/prefix/lib/kivo-viz/plugins", host::FolderOrigin::installed}}},
        {"ProgramWithNeither", "opt/bin/kviz", {"opt/bin/kviz"}, {}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A module loaded through a link (an add-on or filter linked into a host's
// folder) is the link's target, and searches the plug-in folder beside it.
TEST(PluginSearch, AModuleLoadedThroughALinkSearchesBesideItsTarget) {
    unsetenv(host::kPluginPathVariable);
    const fs::path root = fresh_folder("linked_module");
    const fs::path real = root / "real" / "libplanted.so", link = root / "link" / "libplanted.so";
    fs::create_directories(root / "real" / "plugins");
    fs::create_directories(link.parent_path());
    fs::copy_file(KIVO_TEST_PLANTED, real);
    fs::create_symlink(real, link);
    std::string error;
    void* module = host::platform::load_library(link, error);
    ASSERT_NE(module, nullptr) << error;
    const void* address = host::platform::find_symbol(module, "kivo_viz_get_info");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(host::platform::module_file(address), fs::canonical(real));
    const host::SearchPath search = host::module_search_path(address, "plugins");
    ASSERT_EQ(search.folders.size(), 1u);
    EXPECT_EQ(search.folders[0].origin, host::FolderOrigin::installed);
    EXPECT_EQ(search.folders[0].path, fs::canonical(real).parent_path() / "plugins");
    host::platform::unload_library(module);
}

// The test programs themselves run from the build tree: that is how they find the pack.
TEST(PluginSearch, ATestProgramSearchesItsOwnBuildTree) {
    unsetenv(host::kPluginPathVariable);
    const host::SearchPath search = host::default_search_path();
    ASSERT_EQ(search.folders.size(), 1u);
    EXPECT_EQ(search.folders[0].origin, host::FolderOrigin::build_tree);
    EXPECT_TRUE(fs::equivalent(search.folders[0].path, KIVO_TEST_BUILD_PLUGIN_DIR)) << search.folders[0].path;
}

}  // namespace
}  // namespace kivo::test
