// kviz render: a plug-in (or all of them, apart or in a grid) over the audio,
// to PNG frames or a video with sound.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "commands/common.h"
#include "kviz/audio_source.h"
#include "kviz/error.h"
#include "kviz/grid.h"
#include "kviz/output_file.h"
#include "kivo/plugin_select.h"
#include "kviz/png_pool.h"
#include "kviz/progress.h"
#include "kviz/render_loop.h"
#include "kviz/video_sink.h"
#include "kviz/words.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

struct RenderOptions {
    std::string plugin;
    std::string input;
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

// Where the plug-ins' frames go: one output each, or one for the grid of them all.
struct Layout {
    std::unique_ptr<GridFrame> grid;  // null: each plug-in on its own
    host::FrameSize size;             // what each plug-in renders at
    size_t outputs(size_t plugins) const { return grid ? 1 : plugins; }
};

// Hands plug-in `j`'s frame to `emit(output, frame)`: straight on, or, in a
// grid, into its cell, emitting the whole frame once the last cell is in.
template <typename Emit>
void route(Layout& layout, size_t j, size_t plugins, host::Frame& frame, Emit&& emit) {
    if (!layout.grid) return emit(j, frame);
    layout.grid->place(j, frame);
    if (j + 1 == plugins) emit(size_t{0}, layout.grid->frame());
}

void render_frames(std::vector<std::unique_ptr<Job>>& jobs, Layout& layout, FrameBlocks& blocks, int64_t max_frames,
                   host::FrameSize size, double fps, const RenderOptions& o) {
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
    Progress progress(outputs == 1 ? jobs[0]->name : "all", expected);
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
    for (size_t j = 0; j < outputs; ++j) {
        if (o.force) remove_other_frames(jobs[j]->output, guards[j].digits, frames);
        guards[j].done = true;
        std::printf("wrote %s of %s (%dx%d, %g fps) to %s\n", count_of(frames, "frame").c_str(),
                    jobs[j]->title.c_str(), size.width, size.height, fps, jobs[j]->output.c_str());
    }
}

// Each video's sound is exactly the samples its frames are drawn from, handed
// to its encoder block by block with the frame.
void render_videos(std::vector<std::unique_ptr<Job>>& jobs, Layout& layout, FrameBlocks& blocks, int64_t max_frames,
                   host::FrameSize size, const RenderOptions& o, int32_t sample_rate, AudioDecoder* copied_from) {
    int64_t expected = blocks.expected_frames();
    if (max_frames > 0) expected = expected > 0 ? std::min(expected, max_frames) : max_frames;
    const size_t outputs = layout.outputs(jobs.size());
    std::vector<std::unique_ptr<VideoSink>> sinks;
    for (size_t j = 0; j < outputs; ++j) {
        sinks.push_back(std::make_unique<VideoSink>(
            VideoSettings{jobs[j]->output, size.width, size.height, o.fps, sample_rate, o.force, o.encoder,
                          copied_from != nullptr ? &copied_from->sound_parameters() : nullptr}));
    }
    std::vector<host::Visualiser*> visualisers;
    for (auto& job : jobs) visualisers.push_back(&job->visualiser);
    Progress progress(outputs == 1 ? jobs[0]->name : "all", expected);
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
    for (size_t j = 0; j < outputs; ++j) {
        std::string sound = "no sound";
        if (sinks[j]->has_audio()) {
            char text[48];
            std::snprintf(text, sizeof text, "%.2f s of sound", double(blocks.covered()) / sample_rate);
            sound = text;
        }
        std::printf("wrote %s: %s of %s (%dx%d, %g fps) with %s [%s]\n", jobs[j]->output.c_str(),
                    count_of(frames, "frame").c_str(), jobs[j]->title.c_str(), size.width, size.height, o.fps,
                    sound.c_str(), sinks[j]->description().c_str());
    }
}

void run(RenderOptions o, const GlobalOptions& global, const CLI::App& command) {
    if (o.frames_dir.empty() == o.video.empty()) throw UsageError("render needs one output: -o DIR for PNG frames or --video FILE");
    const host::FrameSize size = parse_size(o.size, "--size");
    check_fps(o.fps);
    check_frames(command, o.max_frames);
    if (o.video.empty()) {
        if (command.count("--threads") > 0) throw UsageError("--threads is a setting of --video; PNG frames take --workers");
        for (const char* option : {"--codec", "--crf", "--bitrate", "--preset", "--pix-fmt", "--no-audio", "--reencode-audio"})
            if (command.count(option) > 0) throw UsageError(std::string(option) + " is a setting of --video; PNG frames have none");
    } else if (command.count("--workers") > 0) {
        throw UsageError("--workers is a setting of PNG frames (-o DIR); a video's encoder takes --threads");
    }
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
    const bool grid = command.count("--grid") > 0;

    const std::vector<fs::path> libraries = host::select_plugins(o.plugin, host::default_search_path(global.plugin_dirs));
    const bool several = !grid && (libraries.size() > 1 || o.plugin == host::kAllPlugins);

    // Everything that can be checked is checked before the first frame is drawn.
    std::vector<std::unique_ptr<Job>> jobs;
    for (const fs::path& library : libraries) {
        auto job = std::make_unique<Job>(Job{host::Visualiser(host::PluginLibrary::open(library)), host::plugin_name_of(library), {}, {}});
        job->title = job->visualiser.info().name;
        jobs.push_back(std::move(job));
    }
    Layout layout{nullptr, size};
    if (grid) {
        const GridShape shape = grid_shape(o.grid, static_cast<int32_t>(jobs.size()));
        std::vector<std::string> names;
        for (const auto& job : jobs) names.push_back(job->title);
        layout.grid = std::make_unique<GridFrame>(shape, size.width, size.height, std::move(names));
        layout.size = {layout.grid->cell_width(), layout.grid->cell_height()};
        // The grid's output is named for the first job, which stands for them all.
        jobs[0]->name = "grid";
        jobs[0]->title = count_of(int64_t(jobs.size()), "plug-in") + " in a " + std::to_string(shape.columns) + "x" +
                         std::to_string(shape.rows) + " grid";
    }
    // A video's folder is made as -o makes its own, and goes again if the render fails.
    std::optional<OutputFolder> video_folder;
    if (!o.video.empty()) video_folder.emplace(o.video);
    for (size_t j = 0; j < layout.outputs(jobs.size()); ++j) {
        Job& job = *jobs[j];
        if (!o.video.empty()) {
            job.output = video_for(o.video, job.name, several);
            check_target(job.output, o.force);
        } else {
            job.output = several ? o.frames_dir / job.name : o.frames_dir;
        }
    }
    InputAudio input(o.input);
    // The input's sound goes into the video as it is where the format takes it;
    // a copy can only begin at a whole packet, so a later --start encodes it.
    AudioDecoder* copied_from = nullptr;
    if (!o.video.empty() && o.encoder.audio && !o.encoder.reencode_audio && o.span.start == 0.0 &&
        input.decoder() != nullptr && input.decoder()->has_packets() && can_copy_sound(o.video, input.decoder()->sound_parameters())) {
        copied_from = input.decoder();
        copied_from->keep_packets();
    }
    FrameBlocks blocks = start_span(input.source(), o.span, o.fps, command);
    install_interrupt_handler();

    if (o.video.empty()) {
        render_frames(jobs, layout, blocks, o.max_frames, size, o.fps, o);
    } else {
        render_videos(jobs, layout, blocks, o.max_frames, size, o, input.source().sample_rate(), copied_from);
        video_folder->keep();
    }
    input.report_damage();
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
    command->add_option("-i,--input", o->input,
                        "Audio or video file (WAV, FLAC, Ogg, MP3, m4a, ...), '-' for standard input; default: the built-in demo signal")
        ->type_name("FILE");
    auto* dir = command->add_option("-o,--output", o->frames_dir, "Folder for PNG frames (a folder per plug-in with 'all')")
                         ->type_name("DIR");
    auto* video = command->add_option("--video", o->video,
                                      std::string("Video file with sound; the extension picks the format: ") + kVideoExtensions)
                           ->type_name("FILE");
    dir->excludes(video);
    command->add_option("--size", o->size, "Frame size WIDTHxHEIGHT")->default_val(kDefaultSize)->type_name("WxH");
    command->add_option("--fps", o->fps, "Frames per second")->default_val(kDefaultFps);
    command->add_option("--frames", o->max_frames, "Render at most N frames");
    add_span_options(*command, o->span);
    command->add_flag("--force", o->force, "Overwrite existing output files (and remove an earlier run's other frames)");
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
