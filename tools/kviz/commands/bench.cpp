// kviz bench: each plug-in's time per frame, and its ratio to a memset and a
// memcpy of the same frame buffer timed right before it, with the spread of
// the repetitions and a warning on standard error when the machine is busy.
#include <iostream>
#include <memory>

#include "commands/commands.h"
#include "commands/common.h"
#include "kivo/bench_core.h"

namespace kivo::kviz {

namespace {

struct BenchCommand {
    std::vector<std::string> plugins;
    std::vector<std::string> sizes;
    std::string input;
    bench::BenchOptions options;
};

}  // namespace

void register_bench(CLI::App& app, const GlobalOptions& global) {
    auto state = std::make_shared<BenchCommand>();
    CLI::App* command = app.add_subcommand(
        "bench", "Time every plug-in per frame against a memset and a memcpy of the same frame");
    command->add_option("plugins", state->plugins, "Plug-in names or library paths (default: every plug-in found)");
    command->add_option("--size", state->sizes, "Frame size WxH, repeatable (default: 640x480 1920x1080 3840x2160)")
        ->take_all();
    command->add_option("--frames", state->options.frames, "Timed frames per plug-in, size and repetition")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    command->add_option("--samples", state->options.samples, "Samples per channel in each frame's block")
        ->check(CLI::Range(1, 1 << 24))
        ->capture_default_str();
    command->add_option("--repetitions", state->options.repetitions, "Repetitions; the table shows medians and their spread")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
    command->add_option("-i,--input", state->input, "Audio file to play instead of the built-in demo signal")
        ->type_name("FILE");
    command->callback([state, &global] {
        bench::BenchOptions options = state->options;
        options.plugins = state->plugins;
        options.plugin_dirs = global.plugin_dirs;
        if (!state->sizes.empty()) {
            options.sizes.clear();
            for (const std::string& text : state->sizes) options.sizes.push_back(parse_size(text, "--size"));
        }
        if (!state->input.empty()) {
            AudioClip clip = load_input(state->input);
            options.clip_left = std::move(clip.left);
            options.clip_right = std::move(clip.right);
        }
        bench::run_bench(std::cout, std::cerr, options);
    });
}

}  // namespace kivo::kviz
