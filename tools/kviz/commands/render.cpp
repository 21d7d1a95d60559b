// kviz render: a plug-in (or all of them, apart or in a grid) over the audio,
// to PNG frames or a video with sound; with the song's picture and title in a
// layout for posting, and for many songs in one command.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "commands/commands.h"
#include "commands/common.h"
#include "kviz/audio_source.h"
#include "kviz/cores.h"
#include "kviz/cover_picture.h"
#include "kviz/error.h"
#include "kviz/frame_composer.h"
#include "kviz/grid.h"
#include "kviz/layout.h"
#include "kviz/output_file.h"
#include "kivo/plugin_select.h"
#include "kviz/png_pool.h"
#include "kviz/progress.h"
#include "kviz/render_loop.h"
#include "kviz/title_text.h"
#include "kviz/video_sink.h"
#include "kviz/words.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

struct RenderOptions {
    std::string plugin;
    std::vector<std::string> inputs;
    fs::path frames_dir;
    fs::path video;
    std::string size = kDefaultSize;
    double fps = kDefaultFps;
    int64_t max_frames = 0;
    SpanOptions span;
    bool force = false;
    std::string grid;
    std::string bitrate;
    int workers = 0;
    EncoderOptions encoder;
    std::string cover;     // a picture file or "none"; not given: the input's own
    std::string layout;
    std::string title;     // or "none"; not given: from the tags
    std::string subtitle;
    std::string font = kDefaultFont;
    int jobs = 1;
    bool skip_existing = false;
};

struct Job {
    host::Visualiser visualiser;
    std::string name;   // the plug-in's file name, e.g. halo_trace; "grid" for the grid's output
    std::string title;  // for the summary line: the plug-in's name, or what the grid holds
    fs::path output;    // folder of frames, or video file
};

std::string frame_file(int64_t index, int digits) {
    char text[48];
    std::snprintf(text, sizeof text, "frame_%0*lld.png", digits, static_cast<long long>(index));
    return text;
}

int digits_for(int64_t frames) {
    int digits = 6;
    for (int64_t limit = 1000000; frames > limit && digits < 18; limit *= 10) ++digits;
    return digits;
}

// "song.mp4" for one plug-in, "song-halo_trace.mp4" for each of several.
fs::path video_for(const fs::path& video, const std::string& name, bool several) {
    if (!several) return video;
    return video.parent_path() / (video.stem().string() + "-" + name + video.extension().string());
}

// Removes the frames of a render that did not finish, and the folders it made.
struct FrameFolderGuard {
    fs::path folder;
    fs::path outermost_made;
    int digits = 6;
    int64_t handed_over = 0;
    bool done = false;
    FrameFolderGuard() = default;
    FrameFolderGuard(const FrameFolderGuard&) = delete;
    FrameFolderGuard& operator=(const FrameFolderGuard&) = delete;
    ~FrameFolderGuard() {
        if (done) return;
        std::error_code ec;
        for (int64_t i = 0; i < handed_over; ++i) fs::remove(folder / frame_file(i, digits), ec);
        remove_made_folders(folder, outermost_made);
    }
};

// The index of a frame file of `digits` digits ("frame_000012.png": 12), or -1.
int64_t frame_index_of(const std::string& name, int digits) {
    if (name.size() != size_t(digits) + 10 || name.rfind("frame_", 0) != 0 || name.substr(name.size() - 4) != ".png") {
        return -1;
    }
    const std::string number = name.substr(6, size_t(digits));
    if (number.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(number);
}

bool is_frame_file(const std::string& name) {
    for (int digits = 6; digits <= 18; ++digits)
        if (frame_index_of(name, digits) >= 0) return true;
    return false;
}

// Refuses when a frame that this render would write is there already; the
// length of streamed audio is known only at its end, so any frame of the
// pattern counts unless the input declares how many frames there will be.
// The refusal names the first frame that would be overwritten.
void check_no_frames_there(const fs::path& folder, int digits, int64_t expected) {
    std::error_code ec;
    int64_t first = -1;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const int64_t index = frame_index_of(it->path().filename().string(), digits);
        if (index < 0 || (expected > 0 && index >= expected)) continue;
        if (first < 0 || index < first) first = index;
    }
    if (first >= 0) {
        throw Error("output file '" + (folder / frame_file(first, digits)).string() +
                    "' already exists (use --force to overwrite it)");
    }
}

// With --force, an earlier run's frames that this one does not write (a longer
// run, another digit count) go, so the folder holds one run: before the first
// frame when the count is known, and again at the end for streamed input.
void remove_other_frames(const fs::path& folder, int digits, int64_t keep) {
    if (keep <= 0) return;
    std::error_code ec;
    std::vector<fs::path> others;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_frame_file(name) || it->is_directory(ec)) continue;
        const int64_t index = frame_index_of(name, digits);
        if (index < 0 || index >= keep) others.push_back(it->path());
    }
    for (const fs::path& file : others) {
        if (!fs::remove(file, ec) && ec) throw Error("cannot remove the earlier frame '" + file.string() + "': " + ec.message());
    }
}

// Where the plug-ins' frames go: one output each, or one for the grid of them
// all; and, in a layout, into the whole frame around each plug-in's.
struct Layout {
    std::unique_ptr<GridFrame> grid;  // null: each plug-in on its own
    host::FrameSize size;             // what each plug-in renders at
    std::vector<FrameComposer> composers;  // one per output; none: the plug-in's frame is the output
    size_t outputs(size_t plugins) const { return grid ? 1 : plugins; }
};

// Hands plug-in `j`'s frame to `emit(output, frame)`: straight on, or, in a
// grid, into its cell, emitting the whole frame once the last cell is in; in
// a layout, the frame made around it.
template <typename Emit>
void route(Layout& layout, size_t j, size_t plugins, host::Frame& frame, Emit&& emit) {
    if (layout.grid) {
        layout.grid->place(j, frame);
        if (j + 1 == plugins) emit(size_t{0}, layout.grid->frame());
    } else if (!layout.composers.empty()) {
        emit(j, layout.composers[j].compose(frame));
    } else {
        emit(j, frame);
    }
}

// A song's frame count: on its own progress line, or on its line of the
// batch's board. The board counts the song itself, when its outcome is known.
class SongProgress {
public:
    SongProgress(ProgressBoard* board, std::string label, int64_t total) {
        if (board == nullptr) {
            alone_.emplace(std::move(label), total);
        } else {
            board_ = board;
            line_ = board->begin(std::move(label), total);
        }
    }
    SongProgress(const SongProgress&) = delete;
    SongProgress& operator=(const SongProgress&) = delete;
    ~SongProgress() { finish(); }
    void update(int64_t done) {
        if (alone_) alone_->update(done);
        else if (board_ != nullptr) board_->update(line_, done);
    }
    void finish() {
        if (alone_) alone_->finish();
        if (board_ != nullptr) board_->end(line_);
        board_ = nullptr;
    }

private:
    std::optional<Progress> alone_;
    ProgressBoard* board_ = nullptr;
    int line_ = -1;
};

// The summary lines of what a render wrote.
using Summary = std::vector<std::string>;

Summary render_frames(std::vector<std::unique_ptr<Job>>& jobs, Layout& layout, FrameBlocks& blocks, int64_t max_frames,
                      host::FrameSize size, double fps, const RenderOptions& o, SongProgress& progress) {
    int64_t expected = blocks.expected_frames();
    if (max_frames > 0) expected = expected > 0 ? std::min(expected, max_frames) : max_frames;
    const size_t outputs = layout.outputs(jobs.size());
    std::vector<FrameFolderGuard> guards(outputs);
    for (size_t j = 0; j < outputs; ++j) {
        guards[j].folder = jobs[j]->output;
        guards[j].digits = digits_for(expected);
        guards[j].outermost_made = prepare_folder(jobs[j]->output);
        if (!o.force) check_no_frames_there(jobs[j]->output, guards[j].digits, expected);
        else remove_other_frames(jobs[j]->output, guards[j].digits, expected);
    }
    std::vector<host::Visualiser*> visualisers;
    for (auto& job : jobs) visualisers.push_back(&job->visualiser);
    int64_t frames = 0;
    {
        // Frames are drawn in order here and compressed on the pool's workers.
        PngPool pool(o.workers > 0 ? o.workers : png_workers_default(size.width, size.height), size.width, size.height, o.force);
        frames = drive(visualisers, blocks, max_frames, layout.size,
                       [&](size_t j, int64_t index, host::Frame& frame, const BlockSamples&) {
                           route(layout, j, jobs.size(), frame, [&](size_t out, host::Frame& whole) {
                               FrameFolderGuard& guard = guards[out];
                               guard.handed_over = index + 1;
                               pool.write(guard.folder / frame_file(index, guard.digits), whole);
                           });
                           if (j + 1 == jobs.size()) progress.update(index + 1);
                       });
        pool.finish();
    }
    progress.finish();
    Summary summary;
    for (size_t j = 0; j < outputs; ++j) {
        if (o.force) remove_other_frames(jobs[j]->output, guards[j].digits, frames);
        guards[j].done = true;
        char text[96];
        std::snprintf(text, sizeof text, " (%dx%d, %g fps) to ", size.width, size.height, fps);
        summary.push_back("wrote " + count_of(frames, "frame") + " of " + jobs[j]->title + text + jobs[j]->output.string());
    }
    return summary;
}

// Each video's sound is exactly the samples its frames are drawn from, handed
// to its encoder block by block with the frame.
// `songs_at_once` songs are encoded at the same time, each to its outputs.
Summary render_videos(std::vector<std::unique_ptr<Job>>& jobs, Layout& layout, FrameBlocks& blocks, int64_t max_frames,
                      host::FrameSize size, const RenderOptions& o, int songs_at_once, int32_t sample_rate,
                      AudioDecoder* copied_from, SongProgress& progress) {
    const size_t outputs = layout.outputs(jobs.size());
    // The videos made at once share the cores: each its part for its encoder and converters.
    const int64_t sharing = int64_t(songs_at_once) * int64_t(outputs);
    const int cores = sharing > 1 ? static_cast<int>(std::max<int64_t>(1, usable_cores() / sharing)) : 0;
    std::vector<std::unique_ptr<VideoSink>> sinks;
    for (size_t j = 0; j < outputs; ++j) {
        sinks.push_back(std::make_unique<VideoSink>(
            VideoSettings{jobs[j]->output, size.width, size.height, o.fps, sample_rate, o.force, o.encoder,
                          copied_from != nullptr ? &copied_from->sound_parameters() : nullptr, cores}));
    }
    std::vector<host::Visualiser*> visualisers;
    for (auto& job : jobs) visualisers.push_back(&job->visualiser);
    const int64_t frames = drive(visualisers, blocks, max_frames, layout.size,
                                 [&](size_t j, int64_t index, host::Frame& frame, const BlockSamples& block) {
                                     if (copied_from != nullptr && j == 0) {
                                         const auto packets = copied_from->take_packets();
                                         for (auto& sink : sinks) sink->copy_packets(packets);
                                     }
                                     route(layout, j, jobs.size(), frame,
                                           [&](size_t out, host::Frame& whole) { sinks[out]->write(whole, block); });
                                     if (j + 1 == jobs.size()) progress.update(index + 1);
                                 });
    for (auto& sink : sinks) sink->finish();
    progress.finish();
    Summary summary;
    for (size_t j = 0; j < outputs; ++j) {
        std::string sound = "no sound";
        if (sinks[j]->has_audio()) {
            char text[48];
            std::snprintf(text, sizeof text, "%.2f s of sound", double(blocks.covered()) / sample_rate);
            sound = text;
        }
        char text[96];
        std::snprintf(text, sizeof text, " (%dx%d, %g fps) with ", size.width, size.height, o.fps);
        summary.push_back("wrote " + jobs[j]->output.string() + ": " + count_of(frames, "frame") + " of " + jobs[j]->title +
                          text + sound + " [" + sinks[j]->description() + "]");
    }
    return summary;
}

// One song of the command: its input, and its place for {n} and {stem}.
struct Song {
    std::string input;  // empty: the demo signal
    size_t number = 1;  // from 1
};

std::string stem_of(const Song& song) {
    if (song.input.empty()) return "demo";
    if (song.input == kStandardInput) return "stdin";
    return fs::path(song.input).stem().string();
}

// What every song of the command shares, checked once before the first.
struct Settings {
    host::FrameSize size;
    std::vector<fs::path> libraries;
    bool grid = false;
    bool several = false;  // several plug-ins, each to its own output
    size_t songs = 1;
    int songs_at_once = 1;  // --jobs, or fewer with fewer songs
    std::optional<LayoutKind> layout;   // as given
    bool cover_off = false;
    std::optional<RgbaImage> cover;     // --cover FILE, decoded
    std::optional<std::string> title;   // as given; "" for none
    std::optional<std::string> subtitle;
    bool private_copies = false;  // songs in one process, maybe at once: each its own copy of a plug-in
    bool verbose = false;
};

constexpr const char* kNone = "none";

// The output for `name`'s frames of `song`: the pattern with {stem}, {name}
// and {n} filled in; several plug-ins without {name} each get their own as
// before ("song-halo_trace.mp4", "frames/halo_trace").
fs::path output_for(const fs::path& pattern, bool video, const Song& song, const std::string& name, const Settings& s) {
    const std::string text = pattern.string();
    const int digits = std::max<int>(2, static_cast<int>(std::to_string(s.songs).size()));
    std::string number = std::to_string(song.number);
    number.insert(0, size_t(std::max<int>(0, digits - static_cast<int>(number.size()))), '0');
    std::string out;
    bool named = false;
    for (size_t at = 0; at < text.size();) {
        const size_t open = text.find('{', at);
        if (open == std::string::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, open - at);
        const size_t close = text.find('}', open);
        const std::string field = close == std::string::npos ? text.substr(open) : text.substr(open, close - open + 1);
        if (field == "{stem}") out += stem_of(song);
        else if (field == "{name}") out += name, named = true;
        else if (field == "{n}") out += number;
        else {
            throw UsageError(std::string("invalid ") + (video ? "--video" : "-o") + " '" + text + "': " + field +
                             " is none of {stem}, {name} and {n}");
        }
        at = open + field.size();
    }
    if (!s.several || named) return out;
    return video ? video_for(out, name, true) : fs::path(out) / name;
}

// A line of the summary that warns; it goes to stderr.
constexpr std::string_view kWarning = "warning: ";

// Says a summary line where it belongs: a warning on stderr, the rest on stdout.
void say(ProgressBoard* board, const std::string& line) {
    const bool warning = line.rfind(kWarning, 0) == 0;
    const std::string text = warning ? "kviz: " + line : line;
    if (board != nullptr) return board->say(text, warning);
    std::FILE* out = warning ? stderr : stdout;
    std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
}

// The picture of a song: --cover's, the song's own, or none. One the song
// carries that cannot be shown is passed over with a warning, as the song
// itself is fine; a --cover that cannot be shown was refused before.
std::optional<RgbaImage> picture_for(const Settings& s, const SongFacts& facts, ProgressBoard* board) {
    if (s.cover_off) return std::nullopt;
    if (s.cover) return s.cover;
    if (!facts.picture) return std::nullopt;
    try {
        return decode_picture(*facts.picture);
    } catch (const UsageError& e) {
        say(board, std::string(kWarning) + e.what() + "; the video has no picture (--cover FILE gives one)");
        return std::nullopt;
    }
}

// The title and subtitle: as given, else "artist – title" and the album from the tags.
TitleText text_for(const Settings& s, const SongTags& tags) {
    TitleText text;
    if (s.title) {
        text.title = *s.title;
    } else {
        const std::string artist = drawable_tag(tags.artist);
        const std::string title = drawable_tag(tags.title);
        text.title = artist.empty() || title.empty() ? artist + title : artist + " \u2013 " + title;
    }
    if (s.subtitle) text.subtitle = *s.subtitle;
    else if (!(s.title && s.title->empty())) text.subtitle = drawable_tag(tags.album);
    return text;
}

// The layout the song gets: as given; else with a picture the band (in a tall
// frame side, which shows a square cover whole above the plug-in), with only
// a title the title over the plug-in, with neither the plug-in alone.
LayoutKind layout_for(const Settings& s, bool picture, const TitleText& text) {
    if (s.layout) return *s.layout;
    if (picture) return s.size.height > s.size.width ? LayoutKind::side : LayoutKind::band;
    if (!text.empty() && (s.title || s.subtitle)) return LayoutKind::over;
    return LayoutKind::full;
}

// Renders one song to its outputs (null entries in `skipped` are rendered)
// and gives its summary lines. Throws on failure, having removed what it wrote.
Summary render_song(const Song& song, const Settings& s, const RenderOptions& o, const CLI::App& command,
                    const std::vector<bool>& skipped, ProgressBoard* board) {
    std::vector<std::unique_ptr<Job>> jobs;
    for (size_t k = 0; k < s.libraries.size(); ++k) {
        if (!s.grid && skipped[k]) continue;
        const fs::path& library = s.libraries[k];
        auto job = std::make_unique<Job>(Job{host::Visualiser(s.private_copies ? host::PluginLibrary::open_private(library)
                                                                               : host::PluginLibrary::open(library)),
                                             host::plugin_name_of(library), {}, {}});
        job->title = job->visualiser.info().name;
        jobs.push_back(std::move(job));
    }
    Layout layout{nullptr, s.size, {}};
    if (s.grid) {
        const GridShape shape = grid_shape(o.grid, static_cast<int32_t>(jobs.size()));
        std::vector<std::string> names;
        for (const auto& job : jobs) names.push_back(job->title);
        layout.grid = std::make_unique<GridFrame>(shape, s.size.width, s.size.height, std::move(names));
        layout.size = {layout.grid->cell_width(), layout.grid->cell_height()};
        // The grid's output is named for the first job, which stands for them all.
        jobs[0]->name = "grid";
        jobs[0]->title = count_of(int64_t(jobs.size()), "plug-in") + " in a " + std::to_string(shape.columns) + "x" +
                         std::to_string(shape.rows) + " grid";
    }
    // A video's folder is made as -o makes its own, and goes again if the render fails.
    std::vector<std::unique_ptr<OutputFolder>> video_folders;
    for (size_t j = 0; j < layout.outputs(jobs.size()); ++j) {
        Job& job = *jobs[j];
        if (!o.video.empty()) {
            job.output = output_for(o.video, true, song, job.name, s);
            video_folders.push_back(std::make_unique<OutputFolder>(job.output));
            check_target(job.output, o.force);
        } else {
            job.output = output_for(o.frames_dir, false, song, job.name, s);
        }
    }
    InputAudio input(song.input);
    // The picture and text are made before any frame, so a bad one stops
    // nothing half done; the tags and picture are those the open input read.
    if (!s.grid && s.layout != LayoutKind::full) {
        const SongFacts facts = input.decoder() != nullptr ? input.decoder()->facts() : SongFacts{};
        const std::optional<RgbaImage> picture = picture_for(s, facts, board);
        const TitleText text = text_for(s, facts.tags);
        const LayoutKind kind = layout_for(s, picture.has_value(), text);
        if (kind != LayoutKind::full) {
            const LayoutPlan plan = plan_layout(kind, s.size, !text.empty());
            if (s.verbose) {
                std::string lines = "layout plugin " + geometry_text(plan.plugin) + "\n";
                if (picture && !plan.picture.empty()) lines += "layout picture " + geometry_text(plan.picture) + "\n";
                if (!plan.text.empty()) lines += "layout text " + geometry_text(plan.text) + "\n";
                std::fputs(lines.c_str(), stdout);
            }
            const RgbaImage overlay = draw_title(text, o.font, plan.text.width, plan.text.height);
            for (size_t j = 0; j < jobs.size(); ++j) layout.composers.emplace_back(plan, picture ? &*picture : nullptr, overlay);
            layout.size = {plan.plugin.width, plan.plugin.height};
        }
    }
    // The input's sound goes into the video as it is where the format takes it;
    // a copy can only begin at a whole packet, so a later --start encodes it.
    AudioDecoder* copied_from = nullptr;
    if (!o.video.empty() && o.encoder.audio && !o.encoder.reencode_audio && o.span.start == 0.0 &&
        input.decoder() != nullptr && input.decoder()->has_packets() &&
        can_copy_sound(jobs[0]->output, input.decoder()->sound_parameters())) {
        copied_from = input.decoder();
        copied_from->keep_packets();
    }
    FrameBlocks blocks = start_span(input.source(), o.span, o.fps, command);
    int64_t expected = blocks.expected_frames();
    if (o.max_frames > 0) expected = expected > 0 ? std::min(expected, o.max_frames) : o.max_frames;
    const std::string label = s.songs > 1 ? stem_of(song) : layout.outputs(jobs.size()) == 1 ? jobs[0]->name : "all";
    SongProgress progress(board, label, expected);
    Summary summary;
    if (o.video.empty()) {
        summary = render_frames(jobs, layout, blocks, o.max_frames, s.size, o.fps, o, progress);
    } else {
        summary = render_videos(jobs, layout, blocks, o.max_frames, s.size, o, s.songs_at_once, input.source().sample_rate(),
                                copied_from, progress);
        for (auto& folder : video_folders) folder->keep();
    }
    if (input.decoder() != nullptr) {
        if (const std::optional<std::string> damage = input.decoder()->damage()) {
            summary.push_back(std::string(kWarning) + input.source().name() + ": " + *damage);
        }
    }
    return summary;
}

// The songs of -i: files as named, a folder's audio files in name order.
std::vector<Song> songs_of(const std::vector<std::string>& inputs) {
    std::vector<Song> songs;
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (input != kStandardInput && fs::is_directory(input, ec)) {
            std::vector<std::string> files;
            for (fs::directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->is_regular_file(ec) && is_audio_file_name(it->path())) files.push_back(it->path().string());
            }
            if (files.empty()) throw UsageError("folder '" + input + "' holds no audio files (" + kAudioExtensions + ")");
            std::sort(files.begin(), files.end());
            for (std::string& file : files) songs.push_back({std::move(file), 0});
        } else {
            songs.push_back({input, 0});
        }
    }
    if (songs.empty()) songs.push_back({});
    for (size_t i = 0; i < songs.size(); ++i) songs[i].number = i + 1;
    if (songs.size() > 1) {
        for (const Song& song : songs)
            if (song.input == kStandardInput) throw UsageError("standard input (-i -) can only be the one input");
    }
    return songs;
}

// Songs rendered at once, at most: each holds its encoders' frames, so as
// many as a memory budget has room for at the frame size with `videos`
// encoders a song (PNG frames: 1, one pool serves all of a song's outputs).
constexpr int kMaxJobsAtAll = 32;
constexpr int64_t kJobsMemoryBudget = int64_t{8} << 30;
constexpr int64_t kFramesHeldPerVideo = 48;
int jobs_limit(host::FrameSize size, size_t videos) {
    const int64_t per_song = int64_t(size.width) * size.height * 4 * kFramesHeldPerVideo * int64_t(std::max<size_t>(videos, 1));
    return static_cast<int>(std::clamp<int64_t>(kJobsMemoryBudget / std::max<int64_t>(per_song, 1), 1, kMaxJobsAtAll));
}

// The message of a song that failed, naming the song once.
std::string failure_line(const Song& song, const std::string& message) {
    const std::string name = input_name(song.input);
    if (message.find(song.input) != std::string::npos) return "kviz: " + message;
    return "kviz: " + name + ": " + message;
}

void run_batch(const std::vector<Song>& songs, const std::vector<std::vector<bool>>& skipped, const Settings& s,
               const RenderOptions& o, const CLI::App& command) {
    ProgressBoard board(int64_t(songs.size()));
    std::mutex mutex;
    std::vector<const Song*> failed;
    bool stopped = false;
    size_t next = 0;
    const auto work = [&] {
        for (;;) {
            size_t i = 0;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (stopped || next >= songs.size() || interrupted()) return;
                i = next++;
            }
            const Song& song = songs[i];
            if (std::all_of(skipped[i].begin(), skipped[i].end(), [](bool b) { return b; })) {
                board.say("skipped " + input_name(song.input) + ": its output is there already");
                board.song_over(false);
                continue;
            }
            try {
                for (const std::string& line : render_song(song, s, o, command, skipped[i], &board)) say(&board, line);
                board.song_over(false);
            } catch (const Interrupted&) {
                const std::lock_guard<std::mutex> lock(mutex);
                stopped = true;
                return;
            } catch (const std::bad_alloc&) {
                board.say(failure_line(song, "out of memory; try a smaller --size or fewer --jobs"), true);
                board.song_over(true);
                const std::lock_guard<std::mutex> lock(mutex);
                failed.push_back(&song);
            } catch (const std::exception& e) {
                board.say(failure_line(song, e.what()), true);
                board.song_over(true);
                const std::lock_guard<std::mutex> lock(mutex);
                failed.push_back(&song);
            }
        }
    };
    const int workers = s.songs_at_once;
    std::vector<std::thread> threads;
    for (int t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    board.finish();
    if (stopped || interrupted()) {
        throw Interrupted("interrupted; the songs in progress were not kept, those finished were (--skip-existing goes on from there)");
    }
    if (!failed.empty()) {
        std::sort(failed.begin(), failed.end(), [](const Song* a, const Song* b) { return a->number < b->number; });
        std::string list;
        for (const Song* song : failed) list += (list.empty() ? "" : ", ") + input_name(song->input);
        std::fprintf(stderr, "kviz: %zu of %zu songs failed: %s\n", failed.size(), songs.size(), list.c_str());
        throw ExitStatus{kExitFailure};
    }
}

void run(RenderOptions o, const GlobalOptions& global, const CLI::App& command) {
    if (o.frames_dir.empty() == o.video.empty()) throw UsageError("render needs one output: -o DIR for PNG frames or --video FILE");
    Settings s;
    s.size = parse_size(o.size, "--size");
    check_fps(o.fps);
    check_frames(command, o.max_frames);
    if (o.video.empty()) {
        if (command.count("--threads") > 0) throw UsageError("--threads is a setting of --video; PNG frames take --workers");
        for (const char* option : {"--codec", "--crf", "--bitrate", "--preset", "--pix-fmt", "--no-audio", "--reencode-audio"})
            if (command.count(option) > 0) throw UsageError(std::string(option) + " is a setting of --video; PNG frames have none");
    } else if (command.count("--workers") > 0) {
        throw UsageError("--workers is a setting of PNG frames (-o DIR); a video's encoder takes --threads");
    }
    if (!o.video.empty()) quiet_encoder_environment(global.verbose);
    if (command.count("--threads") > 0 && !(o.encoder.threads >= 1 && o.encoder.threads <= kMaxEncoderThreads)) {
        throw UsageError("invalid --threads " + std::to_string(o.encoder.threads) + ": expected 1 to " +
                         std::to_string(kMaxEncoderThreads));
    }
    if (command.count("--crf") > 0 && !(o.encoder.crf >= 0.0 && o.encoder.crf <= 63.0)) {
        throw UsageError("invalid --crf: expected a quality from 0 (best) to 63");
    }
    if (!o.bitrate.empty()) o.encoder.bitrate = parse_bitrate(o.bitrate);
    if (command.count("--workers") > 0 && !(o.workers >= 1 && o.workers <= kMaxPngWorkers)) {
        throw UsageError("invalid --workers " + std::to_string(o.workers) + ": expected 1 to " + std::to_string(kMaxPngWorkers));
    }
    o.encoder.verbose = global.verbose;
    s.verbose = global.verbose;
    s.grid = command.count("--grid") > 0;

    // What the layout shows.
    if (command.count("--layout") > 0) {
        s.layout = parse_layout(o.layout);
        if (!s.layout) throw UsageError("invalid --layout '" + o.layout + "': expected full, over, band or side");
        if (s.grid && *s.layout != LayoutKind::full) throw UsageError("--grid makes its own layout; --layout " + o.layout + " shows one plug-in at a time");
    }
    if (s.grid) {
        // The grid has no room for a picture or text; 'none' asks for neither.
        for (const auto& [option, value] : {std::pair{"--cover", &o.cover}, std::pair{"--title", &o.title}, std::pair{"--subtitle", &o.subtitle}}) {
            if (command.count(option) > 0 && *value != kNone) {
                throw UsageError(std::string("--grid makes its own layout; ") + option + " shows with one plug-in at a time");
            }
        }
    }
    for (const auto& [option, value, out] : {std::tuple{"--title", &o.title, &s.title}, std::tuple{"--subtitle", &o.subtitle, &s.subtitle}}) {
        if (command.count(option) == 0) continue;
        check_option_text(*value, option);
        *out = *value == kNone ? std::string() : *value;
    }
    if (command.count("--font") > 0) check_font(o.font);
    if (command.count("--cover") > 0) {
        s.cover_off = o.cover == kNone;
        if (!s.cover_off) s.cover = decode_picture(read_picture_file(o.cover));
    }
    if (s.layout == LayoutKind::full && (s.cover || (s.title && !s.title->empty()) || (s.subtitle && !s.subtitle->empty()))) {
        throw UsageError("--layout full shows the plug-in alone; a --cover or a --title needs over, band or side");
    }

    s.libraries = host::select_plugins(o.plugin, host::default_search_path(global.plugin_dirs));
    s.several = !s.grid && (s.libraries.size() > 1 || o.plugin == host::kAllPlugins);
    const size_t per_song = s.grid ? 1 : s.libraries.size();
    const size_t videos = o.video.empty() ? 1 : per_song;
    const int most_jobs = jobs_limit(s.size, videos);
    if (!(o.jobs >= 1 && o.jobs <= most_jobs)) {
        throw UsageError("invalid --jobs " + std::to_string(o.jobs) + ": expected 1 to " + std::to_string(most_jobs) + " at " +
                         std::to_string(s.size.width) + "x" + std::to_string(s.size.height) +
                         (videos > 1 ? " with " + count_of(int64_t(videos), "video") + " a song" : ""));
    }
    const std::vector<Song> songs = songs_of(o.inputs);
    s.songs = songs.size();
    s.songs_at_once = static_cast<int>(std::min<size_t>(size_t(o.jobs), songs.size()));
    s.private_copies = songs.size() > 1;
    if (o.jobs > 1 && command.count("--workers") == 0 && o.video.empty()) {
        o.workers = std::max(1, png_workers_default(s.size.width, s.size.height) / o.jobs);
    }

    // Every output's name, checked before the first frame: no two alike, and
    // none there already unless --force replaces it or --skip-existing keeps it.
    const fs::path& pattern = o.video.empty() ? o.frames_dir : o.video;
    std::vector<std::vector<bool>> skipped(songs.size(), std::vector<bool>(per_song, false));
    std::map<fs::path, const Song*> taken;
    for (const Song& song : songs) {
        for (size_t k = 0; k < per_song; ++k) {
            const std::string name = s.grid ? "grid" : host::plugin_name_of(s.libraries[k]);
            const fs::path out = output_for(pattern, !o.video.empty(), song, name, s);
            const auto [at, fresh] = taken.emplace(out.lexically_normal(), &song);
            if (!fresh && at->second != &song) {
                throw UsageError(std::string(o.video.empty() ? "-o" : "--video") + " '" + pattern.string() + "' gives " +
                                 input_name(at->second->input) + " and " + input_name(song.input) + " the same output '" +
                                 out.string() + "'; put {stem} or {n} in it");
            }
            std::error_code ec;
            const bool there = o.video.empty() ? fs::is_directory(out, ec) && !fs::is_empty(out, ec) : fs::exists(out, ec);
            if (there && o.skip_existing) {
                skipped[&song - songs.data()][k] = true;
            } else if (there && !o.force && !o.video.empty() && songs.size() > 1) {
                throw Error("output file '" + out.string() + "' already exists (use --force to overwrite it, or --skip-existing to keep it)");
            }
        }
    }
    install_interrupt_handler();
    if (songs.size() == 1) {
        const bool all_skipped = std::all_of(skipped[0].begin(), skipped[0].end(), [](bool b) { return b; });
        if (all_skipped) {
            std::printf("skipped %s: its output is there already\n", input_name(songs[0].input).c_str());
            return;
        }
        for (const std::string& line : render_song(songs[0], s, o, command, skipped[0], nullptr)) say(nullptr, line);
        return;
    }
    run_batch(songs, skipped, s, o, command);
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

void register_render(CLI::App& app, const GlobalOptions& global) {
    CLI::App* command = app.add_subcommand("render", "Render a plug-in over the audio to PNG frames or a video with sound");
    auto o = std::make_shared<RenderOptions>();
    command->add_option("plugin", o->plugin, "Plug-in name (e.g. halo_trace), path to its library, or 'all'")->required();
    command->add_option("-i,--input", o->inputs,
                        "Audio or video file (WAV, FLAC, Ogg, MP3, m4a, ...), '-' for standard input, or a folder (its audio "
                        "files in name order); give it again for more songs; default: the built-in demo signal")
        ->type_name("FILE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* dir = command->add_option("-o,--output", o->frames_dir, "Folder for PNG frames (a folder per plug-in with 'all'); with several songs a pattern as --video takes")
                         ->type_name("DIR");
    auto* video = command->add_option("--video", o->video,
                                      std::string("Video file with sound; the extension picks the format: ") + kVideoExtensions +
                                          "; with several songs a pattern: {stem} (the song's file name without extension), "
                                          "{name} (the plug-in), {n} (the song's place, 01, 02, ...)")
                           ->type_name("FILE");
    dir->excludes(video);
    command->add_option("--size", o->size, "Frame size WIDTHxHEIGHT, or landscape (1920x1080), square (1080x1080), vertical (1080x1920), 4k (3840x2160)")->default_val(kDefaultSize)->type_name("WxH");
    command->add_option("--fps", o->fps, "Frames per second")->default_val(kDefaultFps);
    command->add_option("--frames", o->max_frames, "Render at most N frames");
    add_span_options(*command, o->span);
    auto* force = command->add_flag("--force", o->force, "Overwrite existing output files (and remove an earlier run's other frames)");
    command->add_flag("--skip-existing", o->skip_existing,
                      "Leave outputs that are there already and render the rest, e.g. to go on after an interrupted run")
        ->excludes(force);
    command->add_option("--jobs", o->jobs,
                        "Render N songs at once, each on its own encoder (default: 1; at most 32, fewer at large sizes to bound memory)")
        ->type_name("N");
    command->add_option("--cover", o->cover,
                        "Picture shown with the plug-in (PNG, JPEG or WebP), or 'none'; default: the picture the input carries")
        ->type_name("FILE");
    command->add_option("--layout", o->layout,
                        "full (the plug-in alone), over (screen-blended over the picture), band (the picture, the plug-in in a "
                        "band across its lower part), side (beside the picture, below it in a tall frame); default: with a "
                        "picture band (side in a tall frame), over with only a --title, else full")
        ->type_name("LAYOUT");
    command->add_option("--title", o->title, "Title line, or 'none' for no text; default: the tags' artist and title")
        ->type_name("TEXT");
    command->add_option("--subtitle", o->subtitle, "Second line; default: the tags' album")->type_name("TEXT");
    command->add_option("--font", o->font, "Font of the text, by its fontconfig name (fc-list lists them)")
        ->default_val(kDefaultFont)
        ->type_name("NAME");
    command->add_option("--grid", o->grid, "With several plug-ins: one output with all of them side by side, "
                                           "labelled, in COLSxROWS cells (default: the squarest fit, 3x2 for five)")
        ->expected(0, 1);
    command->add_option("--workers", o->workers, "PNG frames: compress on N threads, 1 to 128 (default: one per core, fewer at large sizes to bound memory)");
    command->add_option("--codec", o->encoder.codec, "Video codec: " + listed(codec_choices()) + " (default: the format's own, h264 for .mp4)")
        ->type_name("CODEC");
    command->add_option("--crf", o->encoder.crf, "Constant quality, lower is better (the encoder's default, e.g. 23 for h264)");
    command->add_option("--bitrate", o->bitrate, "Video bits per second instead, e.g. 8M or 2500k");
    command->add_option("--preset", o->encoder.preset,
                        "Encoder speed preset: for h264 and hevc " + listed(preset_choices()) +
                            " (default: medium); for av1 0 (slowest) to 13 (default: 10)")
        ->type_name("PRESET");
    command->add_option("--pix-fmt", o->encoder.pix_fmt,
                        "Picture format, e.g. yuv420p (the default where the codec takes it), yuv444p; BT.709 from 1280x720, BT.601 below")
        ->type_name("FORMAT");
    command->add_option("--threads", o->encoder.threads,
                        "Video encoder threads (default: the encoder's own choice; x264 takes 1.5 a core, each holding frames)");
    command->add_flag("--no-audio", [o](int64_t) { o->encoder.audio = false; }, "A video without sound");
    command->add_flag("--reencode-audio", o->encoder.reencode_audio,
                      "Encode the sound with the format's own codec even where the input's (e.g. AAC into .mp4, "
                      "Vorbis or Opus into .mkv or .webm) is copied unchanged by default");
    command->callback([o, &global, command] { run(*o, global, *command); });
}

}  // namespace kivo::kviz
