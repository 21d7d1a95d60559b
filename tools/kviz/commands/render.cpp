// kviz render: a plug-in (or all of them) over the audio, to PNG frames or a video with sound.
#include <cstdio>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "commands/common.h"
#include "kviz/audio_source.h"
#include "kviz/error.h"
#include "kviz/output_file.h"
#include "kviz/plugin_select.h"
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
    ~FrameFolderGuard() {
        if (done) return;
        std::error_code ec;
        for (int64_t i = 0; i < written; ++i) fs::remove(folder / frame_file(i, digits), ec);
        if (made) fs::remove(folder, ec);
    }
};

void render_frames(Job& job, const AudioClip& clip, const FrameTiming& timing, int64_t frames, Size size, double fps,
                   bool force) {
    FrameFolderGuard guard;
    guard.folder = job.output;
    guard.digits = digits_for(frames);
    guard.made = prepare_folder(job.output);
    if (!force) {
        for (int64_t i = 0; i < frames; ++i) {
            const fs::path file = job.output / frame_file(i, guard.digits);
            std::error_code ec;
            if (fs::exists(fs::symlink_status(file, ec))) {
                throw Error("output file '" + file.string() + "' already exists (use --force to overwrite it)");
            }
        }
    }
    Progress progress(job.name, frames);
    drive(job.visualiser, clip, timing, frames, size.width, size.height, [&](int64_t index, const host::Frame& frame) {
        write_png(job.output / frame_file(index, guard.digits), frame.width, frame.height, frame.pixels.data(), force);
        guard.written = index + 1;
        progress.update(index + 1);
    });
    progress.finish();
    guard.done = true;
    std::printf("wrote %lld frames of %s (%dx%d, %g fps) to %s\n", static_cast<long long>(frames),
                job.visualiser.info().name.c_str(), size.width, size.height, fps, job.output.c_str());
}

void run(const RenderOptions& o, const GlobalOptions& global, const CLI::App& command) {
    if (o.frames_dir.empty() == o.video.empty()) throw Error("render needs one output: -o DIR for PNG frames or --video FILE");
    const Size size = parse_size(o.size, "--size");
    check_fps(o.fps);
    if (command.count("--frames") > 0 && o.max_frames < 1) throw Error("invalid --frames " + std::to_string(o.max_frames) + ": expected 1 or more");

    const std::vector<fs::path> libraries = select_plugins(o.plugin, search_path(global.plugin_dirs));
    const bool several = libraries.size() > 1 || o.plugin == kAllPlugins;
    const AudioClip clip = load_input(o.input);
    const SampleRange span = span_of(clip, o.span, command);
    const FrameTiming timing(clip.sample_rate, o.fps, span);
    const int64_t frames = o.max_frames > 0 ? std::min(o.max_frames, timing.frame_count()) : timing.frame_count();

    // Everything that can be checked is checked before the first frame is drawn.
    std::vector<std::unique_ptr<Job>> jobs;
    for (const fs::path& library : libraries) {
        auto job = std::make_unique<Job>(Job{host::Visualiser(open_plugin(library)), host::plugin_name_of(library), {}});
        if (!o.video.empty()) {
            job->output = video_for(o.video, job->name, several);
            check_target(job->output, o.force);
        } else {
            job->output = several ? o.frames_dir / job->name : o.frames_dir;
        }
        jobs.push_back(std::move(job));
    }
    install_interrupt_handler();

    if (o.video.empty()) {
        for (auto& job : jobs) render_frames(*job, clip, timing, frames, size, o.fps, o.force);
        return;
    }
    // The video's sound is exactly the samples its frames were drawn from.
    const TempFile audio(".wav");
    const SampleRange covered = timing.covered(frames);
    write_wav(audio.path(), clip, covered.first, covered.count);
    for (auto& job : jobs) {
        VideoSink sink(VideoSettings{job->output, audio.path(), size.width, size.height, o.fps, o.force});
        Progress progress(job->name, frames);
        drive(job->visualiser, clip, timing, frames, size.width, size.height, [&](int64_t index, const host::Frame& frame) {
            sink.write(frame);
            progress.update(index + 1);
        });
        progress.finish();
        sink.finish();
        std::printf("wrote %s: %lld frames of %s (%dx%d, %g fps) with %.2f s of sound\n", job->output.c_str(),
                    static_cast<long long>(frames), job->visualiser.info().name.c_str(), size.width, size.height, o.fps,
                    double(covered.count) / clip.sample_rate);
    }
}

}  // namespace

void register_render(CLI::App& app, const GlobalOptions& global) {
    CLI::App* command = app.add_subcommand("render", "Render a plug-in over the audio to PNG frames or a video with sound");
    auto o = std::make_shared<RenderOptions>();
    command->add_option("plugin", o->plugin, "Plug-in name (e.g. halo_trace), path to its library, or 'all'")->required();
    command->add_option("-i,--input", o->input, "Audio file (WAV, FLAC, Ogg/Vorbis, ...); default: the built-in demo signal");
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
