// The inputs every tool takes from the host library: a frame size as typed,
// the block of each frame, the sound a live host keeps and when it catches up, the plug-ins a name, a path or "all" chooses, the
// music signal that stands in for audio, and the figures that sum up timings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "kivo/frame_size.h"
#include "kivo/frame_timing.h"
#include "kivo/music_signal.h"
#include "kivo/plugin_select.h"
#include "kivo/render_timing.h"
#include "kivo/stereo_ring.h"

namespace kivo::host {
namespace {

namespace fs = std::filesystem;

TEST(FrameSizeText, ParsesWidthByHeightOnly) {
    struct Case {
        const char* text;
        std::optional<std::pair<int32_t, int32_t>> size;
    };
    const Case cases[] = {
        {"640x480", std::pair{640, 480}}, {"1x1", std::pair{1, 1}}, {"3840x2160", std::pair{3840, 2160}},
        {"640X480", std::pair{640, 480}}, {"2147483647x1", std::pair{2147483647, 1}},
        {"0x480", std::nullopt},          {"640x-1", std::nullopt}, {"640", std::nullopt},
        {"640x", std::nullopt},           {"x480", std::nullopt},   {"640x480x2", std::nullopt},
        {" 640x480", std::nullopt},       {"99999999999x2", std::nullopt}, {"+640x480", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<FrameSize> got = parse_frame_size(c.text);
        ASSERT_EQ(got.has_value(), c.size.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(std::pair(got->width, got->height), *c.size) << c.text;
        }
    }
}

// The shapes by name, in any case, beside WxH; nothing else is a name.
TEST(FrameSizeText, TakesTheNamedShapes) {
    const std::pair<const char*, std::optional<FrameSize>> cases[] = {
        {"landscape", FrameSize{1920, 1080}}, {"square", FrameSize{1080, 1080}}, {"vertical", FrameSize{1080, 1920}},
        {"4k", FrameSize{3840, 2160}},        {"4K", FrameSize{3840, 2160}},      {"Vertical", FrameSize{1080, 1920}},
        {"640x480", FrameSize{640, 480}},     {"portrait", std::nullopt},         {"landscapes", std::nullopt},
        {"", std::nullopt},                   {"4", std::nullopt}};
    for (const auto& [text, size] : cases) EXPECT_EQ(parse_named_frame_size(text), size) << text;
}

// Every host bounds a size by the same limit, and writes one as kviz reads it.
TEST(FrameSizeText, BoundsBothSidesAndWritesWhatItReads) {
    const std::pair<FrameSize, bool> cases[] = {
        {{1, 1}, true},          {kDefaultFrameSize, true},      {{kLargestFrameSide, kLargestFrameSide}, true},
        {{kLargestFrameSide + 1, 1}, false}, {{1, kLargestFrameSide + 1}, false}, {{0, 720}, false},
        {{1280, -1}, false}};
    for (const auto& [size, within] : cases) {
        EXPECT_EQ(within_frame_limits(size), within) << size.width << "x" << size.height;
        if (within) {
            EXPECT_EQ(parse_frame_size(frame_size_text(size)), size) << size.width << "x" << size.height;
        }
    }
    EXPECT_EQ(frame_size_text(kDefaultFrameSize), "1280x720");
}

struct TimingCase {
    const char* what;
    int32_t rate;
    double fps;
    int64_t samples;
    int64_t frames;
};

void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.what << ": " << c.samples << " samples at " << c.rate << " Hz and " << c.fps << " fps, " << c.frames << " frames";
}

class FrameTimingTable : public ::testing::TestWithParam<TimingCase> {};

// Blocks follow floor(i * rate / fps), so they never drift from the sound,
// cover the span exactly once and are never empty.
TEST_P(FrameTimingTable, BlocksTileTheSpanInTimeWithTheSound) {
    const TimingCase& c = GetParam();
    constexpr int64_t kOffset = 1000;
    const FrameTiming timing(c.rate, c.fps, {kOffset, c.samples});
    ASSERT_EQ(timing.frame_count(), c.frames);
    int64_t next = kOffset;
    for (int64_t i = 0; i < timing.frame_count(); ++i) {
        const SampleRange block = timing.block(i);
        const auto expected_start = static_cast<int64_t>(std::floor(static_cast<long double>(i) * c.rate / c.fps));
        ASSERT_EQ(block.first, kOffset + expected_start) << "frame " << i;
        ASSERT_EQ(block.first, next) << "frame " << i;
        ASSERT_GE(block.count, 1) << "frame " << i;
        ASSERT_EQ(timing.frame_at(block.first - kOffset), i);
        ASSERT_EQ(timing.frame_at(block.first - kOffset + block.count - 1), i);
        next = block.first + block.count;
    }
    EXPECT_EQ(next, kOffset + c.samples);
    EXPECT_EQ(timing.covered(timing.frame_count()).count, c.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FrameTimingTable,
    ::testing::Values(TimingCase{"three_minutes_at_60", 44100, 60.0, 44100 * 180, 10800},
                      TimingCase{"whole_blocks", 48000, 60.0, 48000, 60},
                      TimingCase{"fractional_block_length", 44100, 24.0, 44100, 24},
                      TimingCase{"short_last_block", 48000, 60.0, 1000, 2},
                      TimingCase{"ntsc_rate", 48000, 29.97, 48000 * 60, 1799},
                      TimingCase{"one_sample", 8000, 50.0, 1, 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(FrameTiming, GivesAtLeastOneSampleWhenFramesOutnumberSamples) {
    const FrameTiming timing(10, 60.0, {0, 10});
    EXPECT_EQ(timing.frame_count(), 60);
    for (int64_t i = 0; i < timing.frame_count(); ++i) {
        EXPECT_EQ(timing.block(i).count, 1);
        EXPECT_LT(timing.block(i).first, 10);
    }
}

TEST(FrameTiming, RefusesARateOrFpsThatCutsNothing) {
    const double fps_cases[] = {0.0, -1.0, NAN, INFINITY};
    for (const double fps : fps_cases) EXPECT_THROW(FrameTiming(48000, fps, {0, 100}), std::invalid_argument) << fps;
    EXPECT_THROW(FrameTiming(0, 60.0, {0, 100}), std::invalid_argument);
    const SampleRange huge{0, int64_t{1} << 40};
    EXPECT_EQ(huge.sample_count(), INT32_MAX) << "a render's count saturates";
}

// A stream's blocks, first and last of a clip among them: from each frame's
// start to the next one's, at least one sample, at rates that divide and that do not.
TEST(FrameBlock, RunsToTheNextFramesStartWithAtLeastOneSample) {
    const struct {
        int32_t rate;
        double fps;
        int64_t index;
        SampleRange block;
    } cases[] = {
        {48000, 60.0, 0, {0, 800}},          {44100, 59.94, 0, {0, 735}},
        {44100, 59.94, 1, {735, 736}},       {44100, 59.94, 999, {735000, 735}},
        {44100, 24.0, 23, {42262, 1838}},    {48000, 29.97, 1'000'000'000, {1'601'601'601'601, 1602}},
        {10, 60.0, 0, {0, 1}},               {10, 60.0, 5, {0, 1}},
        {10, 60.0, 6, {1, 1}},
    };
    for (const auto& c : cases) {
        const SampleRange got = frame_block(c.index, c.rate, c.fps);
        EXPECT_EQ(got.first, c.block.first) << c.rate << " Hz, " << c.fps << " fps, frame " << c.index;
        EXPECT_EQ(got.count, c.block.count) << c.rate << " Hz, " << c.fps << " fps, frame " << c.index;
    }
    // The frame a sample is heard in: the last one whose block starts at or before it.
    const struct {
        int32_t rate;
        double fps;
        int64_t sample, frame;
    } heard[] = {{48000, 60.0, 799, 0},      {48000, 60.0, 800, 1},       {44100, 59.94, 734, 0},
                 {44100, 59.94, 735, 1},     {44100, 59.94, 734999, 998}, {44100, 59.94, 735000, 999},
                 {10, 60.0, 0, 5},           {10, 60.0, 1, 11}};
    for (const auto& h : heard)
        EXPECT_EQ(frame_at_sample(h.sample, h.rate, h.fps), h.frame) << h.rate << " Hz, " << h.fps << " fps, sample " << h.sample;
    // A clip's last block is the stream's, cut at the clip's end.
    const FrameTiming clip(48000, 29.97, {0, 48000});
    const SampleRange last = clip.block(clip.frame_count() - 1);
    EXPECT_EQ(last.first, frame_block(clip.frame_count() - 1, 48000, 29.97).first);
    EXPECT_EQ(last.end(), 48000);
}

// Room for any block at these rates, and no more than a sample or two beyond the longest;
// rates that make a block no render can take are refused rather than converted.
TEST(FrameBlock, LongestBlockHoldsEveryBlockAndRefusesAbsurdRates) {
    const struct {
        int32_t rate;
        double fps;
        size_t longest;
    } cases[] = {{48000, 60.0, 802}, {44100, 59.94, 737}, {44100, 24.0, 1839}, {22050, 144.0, 155},
                 {10, 60.0, 2},      {1, 1000.0, 2},      {192000, 1.0, 192002}};
    for (const auto& c : cases) {
        ASSERT_EQ(longest_block(c.rate, c.fps), c.longest) << c.rate << " Hz, " << c.fps << " fps";
        int64_t most = 0;
        for (int64_t i = 0; i < 2000; ++i) most = std::max(most, frame_block(i, c.rate, c.fps).count);
        EXPECT_LE(most, int64_t(c.longest)) << c.rate << " Hz, " << c.fps << " fps";
        EXPECT_GE(most + 2, int64_t(c.longest)) << c.rate << " Hz, " << c.fps << " fps";
    }
    const std::pair<int32_t, double> refused[] = {{0, 60.0},     {48000, 0.0},  {48000, -1.0},   {48000, NAN},
                                                  {48000, INFINITY}, {48000, 1e-9}, {INT32_MAX, 0.5}};
    for (const auto& [rate, fps] : refused) EXPECT_THROW(longest_block(rate, fps), std::invalid_argument) << rate << " Hz, " << fps << " fps";
    EXPECT_EQ(longest_block(INT32_MAX, 1.0), size_t(INT32_MAX) + 2) << "a second at the largest rate is still a block";
}

// Behind the heard frame by the catch-up limit, a live host catches up; one
// frame more, it starts afresh a preroll before the heard frame, but only where
// that skips frames, and never before frame 0.
TEST(CatchUp, StartsAfreshOnlyBeyondTheLimitAndThePreroll) {
    const struct {
        CatchUp rule;
        int64_t next, heard;
        std::optional<int64_t> restart;
    } cases[] = {
        {{60, 60}, 0, 60, std::nullopt}, {{60, 60}, 0, 61, 1},            {{60, 60}, 500, 560, std::nullopt},
        {{60, 60}, 500, 561, 501},       {{60, 60}, 500, 400, std::nullopt}, {{90, 60}, 0, 61, std::nullopt},
        {{90, 60}, 0, 90, std::nullopt}, {{90, 60}, 0, 91, 1},            {{0, 1}, 7, 8, std::nullopt},
        {{0, 1}, 7, 9, 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rule.restart_at(c.next, c.heard), c.restart)
            << "preroll " << c.rule.preroll << ", limit " << c.rule.limit << ": next " << c.next << ", heard " << c.heard;
    const std::pair<double, CatchUp> rates[] = {{60.0, {60, 60}}, {59.94, {60, 60}}, {1.0, {1, 1}}, {0.5, {1, 1}}};
    for (const auto& [fps, rule] : rates) {
        EXPECT_EQ(CatchUp::at(fps).preroll, rule.preroll) << fps << " fps";
        EXPECT_EQ(CatchUp::at(fps).limit, rule.limit) << fps << " fps";
    }
}

// A mono frame plays as both channels; of more, the first two are left and right.
TEST(StereoRing, TakesLeftAndRightByTheOneChannelRule) {
    const struct {
        int channels;
        float left, right;
    } cases[] = {{1, 1.0f, 1.0f}, {2, 1.0f, 2.0f}, {6, 1.0f, 2.0f}};
    for (const auto& c : cases) {
        const float frame[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
        EXPECT_EQ(stereo_pair(frame, c.channels).left, c.left) << c.channels << " channels";
        EXPECT_EQ(stereo_pair(frame, c.channels).right, c.right) << c.channels << " channels";
        StereoRing ring(10, 10.0, 1);
        ring.push_interleaved(frame, 1, c.channels);
        float left = 0, right = 0;
        ring.copy({0, 1}, &left, &right);
        EXPECT_EQ(left, c.left) << c.channels << " channels";
        EXPECT_EQ(right, c.right) << c.channels << " channels";
    }
}

// Pushes of any length, one longer than the ring among them, keep the last
// capacity() samples, each where its number says; a block that wraps round the
// ring's end comes out whole.
TEST(StereoRing, KeepsTheLatestSamplesByTheirNumber) {
    StereoRing ring(10, 10.0, 1);  // a second of 10 Hz and one block more: 13
    ASSERT_EQ(ring.capacity(), 13u);
    int64_t next = 0;
    auto push = [&](size_t count, bool interleaved) {
        std::vector<float> left, right, both;
        for (size_t i = 0; i < count; ++i) {
            left.push_back(float(next + int64_t(i)));
            right.push_back(-float(next + int64_t(i)));
            both.insert(both.end(), {left.back(), right.back()});
        }
        if (interleaved) ring.push_interleaved(both.data(), count, 2);
        else ring.push(left.data(), right.data(), count);
        next += int64_t(count);
    };
    const struct {
        size_t count;
        bool interleaved;
        int64_t oldest;
    } pushes[] = {{5, false, 0}, {7, true, 0}, {4, false, 3}, {30, true, 33}, {1, false, 34}};
    for (const auto& p : pushes) {
        push(p.count, p.interleaved);
        ASSERT_EQ(ring.received(), next);
        ASSERT_EQ(ring.oldest(), p.oldest) << "after " << next;
        std::vector<float> left(ring.capacity()), right(ring.capacity());
        const SampleRange held{ring.oldest(), ring.received() - ring.oldest()};
        ring.copy(held, left.data(), right.data());
        for (int64_t i = 0; i < held.count; ++i) {
            ASSERT_EQ(left[size_t(i)], float(held.first + i)) << "after " << next;
            ASSERT_EQ(right[size_t(i)], -float(held.first + i)) << "after " << next;
        }
    }
    ring.push_silence(2);
    float left[2] = {1, 1}, right[2] = {1, 1};
    ring.copy({next, 2}, left, right);
    EXPECT_EQ(left[0] + left[1] + right[0] + right[1], 0.0f);
    ring.clear();
    EXPECT_EQ(ring.received(), 0);
    EXPECT_EQ(ring.oldest(), 0);
}

// The one rule for every tool and host: a plug-in by its library name or its
// info record's name, in any case, a path as it stands, or "all"; when nothing
// matches, one message that says where it looked, and when a name fits two
// plug-ins, one that names both.
enum class Folder {
    built,   // the build's plug-in folder
    none,    // no folder at all
    copies,  // libhalo_trace.so twice, as libhalo_trace.so and libhalo_copy.so, and libglow_line.so
             // beside libGlow_Line.so: two plug-ins named "Halo Trace", two library names alike but for case
};

struct SelectCase {
    const char* what;
    std::string choice;
    Folder folder;
    std::vector<std::string> expected;  // plug-in names chosen, or empty when it throws
    std::vector<std::string> message;   // parts of the error
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.what << ": '" << c.choice << "'"; }

// A folder of its own for each process: the cases run in parallel.
fs::path folder_of_copies() {
    const fs::path folder = fs::path(::testing::TempDir()) / ("select_copies_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path halo = test::plugin_path("halo_trace"), glow = test::plugin_path("glow_line");
    fs::copy_file(halo, folder / "libhalo_trace.so");
    fs::copy_file(halo, folder / "libhalo_copy.so");
    fs::copy_file(glow, folder / "libglow_line.so");
    fs::copy_file(glow, folder / "libGlow_Line.so");
    return folder;
}

class SelectPlugins : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectPlugins, ChoosesByNamePathOrAll) {
    const SelectCase& c = GetParam();
    const fs::path built = test::plugin_path(test::built_plugins().front());
    std::vector<fs::path> folders;
    if (c.folder == Folder::built) folders.push_back(built.parent_path());
    if (c.folder == Folder::copies) folders.push_back(folder_of_copies());
    struct RemovedAtEnd {
        std::vector<fs::path> folders;
        ~RemovedAtEnd() {
            std::error_code ec;
            for (const fs::path& folder : folders) fs::remove_all(folder, ec);
        }
    } copies{c.folder == Folder::copies ? folders : std::vector<fs::path>{}};
    const SearchPath search = search_only(folders);
    std::string choice = c.choice;
    if (choice == "{path}") choice = built.string();
    if (choice == "{all}") choice = kAllPlugins;
    // A host that has listed the plug-ins chooses among that list by the same rule.
    const std::vector<ListedPlugin> listed = list_plugins(search);
    const auto choose_among_listed = [&] {
        if (choice == kAllPlugins) return select_plugins(choice, search);
        return std::vector<fs::path>{select_plugin(choice, listed, search)};
    };
    if (c.expected.empty()) {
        try {
            select_plugins(choice, search);
            FAIL() << "chose something for " << choice;
        } catch (const LoadError& e) {
            for (const std::string& part : c.message) EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
        try {
            choose_among_listed();
            FAIL() << "chose something among those listed for " << choice;
        } catch (const LoadError& e) {
            for (const std::string& part : c.message) EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
        return;
    }
    std::vector<std::string> names, among_listed;
    for (const fs::path& file : select_plugins(choice, search)) names.push_back(plugin_name_of(file));
    EXPECT_EQ(names, c.expected);
    for (const fs::path& file : choose_among_listed()) among_listed.push_back(plugin_name_of(file));
    EXPECT_EQ(among_listed, c.expected);
}

const std::string kFirst = test::built_plugins().front();

INSTANTIATE_TEST_SUITE_P(
    Choices, SelectPlugins,
    ::testing::Values(SelectCase{"by_name", kFirst, Folder::built, {kFirst}, {}},
                      SelectCase{"by_path", "{path}", Folder::built, {kFirst}, {}},
                      SelectCase{"all_in_pack_order", "{all}", Folder::built, test::built_plugins(), {}},
                      SelectCase{"by_record_name", "Halo Trace", Folder::built, {"halo_trace"}, {}},
                      SelectCase{"by_record_name_in_other_case", "cOLUMN mETER", Folder::built, {"column_meter"}, {}},
                      SelectCase{"by_name_in_other_case", "Platter_Turn", Folder::built, {"platter_turn"}, {}},
                      SelectCase{"unknown_name", "no_such_plugin", Folder::built, {},
                                 {"no plug-in named 'no_such_plugin'", "libno_such_plugin.so"}},
                      SelectCase{"record_name_with_a_letter_more", "Silk Flows", Folder::built, {},
                                 {"no plug-in named 'Silk Flows'"}},
                      SelectCase{"name_in_title_case", "Glow_Line", Folder::built, {"glow_line"}, {}},
                      SelectCase{"missing_path", "./missing/libnone.so", Folder::built, {},
                                 {"no plug-in file at ./missing/libnone.so"}},
                      SelectCase{"empty_name", "", Folder::built, {}, {"no plug-in named"}},
                      SelectCase{"all_with_no_folder", "{all}", Folder::none, {},
                                 {"no plug-ins found (looked in no folder", "--plugin-dir or KIVO_VIZ_PLUGIN_PATH"}},
                      SelectCase{"record_name_with_no_folder", "Halo Trace", Folder::none, {},
                                 {"no plug-in named 'Halo Trace'", "no folder"}},
                      SelectCase{"record_name_of_two", "halo trace", Folder::copies, {},
                                 {"'halo trace' names more than one plug-in", "libhalo_copy.so", "libhalo_trace.so"}},
                      SelectCase{"name_as_written_among_record_twins", "halo_trace", Folder::copies, {"halo_trace"}, {}},
                      SelectCase{"name_as_written_among_case_twins", "Glow_Line", Folder::copies, {"Glow_Line"}, {}},
                      SelectCase{"name_in_a_third_case_of_twins", "GLOW_LINE", Folder::copies, {},
                                 {"'GLOW_LINE' names more than one plug-in", "libGlow_Line.so", "libglow_line.so"}}),
    [](const auto& info) { return std::string(info.param.what); });

// The list hosts build their menus from: every plug-in found in the search's
// order, one that does not load with its reason; listed again, an entry whose
// file is unchanged is kept (a record a test wrote into it stays), and one
// whose file changed is read again. Choosing among a list reads no file.
TEST(ListPlugins, ListsEveryPluginFoundAndKeepsWhatDidNotChange) {
    const fs::path folder = fs::path(::testing::TempDir()) / ("list_plugins_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    struct RemovedAtEnd {
        fs::path folder;
        ~RemovedAtEnd() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } removed{folder};
    fs::copy_file(test::plugin_path("halo_trace"), folder / "libhalo_trace.so");
    fs::copy_file(test::plugin_path("glow_line"), folder / "libglow_line.so");
    fs::copy_file(fs::path(KIVO_TEST_FIXTURE_DIR) / "libfixture_missing_render.so", folder / "libbroken_render.so");
    const SearchPath search = search_only({folder});

    std::vector<ListedPlugin> listed = list_plugins(search);
    ASSERT_EQ(listed.size(), 3u);
    std::vector<std::string> names;
    for (const ListedPlugin& plugin : listed) names.push_back(plugin.name);
    EXPECT_EQ(names, (std::vector<std::string>{"halo_trace", "glow_line", "broken_render"}));
    ASSERT_TRUE(listed[0].info && listed[1].info);
    EXPECT_EQ(listed[0].info->name, "Halo Trace");
    EXPECT_EQ(listed[0].library, folder / "libhalo_trace.so");
    EXPECT_FALSE(listed[2].info);
    EXPECT_NE(listed[2].error.find("lacks the entry point kivo_viz_render"), std::string::npos) << listed[2].error;

    // A record no file has: only the list can give it.
    listed[0].info->name = "Remembered Halo";
    listed[1].info->name = "Remembered Glow";
    EXPECT_EQ(select_plugin("remembered glow", listed, search), folder / "libglow_line.so");
    EXPECT_THROW(select_plugin("Remembered Glow", search), LoadError);

    fs::copy_file(test::plugin_path("column_meter"), folder / "libhalo_trace.so", fs::copy_options::overwrite_existing);
    fs::last_write_time(folder / "libhalo_trace.so", listed[0].written + std::chrono::seconds(2));
    const std::vector<ListedPlugin> again = list_plugins(search, listed);
    ASSERT_EQ(again.size(), 3u);
    ASSERT_TRUE(again[0].info && again[1].info);
    EXPECT_EQ(again[1].info->name, "Remembered Glow") << "an unchanged file was read again";
    EXPECT_EQ(again[0].info->name, "Column Meter") << "a changed file was not read again";
    EXPECT_FALSE(again[2].info);
}

// Every setting gives samples a plug-in meets in music: finite, within -1..1,
// the same on every call, and different from block to block.
TEST(MusicSignal, EverySettingIsOrdinaryDeterministicAndVaried) {
    struct Case {
        const char* what;
        std::vector<MusicSettings> settings;
        int32_t count;
    };
    std::vector<MusicSettings> tests, tune;
    for (uint32_t seed = 0; seed < 12; ++seed) tests.push_back(test_music(seed));
    for (int32_t frame = 0; frame < 64; ++frame) tune.push_back(tune_music(frame, 1024));
    const Case cases[] = {{"tests", tests, 900}, {"tune", tune, 1024}, {"steady", {steady_music()}, 1000000}};
    for (const Case& c : cases) {
        std::set<std::vector<float>> distinct;
        for (const MusicSettings& settings : c.settings) {
            const StereoBlock block = music(settings, c.count);
            ASSERT_EQ(block.count(), c.count) << c.what;
            ASSERT_EQ(block.right.size(), block.left.size()) << c.what;
            for (size_t i = 0; i < block.left.size(); ++i) {
                ASSERT_TRUE(std::fabs(block.left[i]) <= 1.0f && std::fabs(block.right[i]) <= 1.0f) << c.what << " sample " << i;
            }
            EXPECT_EQ(music(settings, c.count).left, block.left) << c.what;
            distinct.insert(block.left);
        }
        EXPECT_EQ(distinct.size(), c.settings.size()) << c.what << ": some blocks repeat";
    }
    EXPECT_TRUE(music(test_music(1), 0).left.empty());
    EXPECT_TRUE(music(test_music(1), -5).left.empty());
}

// The tune's level swells every 16 frames, so the blocks' loudness follows a beat.
TEST(MusicSignal, TheTunesLevelSwellsEverySixteenFrames) {
    auto peak = [](int32_t frame) {
        float most = 0.0f;
        for (const float v : music(tune_music(frame, 1024), 1024).left) most = std::fmax(most, std::fabs(v));
        return most;
    };
    EXPECT_GT(peak(0), 2.0f * peak(8));
    EXPECT_GT(peak(16), 2.0f * peak(8));
}

TEST(RenderTiming, MedianAndSpreadOfTheRepetitions) {
    struct Case {
        std::vector<double> values;
        double median;
        double spread;
    };
    const Case cases[] = {
        {{}, 0.0, 0.0},
        {{5.0}, 5.0, 0.0},
        {{3.0, 1.0, 2.0}, 2.0, 1.0},
        {{2.0, 2.0, 2.0, 2.0}, 2.0, 0.0},
        {{1.1, 0.9, 1.0, 1.0}, 1.0, 0.2},  // even count: the middle two averaged
        {{0.0, 0.0, 1.0}, 0.0, 0.0},       // no median to divide by
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(median_of(c.values), c.median) << testing::PrintToString(c.values);
        EXPECT_NEAR(spread_of(c.values), c.spread, 1e-12) << testing::PrintToString(c.values);
    }
}

}  // namespace
}  // namespace kivo::host
