// Loads one plug-in DLL as two private copies through the host library, as a
// Windows host showing two of the same plug-in side by side does (with
// --shared, as two plain loads instead), and prints what a test needs to
// judge it:
//   copy <path>        each copy's file, while it is loaded
//   first-pixels A B   the first byte of each copy's first frame
// A plug-in that counts its frames in a global draws the same first frame in
// both copies only if each has its own globals.
#include <process.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "kivo/host.h"

int main(int argc, char** argv) {
    const bool shared = argc == 3 && std::string(argv[1]) == "--shared";
    if (argc != 2 && !shared) {
        std::fprintf(stderr, "usage: private_copies [--shared] PLUGIN.dll\n");
        return 2;
    }
    try {
        const std::filesystem::path library = argv[argc - 1];
        auto open = shared ? kivo::host::PluginLibrary::open : kivo::host::PluginLibrary::open_private;
        kivo::host::PluginLibrary first = open(library);
        kivo::host::PluginLibrary second = open(library);
        uint8_t pixels[2][8 * 8 * 4] = {};
        int index = 0;
        for (const kivo::host::PluginLibrary* copy : {&first, &second}) {
            copy->init(8, 8);
            const float silence[64] = {};
            copy->render(silence, silence, 64, pixels[index++], 8, 8);
        }
        // The copies' files, in this process's folder of them.
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kivo-viz-" + std::to_string(_getpid()));
        std::error_code none;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, none))
            if (entry.is_regular_file()) std::printf("copy %s\n", entry.path().string().c_str());
        std::printf("first-pixels %d %d\n", pixels[0][0], pixels[1][0]);
        first.shutdown();
        second.shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "private_copies: %s\n", e.what());
        return 1;
    }
    return 0;
}
