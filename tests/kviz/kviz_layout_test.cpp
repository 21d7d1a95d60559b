// kviz render's layouts end to end on a song that carries its own picture and
// tags (made with FFmpeg here): the plug-in's cell, the picture's area and the
// text box in PNG frames; many songs in one command; and the inputs refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "kviz/cover_picture.h"
#include "kviz/error.h"
#include "kviz/layout.h"
#include "kviz/library_logging.h"
#include "kviz/png_io.h"
#include "kviz_support.h"
#include "video_probe.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The plug-in of these tests: a thin ring on black, so most of its frame is black.
constexpr const char* kPlugin = "halo_trace";
constexpr int kFrames = 4;

void ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const RunResult run = run_program("ffmpeg", all);
    ASSERT_EQ(run.exit_code, 0) << command_line(all) << "\n" << run.err;
}

// A cover of three upright stripes, red | green | blue, 2:1, and a song of
// `seconds` that carries it and its tags.
struct Fixture {
    fs::path cover;
    fs::path song;
};
Fixture make_song(const fs::path& folder, const std::string& stem, double seconds = 0.5) {
    Fixture f{folder / "cover.png", folder / (stem + ".flac")};
    if (!fs::exists(f.cover)) {
        ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=240x120:d=0.04", "-vf",
                "drawbox=x=0:y=0:w=60:h=120:c=red:t=fill,drawbox=x=180:y=0:w=60:h=120:c=blue:t=fill", "-frames:v", "1",
                f.cover.string()});
    }
    const fs::path sound = folder / (stem + ".wav");
    ffmpeg({"-f", "lavfi", "-i", "sine=f=330:d=" + std::to_string(seconds), "-f", "lavfi", "-i",
            "sine=f=550:d=" + std::to_string(seconds), "-filter_complex", "amerge", "-ac", "2", sound.string()});
    ffmpeg({"-i", sound.string(), "-i", f.cover.string(), "-map", "0", "-map", "1", "-c:a", "flac", "-c:v", "png",
            "-disposition:v", "attached_pic", "-metadata", "artist=The Band", "-metadata", "title=" + stem, "-metadata",
            "album=The Album", f.song.string()});
    fs::remove(sound);
    return f;
}

using Areas = std::map<std::string, kviz::Area>;

// The "layout PART WxH+X+Y" lines of --verbose.
Areas areas_in(const std::string& out) {
    Areas areas;
    const std::regex line("layout (\\w+) (\\d+)x(\\d+)\\+(\\d+)\\+(\\d+)");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        const std::smatch& m = *it;
        areas[m[1]] = {std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[2]), std::stoi(m[3])};
    }
    return areas;
}

bool inside(const kviz::Area& a, int32_t x, int32_t y) {
    return x >= a.x && y >= a.y && x < a.x + a.width && y < a.y + a.height;
}

const uint8_t* pixel(const kviz::RgbaImage& image, int32_t x, int32_t y) {
    return &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
}

std::string frame_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", i);
    return name;
}

struct LayoutCase {
    const char* layout;
    const char* size;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.layout << " at " << c.size; }

class KvizLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Each frame holds the plug-in's own frame at its cell's size byte for byte,
// the song's picture scaled to cover its area, and the text box.
TEST_P(KvizLayouts, CellPictureAndTextAreWhereTheLayoutSays) {
    const LayoutCase& c = GetParam();
    const fs::path folder = scratch_folder(std::string("layout_") + c.layout + "_" + c.size);
    const Fixture f = make_song(folder, "song");
    const RunResult run = run_kviz({"--verbose", "render", kPlugin, "-i", f.song.string(), "-o", (folder / "frames").string(),
                                    "--size", c.size, "--frames", std::to_string(kFrames), "--layout", c.layout});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Areas areas = areas_in(run.out);
    ASSERT_EQ(areas.size(), 3u) << run.out;
    const kviz::Area cell = areas.at("plugin");
    const kviz::Area picture = areas.at("picture");
    const kviz::Area text = areas.at("text");

    // The plug-in alone at its cell's size, as today's render draws it.
    const std::string cell_size = std::to_string(cell.width) + "x" + std::to_string(cell.height);
    ASSERT_EQ(run_kviz({"render", kPlugin, "-i", f.song.string(), "-o", (folder / "alone").string(), "--size", cell_size,
                        "--frames", std::to_string(kFrames), "--layout", "full"})
                  .exit_code,
              0);
    const kviz::RgbaImage cover = kviz::read_png(f.cover);
    const kviz::RgbaImage scaled = kviz::scale_to_cover(cover, picture.width, picture.height);
    const bool over = std::string(c.layout) == "over";
    for (int i = 0; i < kFrames; ++i) {
        const kviz::RgbaImage frame = kviz::read_png(folder / "frames" / frame_name(i));
        const kviz::RgbaImage alone = kviz::read_png(folder / "alone" / frame_name(i));
        int64_t cell_wrong = 0, picture_wrong = 0, picture_seen = 0, text_changed = 0, text_light = 0;
        for (int32_t y = 0; y < frame.height; ++y) {
            for (int32_t x = 0; x < frame.width; ++x) {
                const uint8_t* got = pixel(frame, x, y);
                const bool in_text = inside(text, x, y);
                const bool in_cell = inside(cell, x, y);
                const uint8_t* plug = in_cell ? pixel(alone, x - cell.x, y - cell.y) : nullptr;
                const uint8_t* pic = inside(picture, x, y) ? pixel(scaled, x - picture.x, y - picture.y) : nullptr;
                if (in_text) {
                    static const uint8_t kBlack[4] = {0, 0, 0, 255};
                    const uint8_t* under = over ? plug : pic != nullptr ? pic : kBlack;
                    if (std::memcmp(got, under, 3) != 0) ++text_changed;
                    if (got[0] > 200 && got[1] > 200 && got[2] > 200) ++text_light;
                    continue;
                }
                if (over) {
                    // The screen blend: where the plug-in is black, the picture shows as it is.
                    if (plug[0] == 0 && plug[1] == 0 && plug[2] == 0) {
                        ++picture_seen;
                        if (std::memcmp(got, pic, 4) != 0) ++picture_wrong;
                    }
                } else if (in_cell) {
                    if (std::memcmp(got, plug, 4) != 0) ++cell_wrong;
                } else if (pic != nullptr) {
                    ++picture_seen;
                    if (std::memcmp(got, pic, 4) != 0) ++picture_wrong;
                }
            }
        }
        EXPECT_EQ(cell_wrong, 0) << "frame " << i;
        EXPECT_EQ(picture_wrong, 0) << "frame " << i << " of " << picture_seen;
        EXPECT_GT(picture_seen, int64_t(picture.width) * picture.height / 4) << "frame " << i;
        // On the picture the box darkens all its area; on black only the letters show.
        const bool on_picture = inside(picture, text.x, text.y);
        EXPECT_GT(text_changed, on_picture ? int64_t(text.width) * text.height / 2 : 20) << "frame " << i;
        EXPECT_GT(text_light, 10) << "letters are drawn, frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KvizLayouts,
                         ::testing::Values(LayoutCase{"over", "320x180"}, LayoutCase{"band", "320x180"},
                                           LayoutCase{"side", "320x180"}, LayoutCase{"band", "180x320"},
                                           LayoutCase{"side", "180x320"}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.layout) + "_" + info.param.size;
                             std::replace(name.begin(), name.end(), 'x', '_');
                             return name;
                         });

// The cover is 2:1, red | green | blue; a square area takes its green middle,
// where stretching it would bring in red and blue.
TEST(KvizLayoutPicture, IsCroppedToTheAreasShapeNotStretched) {
    const fs::path folder = scratch_folder("layout_not_stretched");
    const Fixture f = make_song(folder, "song");
    const RunResult run = run_kviz({"--verbose", "render", kPlugin, "-i", f.song.string(), "-o", (folder / "frames").string(),
                                    "--size", "320x180", "--frames", "1", "--layout", "side", "--title", "none"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const kviz::Area picture = areas_in(run.out).at("picture");
    ASSERT_EQ(picture.width, picture.height) << run.out;
    const kviz::RgbaImage frame = kviz::read_png(folder / "frames" / frame_name(0));
    for (const int32_t x : {picture.x + 2, picture.x + picture.width / 2, picture.x + picture.width - 3}) {
        const uint8_t* p = pixel(frame, x, picture.y + picture.height / 2);
        EXPECT_LT(p[0], 20) << "x " << x;
        EXPECT_GT(p[1], 100) << "x " << x;
        EXPECT_LT(p[2], 20) << "x " << x;
    }
}

// A song piped in on standard input shows its own picture and tags as the
// same file named with -i does: the same frames, byte for byte.
TEST(KvizLayoutPicture, ASongOnStandardInputShowsItsOwnPictureAndTags) {
    const fs::path folder = scratch_folder("layout_stdin");
    const Fixture f = make_song(folder, "song");
    std::map<std::string, RunResult> runs;
    for (const std::string input : {"named", "piped"}) {
        const bool piped = input == "piped";
        runs[input] = run_kviz({"--verbose", "render", kPlugin, "-i", piped ? "-" : f.song.string(), "-o",
                                (folder / input).string(), "--size", "160x90", "--frames", "2"},
                               {}, piped ? f.song : fs::path("/dev/null"));
        ASSERT_EQ(runs[input].exit_code, 0) << input << ": " << runs[input].err;
    }
    const Areas areas = areas_in(runs["piped"].out);
    EXPECT_EQ(areas.count("picture"), 1u) << runs["piped"].out;
    EXPECT_EQ(areas.count("text"), 1u) << runs["piped"].out;
    EXPECT_EQ(areas, areas_in(runs["named"].out));
    for (int i = 0; i < 2; ++i) {
        const kviz::RgbaImage named = kviz::read_png(folder / "named" / frame_name(i));
        const kviz::RgbaImage piped = kviz::read_png(folder / "piped" / frame_name(i));
        EXPECT_TRUE(named.pixels == piped.pixels) << "frame " << i;
    }
}

// Each kind of picture --cover takes decodes to its size and colours; each
// told from its header alone when it claims to be too large. (The cover is
// red | green | blue; lossy kinds come within a few steps of it.)
TEST(KvizLayoutPicture, PngJpegAndWebpDecodeAndTheirHeadersTellTheSize) {
    kviz::route_library_logging(false);  // as kviz does: FFmpeg's notes stay quiet
    const fs::path folder = scratch_folder("layout_picture_kinds");
    const Fixture f = make_song(folder, "song");
    for (const char* kind : {"png", "jpg", "webp"}) {
        const fs::path file = folder / (std::string("cover.") + kind);
        if (std::string(kind) != "png") ffmpeg({"-i", f.cover.string(), file.string()});
        const kviz::RgbaImage image = kviz::decode_picture(kviz::read_picture_file(file));
        ASSERT_EQ(image.width, 240) << kind;
        ASSERT_EQ(image.height, 120) << kind;
        for (const auto& [x, channel] : {std::pair{30, 0}, std::pair{120, 1}, std::pair{210, 2}}) {
            const uint8_t* p = pixel(image, x, 60);
            for (int k = 0; k < 3; ++k) {
                if (k == channel) EXPECT_GT(p[k], 100) << kind << " x " << x;
                else EXPECT_LT(p[k], 40) << kind << " x " << x;
            }
        }
    }
    // Headers that claim 65535 x 65535 (JPEG's baseline frame header) and
    // 16384 x 16384 (WebP's extended header), with nothing after them.
    const std::string jpeg("\xFF\xD8\xFF\xC0\x00\x11\x08\xFF\xFF\xFF\xFF\x03", 12);
    std::string webp = std::string("RIFF\x00\x00\x00\x00WEBPVP8X\x0A\x00\x00\x00\x00\x00\x00\x00", 24);
    webp += std::string("\xFF\x3F\x00\xFF\x3F\x00", 6);
    for (const auto& [what, bytes, says] : {std::tuple{"jpeg", jpeg, "65535x65535"}, std::tuple{"webp", webp, "16384x16384"}}) {
        try {
            kviz::decode_picture({bytes, what});
            ADD_FAILURE() << what << " was decoded";
        } catch (const kviz::UsageError& e) {
            EXPECT_TRUE(has(e.what(), says)) << e.what();
        }
    }
}

// Titles in right-to-left scripts, CJK and emoji are drawn, whatever fonts
// fontconfig falls back on for them.
TEST(KvizLayoutText, DrawsAnyScript) {
    const fs::path folder = scratch_folder("layout_scripts");
    const Fixture f = make_song(folder, "song");
    const RunResult run = run_kviz({"--verbose", "render", kPlugin, "-i", f.song.string(), "-o", (folder / "frames").string(),
                                    "--size", "320x180", "--frames", "1", "--layout", "band", "--cover", "none", "--title",
                                    "\u0623\u063a\u0646\u064a\u0629 \u05e9\u05d9\u05e8 \u6b4c\u66f2 \U0001F3B5", "--subtitle",
                                    "caf\u00e9 \u00c5ngstr\u00f6m"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const kviz::Area text = areas_in(run.out).at("text");
    const kviz::RgbaImage frame = kviz::read_png(folder / "frames" / frame_name(0));
    int64_t light = 0;
    for (int32_t y = text.y; y < text.y + text.height; ++y)
        for (int32_t x = text.x; x < text.x + text.width; ++x)
            if (pixel(frame, x, y)[0] > 200) ++light;
    EXPECT_GT(light, 30);
}

// A picture the song carries that cannot be shown (here its header claims
// 100000 x 100000 pixels) is passed over with one warning: the song is fine.
TEST(KvizLayoutPicture, OneTheSongCarriesThatCannotBeShownIsLeftOutWithAWarning) {
    const fs::path folder = scratch_folder("layout_bad_own_picture");
    const Fixture f = make_song(folder, "song");
    std::string bytes;
    {
        std::ifstream in(f.song, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t header = bytes.find("IHDR");
    ASSERT_NE(header, std::string::npos);
    bytes.replace(header + 4, 8, std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0", 8));
    std::ofstream(f.song, std::ios::binary | std::ios::trunc) << bytes;
    const RunResult run = run_kviz({"render", kPlugin, "-i", f.song.string(), "-o", (folder / "frames").string(), "--size",
                                    "96x64", "--frames", "2", "--layout", "band"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(has(run.err, "warning: the picture in")) << run.err;
    EXPECT_TRUE(has(run.err, "100000x100000")) << run.err;
    ASSERT_EQ(files_in(folder / "frames").size(), 2u);
    // Where the cover's red would be, black.
    const kviz::RgbaImage frame = kviz::read_png(folder / "frames" / frame_name(0));
    const uint8_t* corner = pixel(frame, 1, 1);
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 0);
}

// A title of the most characters taken is drawn (not refused), filling its
// line to the right end of its box, and nothing of it lands outside the box.
TEST(KvizLayoutText, TitleOfTheMostCharactersTakenFillsItsLineAndStaysInItsBox) {
    const fs::path folder = scratch_folder("layout_long_title");
    const Fixture f = make_song(folder, "song");
    const RunResult run = run_kviz({"--verbose", "render", kPlugin, "-i", f.song.string(), "-o", (folder / "frames").string(),
                                    "--size", "320x180", "--frames", "1", "--layout", "band", "--cover", "none", "--title",
                                    std::string(1000, 'W'), "--subtitle", "none"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const kviz::Area text = areas_in(run.out).at("text");
    const kviz::Area cell = areas_in(run.out).at("plugin");
    const kviz::RgbaImage frame = kviz::read_png(folder / "frames" / frame_name(0));
    int64_t light_at_the_end = 0, outside = 0;
    for (int32_t y = 0; y < frame.height; ++y) {
        for (int32_t x = 0; x < frame.width; ++x) {
            const uint8_t* p = pixel(frame, x, y);
            if (inside(text, x, y)) {
                if (x >= text.x + text.width * 85 / 100 && p[0] > 200) ++light_at_the_end;
            } else if (!inside(cell, x, y) && p[0] + p[1] + p[2] > 0) {
                ++outside;
            }
        }
    }
    EXPECT_GT(light_at_the_end, 10);
    EXPECT_EQ(outside, 0) << "without a cover, all but the text and the plug-in is black";
}

// Three songs, the second damaged: the other two are written, the damaged one
// gets one line saying why and is listed at the end, and the status is 1.
TEST(KvizBatch, OneDamagedSongFailsAloneAndIsListed) {
    const fs::path folder = scratch_folder("batch_damaged");
    const fs::path songs = folder / "songs";
    fs::create_directories(songs);
    make_song(songs, "a");
    make_song(songs, "c");
    std::ofstream(songs / "b.flac") << "fLaC and then nothing that decodes";
    std::ofstream(songs / "notes.txt") << "not a song";
    const RunResult run = run_kviz({"render", kPlugin, "-i", songs.string(), "--video", (folder / "out" / "{n}-{stem}.mp4").string(),
                                    "--size", "64x48", "--frames", "6"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(files_in(folder / "out"), (std::vector<std::string>{"01-a.mp4", "03-c.mp4"}));
    for (const char* name : {"01-a.mp4", "03-c.mp4"}) EXPECT_EQ(probe_video(folder / "out" / name).video_frames, 6) << name;
    std::istringstream lines(run.err);
    std::vector<std::string> err;
    for (std::string line; std::getline(lines, line);) err.push_back(line);
    ASSERT_EQ(err.size(), 2u) << run.err;
    EXPECT_TRUE(has(err[0], "b.flac")) << err[0];
    EXPECT_TRUE(has(err[1], "1 of 3 songs failed")) << err[1];
    EXPECT_TRUE(has(err[1], "b.flac")) << err[1];
}

// Writes `bytes` into the named pipe `fifo` once kviz opens it, pausing
// halfway for `pause`; gives up when no reader comes within ten seconds.
void feed_slowly(const fs::path& fifo, const std::string& bytes, std::chrono::milliseconds pause) {
    int fd = -1;
    for (int i = 0; i < 1000 && fd < 0; ++i) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    const size_t half = bytes.size() / 2;
    for (const auto& [from, to] : {std::pair{size_t{0}, half}, std::pair{half, bytes.size()}}) {
        for (size_t at = from; at < to;) {
            const ssize_t wrote = ::write(fd, bytes.data() + at, to - at);
            if (wrote <= 0) break;
            at += size_t(wrote);
        }
        if (from == 0) std::this_thread::sleep_for(pause);
    }
    ::close(fd);
}

// On a terminal the board counts every song once: the damaged one, which fails
// before its progress line exists, among the failures; its last overall line
// says so. (The board shows itself only after half a second; the first song
// comes through a pipe that pauses longer than that.)
TEST(KvizBatch, TheBoardCountsAFailedSongAsFailed) {
    const fs::path folder = scratch_folder("batch_board");
    const Fixture a = make_song(folder, "source", 1.0);
    std::string bytes;
    {
        std::ifstream in(a.song, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const fs::path fifo = folder / "a.flac";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::ofstream(folder / "b.flac") << "fLaC and then nothing that decodes";
    // Should kviz go before reading all, the writer is told by EPIPE, not killed.
    const auto earlier = std::signal(SIGPIPE, SIG_IGN);
    std::thread feeder(feed_slowly, fifo, bytes, std::chrono::milliseconds(800));
    const RunResult run = run_kviz_on_terminal({"render", kPlugin, "-i", fifo.string(), "-i", (folder / "b.flac").string(),
                                                "--video", (folder / "out" / "{stem}.mp4").string(), "--size", "64x48",
                                                "--layout", "full", "--no-audio"});
    feeder.join();
    std::signal(SIGPIPE, earlier);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(files_in(folder / "out"), std::vector<std::string>{"a.mp4"});
    const std::regex overall("songs (\\d+)/(\\d+) done(, (\\d+) failed)?");
    std::string last;
    for (std::sregex_iterator it(run.err.begin(), run.err.end(), overall), end; it != end; ++it) last = it->str();
    EXPECT_EQ(last, "songs 2/2 done, 1 failed") << run.err;
    EXPECT_TRUE(has(run.err, "1 of 2 songs failed")) << run.err;
}

// Ctrl-C during the second of three songs: the first is kept whole under its
// name, nothing else is; --skip-existing then renders the other two only.
TEST(KvizBatch, InterruptedRunLeavesOnlyWholeFilesAndSkipExistingCompletesIt) {
    const fs::path folder = scratch_folder("batch_interrupted");
    const fs::path out = folder / "out";
    const Fixture a = make_song(folder, "a", 0.2);
    const Fixture b = make_song(folder, "b", 8.0);  // long enough to be caught in the middle
    const Fixture c = make_song(folder, "c", 0.2);
    const std::vector<std::string> args = {"render", kPlugin, "-i", a.song.string(), "-i", b.song.string(), "-i", c.song.string(),
                                           "--video", (out / "{stem}.mp4").string(), "--size", "320x180", "--no-audio"};
    const RunResult run = run_kviz_interrupted(args, [&] { return fs::exists(out / "a.mp4"); });
    ASSERT_EQ(run.exit_code, 130) << run.err;
    EXPECT_EQ(files_in(out), std::vector<std::string>{"a.mp4"}) << "no partial file, no file of a song not done";
    const VideoFacts first = probe_video(out / "a.mp4");
    EXPECT_EQ(first.video_frames, 12);
    const auto first_written = fs::last_write_time(out / "a.mp4");

    std::vector<std::string> again = args;
    again.push_back("--skip-existing");
    const RunResult resumed = run_kviz(again);
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_TRUE(has(resumed.out, "skipped")) << resumed.out;
    EXPECT_EQ(files_in(out), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
    EXPECT_EQ(fs::last_write_time(out / "a.mp4"), first_written) << "the finished song is left as it was";
    EXPECT_EQ(probe_video(out / "b.mp4").video_frames, 480);
}

// Songs rendered two at once give the same frames as one after another.
TEST(KvizBatch, TwoJobsGiveTheSameFramesAsOne) {
    const fs::path folder = scratch_folder("batch_jobs");
    const fs::path songs = folder / "songs";
    fs::create_directories(songs);
    for (const char* stem : {"a", "b", "c"}) make_song(songs, stem, 0.3);
    std::map<std::string, std::vector<std::vector<uint8_t>>> frames;
    for (const char* jobs : {"1", "2"}) {
        const fs::path out = folder / (std::string("jobs") + jobs);
        const RunResult run = run_kviz({"render", kPlugin, "-i", songs.string(), "-o", (out / "{stem}").string(), "--size",
                                        "96x64", "--frames", "8", "--layout", "band", "--jobs", jobs});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        for (const char* stem : {"a", "b", "c"}) {
            for (int i = 0; i < 8; ++i) {
                std::ifstream in(out / stem / frame_name(i), std::ios::binary);
                ASSERT_TRUE(in) << jobs << " " << stem << " " << i;
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                frames[jobs].emplace_back(bytes.begin(), bytes.end());
            }
        }
    }
    EXPECT_EQ(first_difference(frames["1"], frames["2"]), -1);
}

struct BadCase {
    const char* what;
    std::vector<std::string> options;  // after "render halo_trace"; {song}, {folder} and {out} are filled in
    const char* says;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what << ": " << command_line(c.options); }

class KvizLayoutBadInput : public ::testing::TestWithParam<BadCase> {};

// Each is one line, status 2, and nothing written.
TEST_P(KvizLayoutBadInput, IsRefusedInOneLineBeforeAnyFrame) {
    const BadCase& c = GetParam();
    const fs::path folder = scratch_folder(std::string("layout_bad_") + c.what);
    const Fixture f = make_song(folder, "song");
    std::ofstream(folder / "text.png") << "this is text, not a picture";
    // A PNG whose header claims 100000 x 100000 pixels.
    {
        std::ofstream huge(folder / "huge.png", std::ios::binary);
        const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                        0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0, 0, 0, 0, 0};
        huge.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    fs::create_directories(folder / "no_audio");
    std::ofstream(folder / "no_audio" / "readme.txt") << "no songs here";
    fs::copy_file(f.song, folder / "other.flac");
    std::vector<std::string> args = {"render", kPlugin, "--size", "64x48", "--frames", "2"};
    for (std::string option : c.options) {
        for (const auto& [field, value] : std::map<std::string, std::string>{
                 {"{song}", f.song.string()}, {"{folder}", folder.string()}, {"{out}", (folder / "out").string()}}) {
            for (size_t at = option.find(field); at != std::string::npos; at = option.find(field)) option.replace(at, field.size(), value);
        }
        args.push_back(option);
    }
    const RunResult run = run_kviz(args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(has(run.err, c.says)) << run.err;
    EXPECT_FALSE(fs::exists(folder / "out")) << "nothing is written";
}

const std::string kLongText(10000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, KvizLayoutBadInput,
    ::testing::Values(
        BadCase{"cover_missing", {"-i", "{song}", "--video", "{out}/v.mp4", "--cover", "{folder}/nothing.png"}, "does not exist"},
        BadCase{"cover_not_a_picture", {"-i", "{song}", "--video", "{out}/v.mp4", "--cover", "{folder}/text.png"}, "not a PNG, JPEG or WebP"},
        BadCase{"cover_absurdly_large", {"-i", "{song}", "--video", "{out}/v.mp4", "--cover", "{folder}/huge.png"}, "100000x100000"},
        BadCase{"font_not_installed", {"-i", "{song}", "--video", "{out}/v.mp4", "--font", "No Such Typeface Anywhere"}, "the nearest is '"},
        BadCase{"pattern_gives_one_name", {"-i", "{song}", "-i", "{folder}/other.flac", "--video", "{out}/v.mp4"}, "the same output"},
        BadCase{"frames_pattern_gives_one_name", {"-i", "{song}", "-i", "{folder}/other.flac", "-o", "{out}/{name}"}, "the same output"},
        BadCase{"unknown_pattern_field", {"-i", "{song}", "--video", "{out}/{title}.mp4"}, "{title} is none of"},
        BadCase{"folder_without_audio", {"-i", "{folder}/no_audio", "--video", "{out}/{stem}.mp4"}, "holds no audio files"},
        BadCase{"jobs_zero", {"-i", "{song}", "--video", "{out}/v.mp4", "--jobs", "0"}, "invalid --jobs 0"},
        BadCase{"jobs_too_many", {"-i", "{song}", "--video", "{out}/v.mp4", "--jobs", "1000"}, "invalid --jobs 1000"},
        BadCase{"title_of_10000_characters", {"-i", "{song}", "--video", "{out}/v.mp4", "--title", kLongText}, "10000 characters"},
        BadCase{"layout_unknown", {"-i", "{song}", "--video", "{out}/v.mp4", "--layout", "corner"}, "invalid --layout"},
        BadCase{"full_with_a_cover", {"-i", "{song}", "--video", "{out}/v.mp4", "--layout", "full", "--cover", "{folder}/cover.png"}, "--layout full"},
        BadCase{"grid_with_a_cover", {"-i", "{song}", "--video", "{out}/v.mp4", "--grid", "--cover", "{folder}/cover.png"}, "--grid makes its own layout; --cover"},
        BadCase{"grid_with_a_title", {"-i", "{song}", "--video", "{out}/v.mp4", "--grid", "--title", "Song"}, "--grid makes its own layout; --title"},
        BadCase{"grid_with_a_subtitle", {"-i", "{song}", "--video", "{out}/v.mp4", "--grid", "--subtitle", "Album"}, "--grid makes its own layout; --subtitle"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kivo::test
