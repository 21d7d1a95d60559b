// The stand-in host: finding, binding, copying and unloading plug-ins, and its errors.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string_view>

#include "harness.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

using Opener = host::PluginLibrary (*)(const fs::path&);

// Pairs a way of loading with a label. The label only goes into the trace, so that a failure
// inside a loop tells which loader it came from.
struct OpenWay {
    const char* name;
    Opener open;
};
constexpr OpenWay kOpenWays[] = {{"open", &host::PluginLibrary::open}, {"open_private", &host::PluginLibrary::open_private}};

// Gives the message of the LoadError that the opener throws, or an empty string when the library
// loads. A library that loads is a discarded temporary, so it is released at once. Callers search
// the result for a non-empty reason, which an empty string cannot contain, so an unexpected
// success fails their check. Other exception types pass through.
std::string load_error(const fs::path& library, Opener open) {
    try {
        open(library);
    } catch (const host::LoadError& e) {
        return e.what();
    }
    return "";
}

// Both ways of loading bind and check a library alike, and say what is wrong with which file.
TEST(HostLoading, BrokenLibrariesGiveTheirFileAndReason) {
    const fs::path text_file = fs::path(::testing::TempDir()) / "libnot_a_plugin.so";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before a loader reads the file.
    std::ofstream(text_file) << "this is text, not a shared library\n";
    // Each reason is a fragment that must occur somewhere in the message, not the whole text.
    const struct {
        fs::path file;
        const char* reason;
    } cases[] = {
        {fs::path(KIVO_TEST_FIXTURE_DIR) / "libfixture_missing_render.so", "lacks the entry point kivo_viz_render"},
        {fs::path(KIVO_TEST_FIXTURE_DIR) / "libfixture_unterminated_info.so", "name field has no terminating zero"},
        {text_file, "is not a loadable plug-in"},
        {fs::path(::testing::TempDir()) / "libno_such_file.so", "no plug-in file at"},
    };
    for (const OpenWay& way : kOpenWays) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way.name) + " " + c.file.string());
            const std::string error = load_error(c.file, way.open);
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            EXPECT_NE(error.find(c.file.string()), std::string::npos) << error;
            // The private copy's loader name is not what the user knows the file by.
            EXPECT_EQ(error.find("/proc/self/fd/"), std::string::npos) << error;
        }
    }
}

TEST(HostLoading, UnknownNameListsTheFoldersSearched) {
    // With two folders, finding the second one in the message shows that the list goes on past the
    // first.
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
    // The two literals join into one value holding two folders parted by a colon.
    ASSERT_EQ(setenv("KIVO_VIZ_PLUGIN_PATH", KIVO_TEST_FIXTURE_DIR ":/nowhere", 1), 0);
    const host::SearchPath search = host::default_search_path({"/first"});
    // Unset as soon as the path is built and before any check can leave the test, so later tests
    // in this process don't inherit the folders.
    unsetenv("KIVO_VIZ_PLUGIN_PATH");
    // Stops here when the list is short, since the indexes below would run past its end. Three
    // entries are checked by value; the fourth shows that at least one more folder follows them.
    ASSERT_GE(search.folders.size(), 4u);
    EXPECT_EQ(search.folders[0].path, "/first");
    EXPECT_EQ(search.folders[1].path, KIVO_TEST_FIXTURE_DIR);
    EXPECT_EQ(search.folders[2].path, "/nowhere");
    // A bare name turns into a file name with its prefix and suffix. This library has no render
    // entry point, yet it resolves: finding a file does not depend on whether it would load.
    EXPECT_EQ(host::resolve_plugin("fixture_missing_render", host::search_only({KIVO_TEST_FIXTURE_DIR})).filename(),
              "libfixture_missing_render.so");
}

TEST(HostLoading, FindsThePackInItsOrder) {
    std::vector<std::string> found;
    // The comparison below is of whole vectors, so a plug-in missing, extra or out of place fails
    // it.
    for (const fs::path& file : host::find_plugins(host::default_search_path())) found.push_back(host::plugin_name_of(file));
    EXPECT_EQ(found, built_plugins());
}

// Unloading really unloads: a fresh open starts from the library's load state.
TEST(HostLoading, ClosingUnloadsTheLibrary) {
    const fs::path path = plugin_path(built_plugins().front());
    { const auto plugin = host::PluginLibrary::open(path); }
    // RTLD_NOLOAD never loads anything: it gives a handle only when the library is still resident,
    // so null means the close above let it go.
    void* still_loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still_loaded, nullptr);
    // A handle that was found counts as one more reference, which has to be given back.
    if (still_loaded) dlclose(still_loaded);
}

// A private copy refuses a file that another user could have changed, judged on
// the descriptor it copies from, and anything that is not a plain file.
TEST(HostPrivateCopy, RefusesAFileInDoubt) {
    const fs::path folder = fs::path(::testing::TempDir()) / "private_copy_doubt";
    fs::create_directories(folder);
    // Every case starts from a good copy of glow_line and spoils it in one way, so the refusal can
    // only come from that.
    const struct {
        const char* what;
        const char* file;
        void (*prepare)(const fs::path&);
        const char* reason;
    } cases[] = {
        {"writable by every user", "libopen_to_all.so",
         [](const fs::path& file) { fs::permissions(file, fs::perms::others_write, fs::perm_options::add); },
         "it is writable by every user"},
        {"another user's", "libsomeone_elses.so",
         [](const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0) << std::strerror(errno); },
         "it belongs to user 4242"},
        {"a folder", "libfolder.so", [](const fs::path& file) { fs::remove(file), fs::create_directory(file); },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Matched by text, so this label must stay the same as the one in the table.
        if (std::string_view(c.what) == "another user's" && ::geteuid() != 0) {
            std::cout << "not run: giving a file to another user takes root\n";
            continue;
        }
        const fs::path file = folder / c.file;
        // The folder case leaves a directory behind from an earlier run, and copy_file fails when
        // its target exists, so whatever is there goes first.
        fs::remove_all(file);
        fs::copy_file(plugin_path("glow_line"), file);
        // An ASSERT inside prepare leaves only that lambda; the checks below still run.
        c.prepare(file);
        const std::string error = load_error(file, &host::PluginLibrary::open_private);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    }
}

// glow_line keeps its trail in the library's globals, so two instances that
// shared them would mix their pictures; two private copies must not.
TEST(HostPrivateCopy, TwoCopiesOfOnePluginEachDrawAsALoneInstance) {
    constexpr int kFrames = 6;
    constexpr host::FrameSize kSize{48, 27};
    const fs::path path = plugin_path("glow_line");
    // blocks[v] is the sound for visualiser v. The seeds differ, 10 to 15 against 30 to 35, so
    // that state leaking from one to the other changes the pictures.
    std::vector<StereoBlock> blocks[2];
    for (int i = 0; i < kFrames; ++i) {
        blocks[0].push_back(music(800, uint32_t(10 + i)));
        blocks[1].push_back(scaled_music(800, uint32_t(30 + i), 0.4f));
    }
    using Frames = std::vector<host::Frame>;
    // Two visualisers drawn in turns, frame by frame.
    const auto interleaved = [&](host::PluginLibrary a, host::PluginLibrary b) {
        host::Visualiser vis[2] = {host::Visualiser(std::move(a)), host::Visualiser(std::move(b))};
        Frames frames[2];
        for (int i = 0; i < kFrames; ++i) {
            // The inner loop gives the order a0, b0, a1, b1. Drawing all of one before the other
            // would let the first come out right even with shared globals.
            for (int v = 0; v < 2; ++v) {
                // The reference is used only within this turn, because the next emplace_back on
                // the same vector may move its frames.
                host::Frame& frame = frames[v].emplace_back();
                frame.set_size(kSize);
                vis[v].render(blocks[v][size_t(i)].left.data(), blocks[v][size_t(i)].right.data(),
                              blocks[v][size_t(i)].count(), frame);
            }
        }
        return std::array<Frames, 2>{std::move(frames[0]), std::move(frames[1])};
    };
    // Opens the library afresh and releases it on return, so the second lone run does not inherit
    // the first one's trail.
    const auto lone = [&](int v) {
        host::Visualiser vis(host::PluginLibrary::open(path));
        Frames frames;
        for (const StereoBlock& block : blocks[v]) {
            host::Frame& frame = frames.emplace_back();
            frame.set_size(kSize);
            vis.render(block.left.data(), block.right.data(), block.count(), frame);
        }
        return frames;
    };
    const auto same = [](const Frames& a, const Frames& b) {
        // Given both ends of both ranges, std::equal also fails when the frame counts differ.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const host::Frame& x, const host::Frame& y) { return x.pixels == y.pixels; });
    };
    const Frames alone[2] = {lone(0), lone(1)};

    // The fixture shows the fault: two handles on one loaded library do mix their frames.
    const auto shared = interleaved(host::PluginLibrary::open(path), host::PluginLibrary::open(path));
    // If sharing did not disturb the picture, the equal results below would prove nothing, so the
    // test stops here.
    ASSERT_FALSE(same(shared[0], alone[0]));

    const auto copies = interleaved(host::PluginLibrary::open_private(path), host::PluginLibrary::open_private(path));
    EXPECT_TRUE(same(copies[0], alone[0]));
    EXPECT_TRUE(same(copies[1], alone[1]));
}

// The copy lives exactly as long as the last PluginLibrary that holds it, moves included.
TEST(HostPrivateCopy, TheCopyGoesWithTheLibraryThatHoldsIt) {
    const fs::path path = plugin_path("glow_line");
    // Reads the process's memory map anew on each call. It tells that at least one private copy is
    // mapped, not how many.
    const auto mapped = [] {
        std::ifstream maps("/proc/self/maps");
        const std::string text{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
        return text.find("memfd:kivo:libglow_line.so") != std::string::npos;
    };
    // A copy left over from elsewhere would make the later checks pass for the wrong reason.
    ASSERT_FALSE(mapped());
    // Declared outside the block so that it outlives first and becomes the only holder.
    std::optional<host::PluginLibrary> held;
    {
        host::PluginLibrary first = host::PluginLibrary::open_private(path);
        // The library reports the file it was asked for, not the name of its copy.
        EXPECT_EQ(first.path(), path);
        EXPECT_TRUE(mapped());
        held.emplace(std::move(first));
    }
    ASSERT_TRUE(mapped());
    // Drawing shows that the moved library's code still runs, beyond merely being mapped.
    const Image drawn = render(*held, music(256, 1), 8, 8);
    EXPECT_TRUE(all_opaque(drawn));
    host::PluginLibrary other = host::PluginLibrary::open_private(path);
    // Assigns over a library that has a copy of its own, so that one must be dropped and the other
    // taken over. Both have the same mapped name, so a leaked one shows only at the last check.
    other = std::move(*held);
    // Destroys the moved-from object, which must not take the copy along.
    held.reset();
    EXPECT_TRUE(mapped());
    EXPECT_EQ(other.info().name, load("glow_line").info().name);
    // An ordinary open maps the file under its own path, so once it replaces the last private
    // holder no memfd entry may remain.
    other = host::PluginLibrary::open(path);
    EXPECT_FALSE(mapped());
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
    // Narrower but taller, 800 pixels after 512, so a plug-in still drawing at 32 by 16 could not
    // cover the frame.
    frame.set_size({20, 40});
    vis.render(block.left.data(), block.right.data(), block.count(), frame);
    Image drawn(20, 40);
    // Puts the frame's bytes into an Image of the new size so that all_opaque can check them.
    drawn.bytes = frame.pixels;
    EXPECT_TRUE(all_opaque(drawn));
    vis.stop();
    EXPECT_FALSE(vis.running());
}

}  // namespace
}  // namespace kivo::test
