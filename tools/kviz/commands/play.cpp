// kviz play: the live window.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "commands/common.h"
#include "kivo/plugin_select.h"
#include "kviz/error.h"
#include "kviz/live_window.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

struct PlayCommandOptions {
    std::string plugin = host::kAllPlugins;
    std::string input;
    std::string size = kDefaultSize;
    double fps = kDefaultFps;
    int64_t max_frames = 0;
    SpanOptions span;
    bool loop = false;
    bool fullscreen = false;
};

void run(const PlayCommandOptions& o, const GlobalOptions& global, const CLI::App& command) {
    const host::FrameSize size = parse_size(o.size, "--size");
    check_fps(o.fps);
    if (command.count("--frames") > 0 && o.max_frames < 1) throw Error("invalid --frames " + std::to_string(o.max_frames) + ": expected 1 or more");
    const host::SearchPath search = host::default_search_path(global.plugin_dirs);
    // Every plug-in found can be switched to; a named one is shown first.
    std::vector<fs::path> libraries = host::find_plugins(search);
    PlayOptions options;
    if (o.plugin != host::kAllPlugins) {
        const fs::path chosen = host::select_plugins(o.plugin, search).front();
        const auto same = std::find_if(libraries.begin(), libraries.end(), [&](const fs::path& p) {
            std::error_code ec;
            return fs::equivalent(p, chosen, ec);
        });
        if (same == libraries.end()) libraries.insert(libraries.begin(), chosen);
        else options.first_plugin = size_t(same - libraries.begin());
    } else if (libraries.empty()) {
        host::select_plugins(host::kAllPlugins, search);  // throws the message for an empty search path
    }
    const AudioClip clip = load_input(o.input);
    options.size = size;
    options.fps = o.fps;
    options.max_frames = o.max_frames;
    options.loop = o.loop;
    options.fullscreen = o.fullscreen;
    const int64_t shown = play(libraries, clip, span_of(clip, o.span, command), options);
    std::printf("showed %lld frames\n", static_cast<long long>(shown));
}

}  // namespace

void register_play(CLI::App& app, const GlobalOptions& global) {
    CLI::App* command = app.add_subcommand("play", "Play the audio in a live window with a plug-in in time with it");
    auto o = std::make_shared<PlayCommandOptions>();
    command->add_option("plugin", o->plugin, "Plug-in shown first (name or path); default: the first found");
    command->add_option("-i,--input", o->input, "Audio file; default: the built-in demo signal");
    command->add_option("--size", o->size, "Initial window size WIDTHxHEIGHT")->default_val(kDefaultSize);
    command->add_option("--fps", o->fps, "Frames per second")->default_val(kDefaultFps);
    command->add_option("--frames", o->max_frames, "Quit after N frames");
    add_span_options(*command, o->span);
    command->add_flag("--loop", o->loop, "Start again at the end");
    command->add_flag("--fullscreen", o->fullscreen, "Start in fullscreen (F toggles)");
    command->callback([o, &global, command] { run(*o, global, *command); });
}

}  // namespace kivo::kviz
