// kviz sheet: the contact sheet of every plug-in found, on the demo signal or an audio file.
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "commands/common.h"
#include "kivo/plugin_select.h"
#include "kviz/contact_sheet.h"
#include "kviz/demo_signal.h"
#include "kviz/error.h"
#include "kviz/output_file.h"
#include "kviz/png_io.h"
#include "kviz/render_loop.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

// Tied to the length of kDemoMoments, so a default sheet of the demo signal has one column for
// each picked moment. Adding a moment there widens the default sheet too.
constexpr int32_t kDefaultColumns = static_cast<int32_t>(kDemoMoments.size());
constexpr int32_t kMaxColumns = 32;
constexpr int32_t kMaxCellSide = 4096;
// A sheet beyond these is more than image viewers open (and a GiB of memory).
constexpr int64_t kMaxSheetSide = 32768;
// 268,435,456 pixels, a tighter limit than the side limit alone: a sheet 32768 wide may be at most
// 8192 high.
constexpr int64_t kMaxSheetPixels = int64_t(1) << 28;

// Filled in by the option parser and read by run(). The defaults for plugin, cell, columns and fps
// are given again in register_sheet, so change both places together.
struct SheetOptions {
    fs::path output;
    std::string input;
    std::string plugin = host::kAllPlugins;
    std::string cell = "320x180";
    int32_t columns = kDefaultColumns;
    double fps = kDefaultFps;
    bool force = false;
};

// Checks go from cheap to costly: option values first, then the target file, the plug-in search
// and the sheet size, and only then is audio loaded and anything rendered. Bad usage found here is
// thrown as UsageError.
void run(const SheetOptions& o, const GlobalOptions& global) {
    const host::FrameSize cell = parse_size(o.cell, "--cell");
    if (cell.width > kMaxCellSide || cell.height > kMaxCellSide) {
        throw UsageError("invalid --cell '" + o.cell + "': each side at most " + std::to_string(kMaxCellSide));
    }
    check_fps(o.fps);
    if (o.columns < 1 || o.columns > kMaxColumns) {
        throw UsageError("invalid --columns " + std::to_string(o.columns) + ": expected 1 to " + std::to_string(kMaxColumns));
    }
    std::string extension = o.output.extension().string();
    // Lowercases only this copy, so "sheet.PNG" is accepted and keeps its name on disk. The cast
    // to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".png") {
        throw UsageError("a contact sheet is a PNG file; name it with .png ('" + o.output.string() + "' given)");
    }
    check_target(o.output, o.force);
    const std::vector<fs::path> libraries = host::select_plugins(o.plugin, host::default_search_path(global.plugin_dirs));
    // The height depends on how many plug-ins were selected, so this check has to wait for the
    // search. The sides are compared before they are multiplied, which keeps the product at 2^30
    // or less.
    const SheetSize size = sheet_size(cell, o.columns, static_cast<int32_t>(libraries.size()));
    if (size.width > kMaxSheetSide || size.height > kMaxSheetSide || size.width * size.height > kMaxSheetPixels) {
        throw UsageError("a sheet of " + std::to_string(o.columns) + " columns of " + o.cell + " cells would be " +
                         std::to_string(size.width) + "x" + std::to_string(size.height) + " pixels; the most is " +
                         std::to_string(kMaxSheetSide) + " a side and " + std::to_string(kMaxSheetPixels / 1000000) +
                         " million pixels in all: use a smaller --cell or fewer --columns");
    }
    const AudioClip clip = load_input(o.input);

    SheetLayout layout;
    layout.cell = cell;
    layout.fps = o.fps;
    // The demo signal has a moment picked for each of its sections; other audio is sampled evenly.
    if (o.input.empty() && o.columns == kDefaultColumns) {
        // Taken whenever the column count equals the number of moments, even if --columns was
        // typed out.
        layout.moments.assign(kDemoMoments.begin(), kDemoMoments.end());
    } else {
        // The demo signal also comes here when --columns differs from the default, since the
        // picked moments would not fill the row.
        layout.moments = spread_moments(clip.seconds(), o.columns);
    }
    install_interrupt_handler();
    const Sheet sheet = build_sheet(libraries, clip, layout);
    // Skipped plug-ins don't stop the sheet. The reasons go to stderr, and the final line counts
    // sheet.rows rather than the libraries selected.
    for (const std::string& why : sheet.skipped) std::fprintf(stderr, "kviz: no row for it: %s\n", why.c_str());
    write_png(o.output, sheet.image.width, sheet.image.height, sheet.image.pixels.data(), o.force);
    std::printf("wrote the contact sheet of %d plug-in%s on %s to %s\n", sheet.rows, sheet.rows == 1 ? "" : "s",
                clip.origin.c_str(), o.output.c_str());
}

}  // namespace

void register_sheet(CLI::App& app, const GlobalOptions& global) {
    CLI::App* command = app.add_subcommand("sheet", "Write a contact sheet: a row of frames for each plug-in found");
    auto o = std::make_shared<SheetOptions>();
    command->add_option("-o,--output", o->output, "PNG file to write")->required()->type_name("FILE");
    command->add_option("-i,--input", o->input, "Audio file; default: the built-in demo signal")->type_name("FILE");
    command->add_option("--plugin", o->plugin, "One plug-in instead of all found")->default_val(host::kAllPlugins)->type_name("PLUGIN");
    command->add_option("--cell", o->cell, "Size of each frame WIDTHxHEIGHT")->default_val("320x180")->type_name("WxH");
    command->add_option("--columns", o->columns, "Frames per plug-in")->default_val(kDefaultColumns);
    command->add_option("--fps", o->fps, "Frames per second the plug-ins are driven at")->default_val(kDefaultFps);
    command->add_flag("--force", o->force, "Overwrite the file if it exists");
    // The options are bound to fields of o, so the shared pointer held by the callback keeps them
    // alive after this function returns. global is held by reference and read when the command
    // runs, so it must outlive the parsing.
    command->callback([o, &global] { run(*o, global); });
}

}  // namespace kivo::kviz
