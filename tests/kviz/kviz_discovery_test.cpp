// kviz's plug-in search end to end: a library planted in a folder that every
// user can write is neither listed nor loaded, and --verbose says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "harness.h"
#include "kviz_support.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// Each test runs kviz through `run_kviz` and judges it by its exit code, its printed text and a
// mark file. The fixture prepares the folder and chooses the mark's path, `env()` hands that path
// to kviz, and `loaded()` looks for the file afterwards. The tests differ in how the folder
// reaches kviz: by variable it must be passed over, by `--plugin-dir` it must be used. The second
// kind also proves that the mark works, so its absence in the first kind means something.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A folder every user can write, holding a plug-in that marks a file when loaded.
class PlantedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = scratch_folder("planted");
        fs::copy_file(KIVO_TEST_PLANTED, folder_ / "libplanted.so");
        // Set with chmod because a mode given at creation would be cut down by the umask.
        ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
        // Only the path is chosen here; creating the file would make `loaded()` true from the
        // start.
        mark_ = scratch_folder("mark") / "loaded";
    }
    // Runs after a failed ASSERT too, so the folder does not stay writable by every user.
    void TearDown() override { ::chmod(folder_.c_str(), 0755); }

    // The mark's path is passed in both cases, so a load shows whichever way the folder was given.
    std::map<std::string, std::string> env(bool in_variable) const {
        return {{"KIVO_VIZ_PLUGIN_PATH", in_variable ? folder_.string() : ""}, {"KIVO_TEST_LOAD_MARK", mark_.string()}};
    }
    bool loaded() const { return fs::exists(mark_); }

    fs::path folder_;
    fs::path mark_;
};

TEST_F(PlantedFolder, IsPassedOverByEveryCommandWithAOneLineWarning) {
    const RunResult list = run_kviz({"list"}, env(true));
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_FALSE(has(list.out, "planted")) << list.out;
    // Guards the check above: an empty list would also lack the planted plug-in.
    EXPECT_TRUE(has(list.out, built_plugins().front())) << list.out;
    EXPECT_TRUE(has(list.err, "warning: passing over plug-in folder " + folder_.string())) << list.err;

    const RunResult all = run_kviz({"render", "all", "-o", (scratch_folder("out") / "frames").string(), "--size",
                                    "8x8", "--frames", "1"},
                                   env(true));
    EXPECT_EQ(all.exit_code, 0) << all.err;

    const RunResult named = run_kviz({"render", "planted", "-o", (scratch_folder("out2") / "frames").string()}, env(true));
    EXPECT_NE(named.exit_code, 0);
    EXPECT_TRUE(has(named.err, "no plug-in named 'planted'")) << named.err;
    // The closing parenthesis tells a list of searched folders from a warning that names the same
    // path.
    EXPECT_FALSE(has(named.err, folder_.string() + ")")) << "the error lists a folder not searched: " << named.err;

    // The mark is never removed between runs, so this one check covers all three commands.
    EXPECT_FALSE(loaded()) << "the planted library's code ran";
}

// The folder given on the command line is the user's own choice: used, and warned about.
TEST_F(PlantedFolder, GivenWithPluginDirIsSearchedWithAWarning) {
    const RunResult list = run_kviz({"--plugin-dir", folder_.string(), "list"}, env(false));
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_TRUE(has(list.out, "Planted")) << list.out;
    EXPECT_TRUE(has(list.err, "warning: plug-in folder " + folder_.string() + " is writable by every user")) << list.err;
    // Nothing was rendered here, so `list` alone loads the library.
    EXPECT_TRUE(loaded()) << "the test's mark did not work";
}

// So is a file every user can write in a folder given with --plugin-dir:
// list shows it, and render loads it, each with a warning.
TEST_F(PlantedFolder, AFileOthersCanChangeInAGivenFolderIsListedAndRenderedWithAWarning) {
    // With the folder closed to others again, the file's own mode is the only cause left for a
    // warning.
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder_ / "libplanted.so").c_str(), 0666), 0);
    const std::string warning = "is writable by every user; used all the same";
    const RunResult list = run_kviz({"--plugin-dir", folder_.string(), "list"}, env(false));
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_TRUE(has(list.out, "Planted")) << list.out;
    EXPECT_FALSE(has(list.err, "not listed")) << list.err;
    EXPECT_TRUE(has(list.err, warning)) << list.err;

    const RunResult render = run_kviz({"--plugin-dir", folder_.string(), "render", "planted", "-o",
                                       (scratch_folder("given_out") / "frames").string(), "--size", "8x8", "--frames", "1"},
                                      env(false));
    EXPECT_EQ(render.exit_code, 0) << render.err;
    EXPECT_TRUE(has(render.err, warning)) << render.err;
}

TEST_F(PlantedFolder, VerboseListShowsEachFolderAndWhy) {
    const RunResult run = run_kviz({"--plugin-dir", "/nowhere/given", "list", "--verbose"}, env(true));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<std::string> folders;
    // Stops at the first empty line, so indented lines further down are not counted as folders.
    for (std::string line; std::getline(lines, line) && !line.empty();)
        if (line.rfind("  ", 0) == 0) folders.push_back(line);
    // An ASSERT, since the checks below index three entries; they also fix the order: command
    // line, variable, build tree.
    ASSERT_EQ(folders.size(), 3u) << run.out;
    EXPECT_TRUE(has(folders[0], "/nowhere/given  (given with --plugin-dir; does not exist)")) << folders[0];
    EXPECT_TRUE(has(folders[1], folder_.string() + "  (from KIVO_VIZ_PLUGIN_PATH; passed over: is writable by every user)"))
        << folders[1];
    EXPECT_TRUE(has(folders[2], "(the build tree this program runs from)")) << folders[2];
    EXPECT_FALSE(loaded());
}

}  // namespace
}  // namespace kivo::test
