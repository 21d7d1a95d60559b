// Helpers for the kviz tests: audio files written with libsndfile, a scratch
// folder per test, and running the built kviz binary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kivo::test {

// Interleaved samples, `channels` per frame, written in the format given
// (SF_FORMAT_WAV | SF_FORMAT_PCM_16 and the like).
void write_audio(const std::filesystem::path& file, int32_t sample_rate, int32_t channels,
                 const std::vector<float>& interleaved, int format);

// A signal whose every sample is exact in 16-bit PCM, so WAV and FLAC decode alike.
std::vector<float> pcm16_signal(int64_t frames, uint32_t seed);

// A 16-bit WAV of two such signals (seeds 3 and 8); one channel is the first alone.
void write_pcm16_wav(const std::filesystem::path& file, int32_t rate, int32_t channels, int64_t frames);

// The index of the first frame that differs, or -1 when both lists of frames are equal.
long first_difference(const std::vector<std::vector<uint8_t>>& a, const std::vector<std::vector<uint8_t>>& b);

// A fresh empty folder under the test's temporary folder.
std::filesystem::path scratch_folder(const std::string& name);

// The files in a folder, hidden ones included, sorted by name.
std::vector<std::string> files_in(const std::filesystem::path& folder);

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
    int64_t peak_resident_kib = 0;  // the child's largest resident size
};

// Runs a program (a path, or a name looked up on PATH) with the arguments and
// standard input from `input`; `env` sets (or, with an empty value, removes) variables.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {},
                      const std::filesystem::path& input = "/dev/null");

// Runs the built kviz, as run_program does.
RunResult run_kviz(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                   const std::filesystem::path& input = "/dev/null");

// Runs the built kviz with its standard error on a terminal (a pseudo-terminal
// `columns` wide), as a user watching its progress has it; `err` is all that
// terminal was sent, redrawing included.
RunResult run_kviz_on_terminal(const std::vector<std::string>& args, int columns = 120);

// Arguments as a reader would type them, for naming a case: "render '' -o out".
std::string command_line(const std::vector<std::string>& args);

// Whether an executable of that name is on PATH.
bool on_path(const std::string& program);

// Starts kviz, waits until `ready()` holds, then presses Ctrl-C (SIGINT) and
// waits for it to end. exit_code is -1 when it ended before being interrupted.
RunResult run_kviz_interrupted(const std::vector<std::string>& args, const std::function<bool()>& ready,
                               const std::map<std::string, std::string>& env = {});

}  // namespace kivo::test
