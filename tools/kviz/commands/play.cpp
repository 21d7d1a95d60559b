// kviz play: the live window, on a file or on what a capture device hears.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "commands/common.h"
#include "kviz/error.h"
#include "kviz/live_window.h"
#include "kivo/plugin_select.h"
#include "kviz/words.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

// Plays a file, the demo signal or a capture device in a live window, and lists the sound devices
// to choose from. The options parsed for play are gathered in one shared struct, which the
// callback hands to run. There they are checked first, then the plug-in list is put together with
// its starting entry, and last the sound is opened by one of two routes that end in the same
// report. The devices command stands apart and shares nothing with play but the global options.
struct PlayCommandOptions {
    std::string plugin = host::kAllPlugins;
    std::string input;
    std::string capture;
    std::string size = kDefaultSize;
    double fps = kDefaultFps;
    int64_t max_frames = 0;
    SpanOptions span;
    bool loop = false;
    bool fullscreen = false;
    bool overlay = false;
    fs::path trace;
};

// The option checks come before the plug-in search and the loading of audio, so a check that
// throws does so before the slower work. command is needed besides the values because it knows
// which options were really given.
void run(const PlayCommandOptions& o, const GlobalOptions& global, const CLI::App& command) {
    const host::FrameSize size = parse_size(o.size, "--size");
    check_fps(o.fps);
    check_frames(command, o.max_frames);
    // --capture may stand without a device name, so an empty o.capture cannot tell "not given"
    // from "the default device"; the count can.
    const bool capture = command.count("--capture") > 0;
    const host::SearchPath search = host::default_search_path(global.plugin_dirs);
    // Every plug-in found can be switched to; a named one is shown first.
    std::vector<fs::path> libraries = host::find_plugins(search);
    PlayOptions options;
    if (o.plugin != host::kAllPlugins) {
        // front() needs a non-empty result, so this relies on select_plugins to throw rather than
        // return nothing for a name it cannot find.
        const fs::path chosen = host::select_plugins(o.plugin, search).front();
        // fs::equivalent compares the files themselves, so a relative path or a symlink matches
        // the entry found by the search. With the error_code a path that cannot be examined counts
        // as different instead of throwing.
        const auto same = std::find_if(libraries.begin(), libraries.end(), [&](const fs::path& p) {
            std::error_code ec;
            return fs::equivalent(p, chosen, ec);
        });
        // A plug-in from outside the search path goes in at the front, and first_plugin keeps its
        // default. One already found stays where it is: a match at the third entry sets
        // first_plugin to 2, and the switching order is unchanged.
        if (same == libraries.end()) libraries.insert(libraries.begin(), chosen);
        else options.first_plugin = size_t(same - libraries.begin());
    } else if (libraries.empty()) {
        host::select_plugins(host::kAllPlugins, search);  // throws the message for an empty search path
    }
    options.size = size;
    options.fps = o.fps;
    options.max_frames = o.max_frames;
    options.loop = o.loop;
    options.fullscreen = o.fullscreen;
    options.overlay = o.overlay;
    options.verbose = global.verbose;
    options.trace = o.trace;
    PlayReport report;
    if (capture) {
        // A capture has no clip, so no span is worked out and the title is left as PlayOptions has
        // it.
        report = play_capture(libraries, o.capture, options);
    } else {
        // The clip is a local that lives until play returns. The title is the bare file name:
        // "music/song.ogg" gives "song.ogg".
        const AudioClip clip = load_input(o.input);
        options.title = o.input.empty() ? "demo signal" : fs::path(o.input).filename().string();
        report = play(libraries, clip, span_of(clip, o.span, command), options);
    }
    std::printf("showed %s", count_of(report.shown, "frame").c_str());
    // The difference is printed just when positive: 100 shown of 103 rendered adds "3 more", and
    // equal counts add nothing.
    if (report.rendered > report.shown) {
        std::printf(" (%lld more drawn unshown, to keep up with the sound)",
                    static_cast<long long>(report.rendered - report.shown));
    }
    std::printf("\n");
}

}  // namespace

void register_play(CLI::App& app, const GlobalOptions& global) {
    CLI::App* command = app.add_subcommand("play", "Play the audio in a live window with a plug-in in time with it");
    // Setting a footer replaces the old one, so the present text is read first and put back below
    // the keys.
    command->footer(std::string("Keys in the window: ") + kPlayKeys + ".\n\n" + command->get_footer());
    // The options write into the fields of this struct during parsing, after this function has
    // returned; the callback's shared_ptr keeps it alive until then.
    auto o = std::make_shared<PlayCommandOptions>();
    command->add_option("plugin", o->plugin, "Plug-in shown first (name or path); default: the first found");
    auto* input = command->add_option("-i,--input", o->input, "Audio file; default: the built-in demo signal")->type_name("FILE");
    auto* capture = command->add_option("--capture", o->capture,
                                        "Show what a capture device hears instead (a microphone, or the monitor of "
                                        "the output to show what the machine plays); default: the system's default; "
                                        "kviz devices lists them")
                        ->expected(0, 1)
                        ->type_name("[DEVICE]");
    command->add_option("--size", o->size, "Initial window size WIDTHxHEIGHT")->default_val(kDefaultSize)->type_name("WxH");
    command->add_option("--fps", o->fps, "Frames per second")->default_val(kDefaultFps);
    command->add_option("--frames", o->max_frames, "Quit once the first N frames are drawn");
    // This must come before the loop over --start and --duration below, since get_option throws
    // for an option not yet added.
    add_span_options(*command, o->span);
    auto* loop = command->add_flag("--loop", o->loop, "Start again at the end");
    // A live stream has no file, start, length or end to go back to.
    for (const char* name : {"--start", "--duration"}) capture->excludes(command->get_option(name));
    // Exclusion in CLI11 works both ways, so the order on the command line does not matter.
    capture->excludes(input);
    capture->excludes(loop);
    command->add_flag("--fullscreen", o->fullscreen, "Start in fullscreen (F toggles)");
    command->add_flag("--overlay", o->overlay, "Start with the line of time, plug-in and frame rate shown (T toggles)");
    command->add_option("--trace", o->trace,
                        "Write a line per frame drawn to FILE: its block, whether it was shown, its size, a checksum of its pixels")
        ->type_name("FILE");
    // The raw command pointer is good for as long as the app, which owns its subcommands.
    command->callback([o, &global, command] { run(*o, global, *command); });
}

void register_devices(CLI::App& app, const GlobalOptions& global) {
    CLI::App* command = app.add_subcommand("devices", "List the sound devices: playback, and capture for play --capture");
    command->callback([&global] {
        const AudioDevices devices = list_audio_devices(global.verbose);
        std::printf("sound system: %s\n", devices.driver.c_str());
        // The default is marked by comparing names: A and B with default B print "A" and "B
        // (default)". With no names, a known default is still printed alone, and "(none)" appears
        // when that is absent too.
        auto section = [](const char* title, const std::vector<std::string>& names, const std::optional<std::string>& fallback) {
            std::printf("%s:\n", title);
            if (names.empty() && !fallback) std::printf("  (none)\n");
            if (names.empty() && fallback) std::printf("  %s (default)\n", fallback->c_str());
            for (const std::string& name : names) {
                std::printf("  %s%s\n", name.c_str(), fallback && *fallback == name ? " (default)" : "");
            }
        };
        section("playback", devices.playback, devices.default_playback);
        section("capture (kviz play --capture NAME)", devices.capture, devices.default_capture);
    });
}

}  // namespace kivo::kviz
