// kviz render: a plug-in (or all of them) over the audio, to PNG frames or a video with sound.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "commands/common.h"
#include "kviz/audio_source.h"
#include "kviz/error.h"
#include "kviz/output_file.h"
#include "kivo/plugin_select.h"
#include "kviz/png_io.h"
#include "kviz/progress.h"
#include "kviz/render_loop.h"
#include "kviz/video_sink.h"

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
};

struct Job {
    host::Visualiser visualiser;
    std::string name;  // the plug-in's file name, e.g. halo_trace
    fs::path output;   // folder of frames, or video file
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

// Removes the frames of a render that did not finish, and its folder if the render made it.
struct FrameFolderGuard {
    fs::path folder;
    bool made = false;
    int digits = 6;
    int64_t written = 0;
    bool done = false;
    FrameFolderGuard() = default;
    FrameFolderGuard(const FrameFolderGuard&) = delete;
    FrameFolderGuard& operator=(const FrameFolderGuard&) = delete;
    ~FrameFolderGuard() {
        if (done) return;
        std::error_code ec;
        for (int64_t i = 0; i < written; ++i) fs::remove(folder / frame_file(i, digits), ec);
        if (made) fs::remove(folder, ec);
    }
};

// Refuses when a frame that this render would write is there already; the
// length of streamed audio is known only at its end, so any frame of the
// pattern counts unless the input declares how many frames there will be.
void check_no_frames_there(const fs::path& folder, int digits, int64_t expected) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != size_t(digits) + 10 || name.rfind("frame_", 0) != 0 || name.substr(name.size() - 4) != ".png") {
            continue;
        }
        const std::string number = name.substr(6, size_t(digits));
        if (number.find_first_not_of("0123456789") != std::string::npos) continue;
        if (expected > 0 && std::stoll(number) >= expected) continue;
        throw Error("output file '" + it->path().string() + "' already exists (use --force to overwrite it)");
    }
}

void render_frames(std::vector<std::unique_ptr<Job>>& jobs, FrameBlocks& blocks, int64_t max_frames, host::FrameSize size,
                   double fps, bool force) {
    int64_t expected = blocks.expected_frames();
    if (max_frames > 0) expected = expected > 0 ? std::min(expected, max_frames) : max_frames;
    std::vector<FrameFolderGuard> guards(jobs.size());
    std::vector<host::Visualiser*> visualisers;
    for (size_t j = 0; j < jobs.size(); ++j) {
        guards[j].folder = jobs[j]->output;
        guards[j].digits = digits_for(expected);
        guards[j].made = prepare_folder(jobs[j]->output);
        if (!force) check_no_frames_there(jobs[j]->output, guards[j].digits, expected);
        visualisers.push_back(&jobs[j]->visualiser);
    }
    Progress progress(jobs.size() == 1 ? jobs[0]->name : "all", expected);
    const int64_t frames = drive(visualisers, blocks, max_frames, size,
                                 [&](size_t j, int64_t index, const host::Frame& frame, const BlockSamples&) {
                                     FrameFolderGuard& guard = guards[j];
                                     write_png(guard.folder / frame_file(index, guard.digits), frame.size.width,
                                               frame.size.height, frame.pixels.data(), force);
                                     guard.written = index + 1;
                                     if (j + 1 == jobs.size()) progress.update(index + 1);
                                 });
    progress.finish();
    for (size_t j = 0; j < jobs.size(); ++j) {
        guards[j].done = true;
        std::printf("wrote %lld frames of %s (%dx%d, %g fps) to %s\n", static_cast<long long>(frames),
                    jobs[j]->visualiser.info().name.c_str(), size.width, size.height, fps, jobs[j]->output.c_str());
    }
}

// The video's sound is exactly the samples its frames are drawn from: the
// span is decoded once into a WAV for the encoder, and the frames are drawn
// from that file.
void render_videos(std::vector<std::unique_ptr<Job>>& jobs, FrameBlocks& input, int64_t max_frames, host::FrameSize size,
                   double fps, bool force, int32_t sample_rate) {
    const TempFile audio(".wav");
    WavWriter wav(audio.path(), sample_rate);
    int64_t written = 0;
    while (max_frames <= 0 || input.frames() < max_frames) {
        const std::optional<BlockSamples> block = input.next();
        if (!block) break;
        // Blocks overlap when there are more frames than samples a second.
        const int64_t from = std::max(written, block->first) - block->first;
        wav.write(block->left + from, block->right + from, block->count - from);
        written = block->first + block->count;
    }
    wav.close();
    const int64_t frames = input.frames();

    AudioDecoder sound(audio.path().string());
    FrameBlocks blocks(sound, fps);
    std::vector<std::unique_ptr<VideoSink>> sinks;
    std::vector<host::Visualiser*> visualisers;
    for (auto& job : jobs) {
        sinks.push_back(std::make_unique<VideoSink>(
            VideoSettings{job->output, audio.path(), size.width, size.height, fps, force}));
        visualisers.push_back(&job->visualiser);
    }
    Progress progress(jobs.size() == 1 ? jobs[0]->name : "all", frames);
    drive(visualisers, blocks, frames, size,
          [&](size_t j, int64_t index, const host::Frame& frame, const BlockSamples&) {
              sinks[j]->write(frame);
              if (j + 1 == jobs.size()) progress.update(index + 1);
          });
    progress.finish();
    for (size_t j = 0; j < jobs.size(); ++j) {
        sinks[j]->finish();
        std::printf("wrote %s: %lld frames of %s (%dx%d, %g fps) with %.2f s of sound\n", jobs[j]->output.c_str(),
                    static_cast<long long>(frames), jobs[j]->visualiser.info().name.c_str(), size.width, size.height,
                    fps, double(written) / sample_rate);
    }
}

void run(const RenderOptions& o, const GlobalOptions& global, const CLI::App& command) {
    if (o.frames_dir.empty() == o.video.empty()) throw Error("render needs one output: -o DIR for PNG frames or --video FILE");
    const host::FrameSize size = parse_size(o.size, "--size");
    check_fps(o.fps);
    if (command.count("--frames") > 0 && o.max_frames < 1) throw Error("invalid --frames " + std::to_string(o.max_frames) + ": expected 1 or more");

    const std::vector<fs::path> libraries = host::select_plugins(o.plugin, host::default_search_path(global.plugin_dirs));
    const bool several = libraries.size() > 1 || o.plugin == host::kAllPlugins;

    // Everything that can be checked is checked before the first frame is drawn.
    std::vector<std::unique_ptr<Job>> jobs;
    for (const fs::path& library : libraries) {
        auto job = std::make_unique<Job>(Job{host::Visualiser(host::PluginLibrary::open(library)), host::plugin_name_of(library), {}});
        if (!o.video.empty()) {
            job->output = video_for(o.video, job->name, several);
            check_target(job->output, o.force);
        } else {
            job->output = several ? o.frames_dir / job->name : o.frames_dir;
        }
        jobs.push_back(std::move(job));
    }
    InputAudio input(o.input);
    FrameBlocks blocks = start_span(input.source(), o.span, o.fps, command);
    install_interrupt_handler();

    if (o.video.empty()) {
        render_frames(jobs, blocks, o.max_frames, size, o.fps, o.force);
    } else {
        render_videos(jobs, blocks, o.max_frames, size, o.fps, o.force, input.source().sample_rate());
    }
    input.report_damage();
}

}  // namespace

void register_render(CLI::App& app, const GlobalOptions& global) {
    CLI::App* command = app.add_subcommand("render", "Render a plug-in over the audio to PNG frames or a video with sound");
    auto o = std::make_shared<RenderOptions>();
    command->add_option("plugin", o->plugin, "Plug-in name (e.g. halo_trace), path to its library, or 'all'")->required();
    command->add_option("-i,--input", o->input,
                        "Audio or video file (WAV, FLAC, Ogg, MP3, m4a, ...), '-' for standard input; default: the built-in demo signal");
    auto* dir = command->add_option("-o,--output", o->frames_dir, "Folder for PNG frames (a folder per plug-in with 'all')");
    auto* video = command->add_option("--video", o->video, "Video file with sound (e.g. song.mp4), encoded by ffmpeg");
    dir->excludes(video);
    command->add_option("--size", o->size, "Frame size WIDTHxHEIGHT")->default_val(kDefaultSize);
    command->add_option("--fps", o->fps, "Frames per second")->default_val(kDefaultFps);
    command->add_option("--frames", o->max_frames, "Render at most N frames");
    add_span_options(*command, o->span);
    command->add_flag("--force", o->force, "Overwrite existing output files");
    command->callback([o, &global, command] { run(*o, global, *command); });
}

}  // namespace kivo::kviz
