// Running a Windows program of the Windows build under the suite's Wine
// server (the `wine` fixture's prefix), for the tests that need Wine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kivo::test {

struct WineRun {
    int status = -1;     // the program's exit status; -1 when it did not exit normally
    std::string output;  // its standard output
};

// Z:\... for a Linux path: Wine maps the Linux root to Z:.
std::string windows_path(const std::filesystem::path& path);

// Runs `program` (a Linux path to a .exe) with `arguments` under Wine, its
// standard output to `output_file` (read back into the result), its standard
// error to this process's. Throws std::runtime_error when Wine cannot be run.
WineRun run_under_wine(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& output_file);

// A fresh folder of its own for one test, under the build's temporary folder.
std::filesystem::path scratch_folder(const std::string& what);

}  // namespace kivo::test
