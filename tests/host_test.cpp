// The stand-in host: finding, binding and unloading plug-ins, and its errors.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "harness.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

std::string load_error(const fs::path& library) {
    try {
        host::PluginLibrary::open(library);
    } catch (const host::LoadError& e) {
        return e.what();
    }
    return "";
}

TEST(HostLoading, NamesTheMissingEntryPoint) {
    const std::string error = load_error(fs::path(KIVO_TEST_FIXTURE_DIR) / "libfixture_missing_render.so");
    EXPECT_NE(error.find("lacks the entry point kivo_viz_render"), std::string::npos) << error;
}

TEST(HostLoading, RejectsAnInfoFieldWithoutItsTerminatingZero) {
    const std::string error = load_error(fs::path(KIVO_TEST_FIXTURE_DIR) / "libfixture_unterminated_info.so");
    EXPECT_NE(error.find("name field has no terminating zero"), std::string::npos) << error;
}

TEST(HostLoading, PassesOnTheLoadersMessageForAFileThatIsNoLibrary) {
    const fs::path bogus = fs::path(::testing::TempDir()) / "libnot_a_plugin.so";
    std::ofstream(bogus) << "this is text, not a shared library\n";
    const std::string error = load_error(bogus);
    EXPECT_NE(error.find("is not a loadable plug-in"), std::string::npos) << error;
    EXPECT_NE(error.find("libnot_a_plugin.so"), std::string::npos) << error;
}

TEST(HostLoading, UnknownNameListsTheFoldersSearched) {
    const host::SearchPath search = host::search_only({"/nowhere/a", "/nowhere/b"});
    try {
        host::resolve_plugin("no_such_plugin", search);
        FAIL() << "resolved a plug-in that does not exist";
    } catch (const host::LoadError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("libno_such_plugin.so"), std::string::npos) << message;
        EXPECT_NE(message.find("/nowhere/b"), std::string::npos) << message;
    }
}

TEST(HostLoading, EnvironmentFoldersComeBeforeTheBuildFolder) {
    ASSERT_EQ(setenv("KIVO_VIZ_PLUGIN_PATH", KIVO_TEST_FIXTURE_DIR ":/nowhere", 1), 0);
    const host::SearchPath search = host::default_search_path({"/first"});
    unsetenv("KIVO_VIZ_PLUGIN_PATH");
    ASSERT_GE(search.folders.size(), 4u);
    EXPECT_EQ(search.folders[0].path, "/first");
    EXPECT_EQ(search.folders[1].path, KIVO_TEST_FIXTURE_DIR);
    EXPECT_EQ(search.folders[2].path, "/nowhere");
    EXPECT_EQ(host::resolve_plugin("fixture_missing_render", host::search_only({KIVO_TEST_FIXTURE_DIR})).filename(),
              "libfixture_missing_render.so");
}

TEST(HostLoading, FindsThePackInItsOrder) {
    std::vector<std::string> found;
    for (const fs::path& file : host::find_plugins(host::default_search_path())) found.push_back(host::plugin_name_of(file));
    EXPECT_EQ(found, built_plugins());
}

// Unloading really unloads: a fresh open starts from the library's load state.
TEST(HostLoading, ClosingUnloadsTheLibrary) {
    const fs::path path = plugin_path(built_plugins().front());
    { const auto plugin = host::PluginLibrary::open(path); }
    void* still_loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still_loaded, nullptr);
    if (still_loaded) dlclose(still_loaded);
}

// The visualiser keeps the call order: init before the first render, resize
// before a render at a new size, shutdown at the end.
TEST(HostVisualiser, ResizesBeforeARenderAtANewSize) {
    host::Visualiser vis(load(built_plugins().front()));
    host::Frame frame;
    const StereoBlock block = music(256, 1);
    frame.set_size({32, 16});
    vis.render(block.left.data(), block.right.data(), block.count(), frame);
    EXPECT_TRUE(vis.running());
    frame.set_size({20, 40});
    vis.render(block.left.data(), block.right.data(), block.count(), frame);
    Image drawn(20, 40);
    drawn.bytes = frame.pixels;
    EXPECT_TRUE(all_opaque(drawn));
    vis.stop();
    EXPECT_FALSE(vis.running());
}

}  // namespace
}  // namespace kivo::test
