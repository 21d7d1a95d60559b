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
    std::string errors;  // its standard error (Wine's own lines among them)
};

// Z:\... for a Linux path: Wine maps the Linux root to Z:.
std::string windows_path(const std::filesystem::path& path);

// Runs `program` (a Linux path to a .exe) with `arguments` under Wine, with
// `environment` ("NAME=value") added to this process's, its standard output
// to `output_file` and its standard error to `output_file`.err (both read back
// into the result). Throws std::runtime_error when Wine cannot be run.
WineRun run_under_wine(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& output_file, const std::vector<std::string>& environment = {});

// The Linux path of a path Wine gives as C:\...: under the prefix's drive_c.
std::filesystem::path prefix_path(const std::string& windows);

// A fresh folder of its own for one test, under the build's temporary folder.
std::filesystem::path scratch_folder(const std::string& what);

}  // namespace kivo::test
