// kviz's parts on their own: the span of a clip to show, the demo signal,
// atomic output, PNG round trips and the contact sheet's cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "harness.h"
#include "kviz/audio_span.h"
#include "kviz/contact_sheet.h"
#include "kviz/demo_signal.h"
#include "kviz/audio_source.h"
#include "kviz/error.h"
#include "kviz/frame_composer.h"
#include "kviz/grid.h"
#include "kviz/layout.h"
#include "kviz/output_file.h"
#include "kviz/png_io.h"
#include "kviz/png_pool.h"
#include "kviz/progress.h"
#include "kviz/video_sink.h"
#include "kviz_support.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// The length and the rate are both 8000, so the clip lasts one second and a start of 0.25 s is
// sample 2000. A duration of 0.5 s then takes 4000 samples, and a negative one runs to the end:
// 8000 - 2000 = 6000.
TEST(SelectSpan, CutsStartAndDurationAndRefusesWhatIsEmpty) {
    EXPECT_EQ(kviz::select_span(8000, 8000, 0.25, 0.5).first, 2000);
    EXPECT_EQ(kviz::select_span(8000, 8000, 0.25, 0.5).count, 4000);
    EXPECT_EQ(kviz::select_span(8000, 8000, 0.25, -1.0).count, 6000);
    EXPECT_EQ(kviz::select_span(8000, 8000, 0.5, 100.0).count, 4000) << "a duration past the end stops at the end";
    // A start exactly at the end leaves no samples, and that is an error rather than a span of
    // count 0.
    EXPECT_THROW(kviz::select_span(8000, 8000, 1.0, -1.0), kviz::Error);
    EXPECT_THROW(kviz::select_span(8000, 8000, -0.1, -1.0), kviz::Error);
    // NaN compares false with everything, so a plain "below zero or past the end" check would let
    // it through.
    EXPECT_THROW(kviz::select_span(8000, 8000, NAN, -1.0), kviz::Error);
}

// Two separate calls are compared sample for sample with exact equality, so a random seed or state
// kept between calls would fail here.
TEST(DemoSignal, IsDeterministicLoudVariedAndHasASilence) {
    const kviz::AudioClip a = kviz::demo_signal();
    const kviz::AudioClip b = kviz::demo_signal();
    ASSERT_EQ(a.sample_rate, kviz::kDemoSampleRate);
    // This must hold before the loops below, which work out their indices from the rate and the
    // seconds rather than from the vectors' sizes.
    ASSERT_EQ(a.length(), static_cast<int64_t>(kviz::kDemoSeconds * kviz::kDemoSampleRate));
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    // Loudness per second: every second but the silent one is well above silence and below clipping.
    for (int second = 0; second < int(kviz::kDemoSeconds); ++second) {
        double sum = 0.0, peak = 0.0;
        for (int64_t i = second * a.sample_rate; i < (second + 1) * a.sample_rate; ++i) {
            const float l = a.left[size_t(i)], r = a.right[size_t(i)];
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
            sum += double(l) * l + double(r) * r;
            peak = std::max({peak, double(std::fabs(l)), double(std::fabs(r))});
        }
        // The sum runs over both channels, hence twice the sample rate as the number of values in
        // one second.
        const double rms = std::sqrt(sum / (2.0 * a.sample_rate));
        EXPECT_LE(peak, 1.0) << "second " << second;
        // The peak of second 9 has been checked by now; only the loudness floor is waived, because
        // the samples from 9.6 s on are zero and pull the average down.
        if (second == 9) continue;  // holds the start of the silence
        EXPECT_GT(rms, 0.1) << "second " << second;
    }
    // The clip has to be at least 10.4 s long for these indices. The silence must be exact zeros,
    // not merely quiet, and the window crosses from second 9 into second 10.
    for (int64_t i = int64_t(9.6 * a.sample_rate); i < int64_t(10.4 * a.sample_rate); ++i) {
        ASSERT_EQ(a.left[size_t(i)], 0.0f);
        ASSERT_EQ(a.right[size_t(i)], 0.0f);
    }
    // The channels differ, so plug-ins that mix them see more than one channel.
    EXPECT_NE(a.left, a.right);
}

// The default grid is the squarest with no more rows than columns; a given
// shape must hold every plug-in.
TEST(GridShape, FitsEveryPluginAndRefusesTooFewCells) {
    // One request and the shape expected for it. Five plug-ins need 3x2, as 2x2 holds only four;
    // seven need 3x3, as 3x2 holds only six.
    struct Case {
        std::string text;
        int32_t count;
        int32_t columns;
        int32_t rows;
    };
    // The last two rows give the shape outright. 1x5 passes with more rows than columns, so that
    // preference binds the default shape alone.
    for (const Case& c : {Case{"", 1, 1, 1}, Case{"", 2, 2, 1}, Case{"", 4, 2, 2}, Case{"", 5, 3, 2}, Case{"", 7, 3, 3},
                          Case{"5x1", 5, 5, 1}, Case{"1x5", 5, 1, 5}}) {
        const kviz::GridShape shape = kviz::grid_shape(c.text, c.count);
        EXPECT_EQ(shape.columns, c.columns) << "'" << c.text << "' for " << c.count;
        EXPECT_EQ(shape.rows, c.rows) << "'" << c.text << "' for " << c.count;
    }
    // 2x2 is well formed but holds four of the five. 65x1 has cells enough and is still refused,
    // so the number of columns has a limit of its own.
    for (const char* bad : {"2x2", "3", "0x5", "x", "65x1"}) EXPECT_THROW(kviz::grid_shape(bad, 5), kviz::UsageError) << bad;
}

// A cell holds its plug-in's picture, what no cell covers stays opaque black.
TEST(GridFrame, PlacesEachPictureInItsCellAndLeavesTheRestBlack) {
    kviz::GridFrame grid({2, 1}, 9, 4, {"", ""});  // cells of 4x4, one column left over
    ASSERT_EQ(grid.cell_width(), 4);
    host::Frame picture;
    picture.set_size({4, 4});
    for (uint8_t& b : picture.pixels) b = 200;
    grid.place(0, picture);
    // The same picture is filled again for the second cell. The 200 expected below in the first
    // cell holds only if place has copied the bytes, not kept a reference to the picture.
    for (uint8_t& b : picture.pixels) b = 100;
    grid.place(1, picture);
    const std::vector<uint8_t>& px = grid.frame().pixels;
    // Four bytes a pixel and nine pixels a row, the full frame width including the spare column; k
    // picks the byte within the pixel.
    const auto at = [&](int x, int y, int k) { return px[(size_t(y) * 9 + size_t(x)) * 4 + size_t(k)]; };
    // The last pixel of the left cell and the first of the right one sit side by side at x = 3 and
    // x = 4, so a cell shifted by one pixel shows up here.
    EXPECT_EQ(at(3, 3, 0), 200);
    EXPECT_EQ(at(4, 0, 0), 100);
    EXPECT_EQ(at(7, 3, 2), 100);
    // Column 8 belongs to no cell, as 9 / 2 leaves one over. Its colour is 0 while its fourth
    // byte, the alpha, is 255.
    EXPECT_EQ(at(8, 2, 0), 0);
    EXPECT_EQ(at(8, 2, 3), 255);
}

// k multiplies by a thousand and M by a million, not by powers of 1024, and a fraction may stand
// before the suffix: 1.5M is 1500000.
TEST(Bitrate, ReadsSuffixesAndRefusesNonsense) {
    EXPECT_EQ(kviz::parse_bitrate("8M"), 8000000);
    EXPECT_EQ(kviz::parse_bitrate("2500k"), 2500000);
    EXPECT_EQ(kviz::parse_bitrate("800000"), 800000);
    EXPECT_EQ(kviz::parse_bitrate("1.5M"), 1500000);
    // These fail for different reasons: 8Mb has a character after its suffix, 999 is a number but
    // too low, and 1e300 and nan can be read as floating point yet fit no integer rate.
    for (const char* bad : {"", "fast", "8Mb", "-1M", "0", "999", "1e300", "nan"}) {
        EXPECT_THROW(kviz::parse_bitrate(bad), kviz::UsageError) << bad;
    }
}

TEST(StagedFile, AppearsOnlyOnCommitAndNeverReplacesWithoutForce) {
    const fs::path folder = scratch_folder("staged");
    const fs::path target = folder / "out.txt";
    {
        // Nothing commits this one, so leaving the block has to remove the temporary file. The
        // stream is itself a temporary and closes at the end of its statement, before the
        // destructor of staged runs.
        kviz::StagedFile staged(target, false);
        std::ofstream(staged.temp_path()) << "half";
    }
    EXPECT_TRUE(files_in(folder).empty()) << "an uncommitted file leaves nothing behind";

    std::ofstream(target) << "old";
    {
        // Building the object over an existing target does not throw; the refusal comes at commit.
        // The temporary file must be gone after that too, which the listing below checks.
        kviz::StagedFile staged(target, false);
        std::ofstream(staged.temp_path()) << "new";
        EXPECT_THROW(staged.commit(), kviz::Error);
    }
    EXPECT_EQ(files_in(folder), std::vector<std::string>{"out.txt"});
    {
        // The second argument permits replacing. After a commit the destructor still runs and must
        // leave the target where it is.
        kviz::StagedFile staged(target, true);
        std::ofstream(staged.temp_path()) << "new";
        staged.commit();
    }
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
    EXPECT_EQ(files_in(folder), std::vector<std::string>{"out.txt"});
}

TEST(Png, RoundTripsEveryByteOfAnRgbaFrame) {
    const fs::path file = scratch_folder("png") / "frame.png";
    kviz::RgbaImage image(7, 5);
    // The frame has 7 * 5 * 4 = 140 bytes. 37 is odd, so i * 37 + 11 gives 140 different values
    // modulo 256, and any swapped or lost byte changes the result. Alpha varies too, so a writer
    // that scaled colour by alpha would fail.
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 37 + 11);
    kviz::write_png(file, image.width, image.height, image.pixels.data(), false);
    const kviz::RgbaImage back = kviz::read_png(file);
    EXPECT_EQ(back.width, 7);
    EXPECT_EQ(back.height, 5);
    EXPECT_EQ(back.pixels, image.pixels);
    // The file from the first write now exists, and the last argument again withholds leave to
    // replace it.
    EXPECT_THROW(kviz::write_png(file, 7, 5, image.pixels.data(), false), kviz::Error);
}

// Each PNG worker holds a frame: by default a worker a core, as far as 128 MB
// of frames reaches, but compression always beside the render thread.
TEST(PngWorkers, OneACoreWithinTheMemoryBudget) {
    // At four bytes a pixel, 134,217,728 bytes hold 36 frames of 1280x720 and 16 of 1920x1080; the
    // table expects 34 and 14, two fewer each. One 7680x4320 frame takes 132,710,400 bytes, yet 64
    // cores still get two workers, while a single core gets one.
    struct Case {
        int32_t width, height;
        int cores, workers;
    };
    for (const Case& c : {Case{1280, 720, 2, 2}, Case{1280, 720, 15, 15}, Case{1280, 720, 64, 34},
                          Case{1920, 1080, 15, 14}, Case{1920, 1080, 64, 14}, Case{7680, 4320, 64, 2},
                          Case{7680, 4320, 1, 1}, Case{16, 16, 256, 256}}) {
        EXPECT_EQ(kviz::png_workers_for(c.width, c.height, c.cores), c.workers)
            << c.width << "x" << c.height << " on " << c.cores << " cores";
    }
}

TEST(Progress, LineFitsTheTerminalAndShowsCountsRateAndTimeLeft) {
    // 50 frames in 2.0 s make 25 a second, so the 150 still to come take 6 s. The width given is
    // 60 and the line may use 59, which keeps the last column free; many terminals wrap once it is
    // filled.
    const std::string line = kviz::progress_line("halo_trace", 50, 200, 2.0, 60);
    EXPECT_LE(line.size(), 59u);
    EXPECT_NE(line.find("50/200 frames"), std::string::npos) << line;
    EXPECT_NE(line.find("25.0 fps"), std::string::npos) << line;
    EXPECT_NE(line.find("0:06 left"), std::string::npos) << line;
}

// Each cell of the sheet is exactly the frame the plug-in draws at that moment
// when driven from the first frame at the sheet's frame rate.
bool within(const kviz::Area& inner, const kviz::Area& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}
// The comparisons are strict, so areas that only share an edge do not overlap. An area of no size
// lying strictly inside another does count as overlapping, which matters where the layout test
// passes an empty text area.
bool overlap(const kviz::Area& a, const kviz::Area& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Every layout at every shape, tiny ones included: the parts lie in the
// frame, the text never on the plug-in's cell (except over, where the plug-in
// is the whole frame), band's band runs across the bottom, side's picture is
// beside the plug-in in a wide frame and above it in a tall one.
TEST(Layout, PartsLieInTheFrameAndArrangeThemselvesForTheShape) {
    using kviz::LayoutKind;
    // The last three are too small or too flat to divide sensibly. They are here because the
    // plug-in's area must not come out empty even then.
    const host::FrameSize shapes[] = {{1920, 1080}, {1080, 1080}, {1080, 1920}, {3840, 2160}, {320, 180}, {8, 8}, {1, 1}, {2000, 3}};
    for (const host::FrameSize shape : shapes) {
        const kviz::Area whole{0, 0, shape.width, shape.height};
        for (const LayoutKind kind : {LayoutKind::full, LayoutKind::over, LayoutKind::band, LayoutKind::side}) {
            for (const bool text : {false, true}) {
                const kviz::LayoutPlan plan = kviz::plan_layout(kind, shape, text);
                const std::string what = std::string(kviz::layout_name(kind)) + " " + std::to_string(shape.width) + "x" +
                                         std::to_string(shape.height) + (text ? " with text" : "");
                ASSERT_FALSE(plan.plugin.empty()) << what;
                EXPECT_TRUE(within(plan.plugin, whole)) << what;
                EXPECT_TRUE(plan.picture.empty() || within(plan.picture, whole)) << what;
                EXPECT_TRUE(plan.text.empty() || within(plan.text, whole)) << what;
                if (!text || kind == LayoutKind::full) {
                    EXPECT_TRUE(plan.text.empty()) << what;
                }
                if (kind == LayoutKind::full || kind == LayoutKind::over) {
                    EXPECT_EQ(plan.plugin, whole) << what;
                }
                if (kind == LayoutKind::band || kind == LayoutKind::side) {
                    EXPECT_FALSE(overlap(plan.text, plan.plugin)) << what;
                }
                if (kind == LayoutKind::band) {
                    EXPECT_EQ(plan.plugin.width, shape.width) << what;
                    EXPECT_EQ(plan.plugin.y + plan.plugin.height, shape.height) << what;
                }
                // A plan may drop the picture, so its place is checked only when there is one. A
                // square frame counts as tall: at 1080x1080 the picture goes above the plug-in.
                if (kind == LayoutKind::side && !plan.picture.empty()) {
                    EXPECT_FALSE(overlap(plan.picture, plan.plugin)) << what;
                    if (shape.height >= shape.width) {
                        EXPECT_LE(plan.picture.y + plan.picture.height, plan.plugin.y) << what;
                    } else {
                        EXPECT_LE(plan.picture.x + plan.picture.width, plan.plugin.x) << what;
                    }
                }
            }
        }
        // The posted shapes have room for text in every layout that shows it.
        if (shape.width >= 320 && shape.height >= 180) {
            for (const LayoutKind kind : {LayoutKind::over, LayoutKind::band, LayoutKind::side})
                EXPECT_FALSE(kviz::plan_layout(kind, shape, true).text.empty()) << kviz::layout_name(kind) << " " << shape.width;
        }
    }
    // An area is given as x, y, width, height, but its text puts the size first and the position
    // after it.
    EXPECT_EQ(kviz::geometry_text({8, 16, 640, 360}), "640x360+8+16");
}

// The blend, against its formula rounded, for every pair of values.
TEST(ScreenBlend, IsTheRoundedFormulaWithBlackAsNothingAndWhiteAsWhite) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // For 128 and 128 this is 127 * 127 / 255 = 63.25, rounded to 63, so 192. As 255 is
            // odd the quotient never ends in exactly one half, and the direction of rounding ties
            // cannot matter.
            const int want = 255 - int(std::lround((255.0 - a) * (255.0 - b) / 255.0));
            ASSERT_EQ(kviz::screen_blend(uint8_t(a), uint8_t(b)), want) << a << " " << b;
        }
        // The outer counter doubles as the second operand here, so both identities are checked for
        // all 256 values.
        ASSERT_EQ(kviz::screen_blend(0, uint8_t(a)), a);
        ASSERT_EQ(kviz::screen_blend(255, uint8_t(a)), 255);
    }
}

TEST(AudioFileName, GoesByTheExtensionInAnyCase) {
    for (const char* yes : {"a.flac", "b.MP3", "dir/c.Ogg", "d.m4a", "e.wav", "f.opus"}) EXPECT_TRUE(kviz::is_audio_file_name(yes)) << yes;
    // Near misses: a bare "flac" has no dot, a.fla and a.m4 are cut-off extensions that a prefix
    // match would accept, and mp4 differs from both mp3 and m4a.
    for (const char* no : {"cover.jpg", "notes.txt", "flac", ".mp", "a.fla", "a.m4", "a.mp4"}) EXPECT_FALSE(kviz::is_audio_file_name(no)) << no;
}

TEST(ContactSheet, CellsAreThePluginsOwnFramesAtTheChosenMoments) {
    const std::vector<std::string> names = built_plugins();
    // With no plug-ins the loops below would compare nothing and pass.
    ASSERT_FALSE(names.empty());
    kviz::AudioClip clip;
    clip.sample_rate = 8000;
    // These vectors stay in use after the clip takes their samples: the reference frames below are
    // rendered from the same data.
    const std::vector<float> left = pcm16_signal(8000, 1), right = pcm16_signal(8000, 2);
    clip.left = left;
    clip.right = right;
    kviz::SheetLayout layout;
    layout.cell = {40, 24};
    layout.fps = 20.0;
    layout.moments = {0.0, 0.33, 0.9};
    std::vector<fs::path> libraries;
    for (const std::string& name : names) libraries.push_back(plugin_path(name));
    const kviz::Sheet sheet = kviz::build_sheet(libraries, clip, layout);
    ASSERT_EQ(sheet.rows, int32_t(names.size()));
    EXPECT_TRUE(sheet.skipped.empty());
    // A margin of 8 pixels, then three columns of a 40-pixel cell and 8 more: 152 in all.
    EXPECT_EQ(sheet.image.width, 8 + 3 * (40 + 8));

    const std::vector<int64_t> frame_of_column = {0, 6, 18};  // 0.33 s at 20 fps lies in frame 6
    // The strip's height is worked out from the sheet, not fixed here. The sheet has one strip on
    // top and, for each row, a strip, a 24-pixel cell and a gap of 8, so height = strip * (rows +
    // 1) + rows * 32.
    const int32_t strip = (sheet.image.height - sheet.rows * (24 + 8)) / (sheet.rows + 1);
    for (size_t r = 0; r < names.size(); ++r) {
        host::Visualiser visualiser(load(names[r]));
        host::Frame frame;
        frame.set_size({40, 24});
        // A plug-in may carry state from frame to frame, so the frames between the compared ones
        // are rendered as well. 8000 / 20 gives 400 samples a frame, and frame 18 ends at sample
        // 7600, inside the clip.
        for (int64_t f = 0; f <= 18; ++f) {
            visualiser.render(left.data() + f * 400, right.data() + f * 400, 400, frame);
            for (size_t c = 0; c < 3; ++c) {
                if (frame_of_column[c] != f) continue;
                const int32_t x0 = 8 + int32_t(c) * 48;
                // Skips the top strip, the whole rows above, and this row's own strip.
                const int32_t y0 = strip + int32_t(r) * (strip + 24 + 8) + strip;
                for (int32_t y = 0; y < 24; ++y) {
                    const uint8_t* got = &sheet.image.pixels[(size_t(y0 + y) * size_t(sheet.image.width) + size_t(x0)) * 4];
                    // Compared a row at a time because a sheet row is 152 pixels long and a cell
                    // row only 40. All four bytes of each pixel must match.
                    ASSERT_EQ(0, std::memcmp(got, &frame.pixels[size_t(y) * 40 * 4], 40 * 4))
                        << names[r] << " column " << c << " row " << y;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kivo::test
