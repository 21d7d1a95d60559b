/*
 * Makes deterministic test audio, gives each test its own folder, and starts programs to collect
 * their exit code, output and peak memory. Every child goes through spawn and, unless it ends
 * before it can be interrupted, through wait_for, which reaps it and reads its logs. The two log
 * files are shared by all runs of a process and truncated at each spawn, so one run must be
 * collected before the next starts. Folders and logs live under one root named after the process
 * id, which is deleted after the last test.
 */
#include "kviz_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace kivo::test {

namespace fs = std::filesystem;

namespace {

// The process id keeps test binaries running at the same time out of each other's files.
fs::path own_temp_root() { return fs::path(::testing::TempDir()) / ("kviz_" + std::to_string(getpid())); }

// The scratch folders and logs of this process go when its tests are done.
class RemoveScratch : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        // With an error code this overload does not throw, so a folder that cannot be deleted does
        // not fail a finished run.
        fs::remove_all(own_temp_root(), ec);
    }
};
// The variable exists so that the registration happens during static initialisation, before the
// tests run. GoogleTest owns the environment and deletes it.
const auto* const kRemoveScratch = ::testing::AddGlobalTestEnvironment(new RemoveScratch);

}  // namespace

void write_audio(const fs::path& file, int32_t sample_rate, int32_t channels, const std::vector<float>& interleaved,
                 int format) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (out == nullptr) throw std::runtime_error("cannot write test audio " + file.string() + ": " + sf_strerror(nullptr));
    // Counts whole frames only: 7 samples in 2 channels give 3 frames, and the last sample is not
    // written.
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    sf_count_t wrote = 0;
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
        // libsndfile scales floats by 32767 on writing and by 1/32768 on reading;
        // writing the integers keeps 16-bit-exact samples exact through the file.
        std::vector<short> pcm(interleaved.size());
        // Undoes the division by 32768 in pcm16_signal: 0.25 becomes 8192. Samples must lie from
        // -1 to 32767/32768 to fit a short.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>(std::lround(interleaved[i] * 32768.0f));
        wrote = sf_writef_short(out, pcm.data(), frames);
    } else {
        wrote = sf_writef_float(out, interleaved.data(), frames);
    }
    sf_close(out);
    if (wrote != frames) throw std::runtime_error("short write of test audio " + file.string());
}

std::vector<float> pcm16_signal(int64_t frames, uint32_t seed) {
    std::vector<float> samples(static_cast<size_t>(frames));
    // Unsigned arithmetic wraps by definition, so a seed gives the same signal on every run.
    uint32_t state = seed * 2654435761u + 7;
    for (int64_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        const double tone = 0.5 * std::sin(double(i) * (0.02 + 0.01 * (seed % 3))) + 0.3 * std::sin(double(i) * 0.0031);
        // Uses the upper 16 bits of the state, as the low bits of such a generator repeat after
        // short periods. The result lies from -0.15 up to just under 0.15.
        const double noise = (double(state >> 16) / 65536.0 - 0.5) * 0.3;
        const auto level = static_cast<int32_t>(std::lround((tone + noise) * 20000.0));
        // Tone and noise together stay within 0.95, so levels stay within 19000 and the clamp is
        // only a guard. A 16-bit integer divided by 32768 is exact in a float.
        samples[size_t(i)] = float(std::clamp(level, -32768, 32767)) / 32768.0f;
    }
    return samples;
}

// Takes 1 or 2 channels; the interleaving below supplies no samples for more.
void write_pcm16_wav(const fs::path& file, int32_t rate, int32_t channels, int64_t frames) {
    const std::vector<float> left = pcm16_signal(frames, 3);
    const std::vector<float> right = pcm16_signal(frames, 8);
    std::vector<float> interleaved;
    for (int64_t i = 0; i < frames; ++i) {
        interleaved.push_back(left[size_t(i)]);
        if (channels == 2) interleaved.push_back(right[size_t(i)]);
    }
    write_audio(file, rate, channels, interleaved, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

long first_difference(const std::vector<std::vector<uint8_t>>& a, const std::vector<std::vector<uint8_t>>& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i]) return long(i);
    // When one list is a prefix of the other, the first extra frame counts as the difference: 3
    // frames against 5 that begin alike give 3.
    return a.size() == b.size() ? -1 : long(common);
}

fs::path scratch_folder(const std::string& name) {
    // Null outside a running test, so this may be called only from within one.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = std::string(test->test_suite_name()) + "_" + test->name() + "_" + name;
    // Names of parameterised suites and tests contain slashes, which would otherwise create nested
    // folders.
    std::replace(unique.begin(), unique.end(), '/', '_');
    const fs::path folder = own_temp_root() / "scratch" / unique;
    // Clears what an earlier repeat of the test left. Asking twice for the same name in one test
    // also empties the first folder.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    // A folder that is missing or unreadable yields an empty list instead of an exception.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

std::string slurp(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

namespace {

struct Running {
    pid_t pid = -1;
    fs::path out_file;
    fs::path err_file;
};

// `err_fd` >= 0: the child's standard error is that descriptor instead of a log file.
Running spawn(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const fs::path& input, int err_fd = -1) {
    const fs::path logs = own_temp_root() / "run";
    fs::create_directories(logs);
    Running running{-1, logs / "stdout", logs / "stderr"};

    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_text, so they are taken only after it has stopped growing; a
    // reallocation would leave them dangling.
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        // Inherited entries named in `env` are dropped here and the non-empty ones added back
        // below. {"A": "1", "B": ""} thus replaces A and removes B, with no duplicate keys.
        if (env.count(key) == 0) env_text.push_back(entry);
    }
    for (const auto& [key, value] : env)
        if (!value.empty()) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, running.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The duplicate made by dup2 does not inherit close-on-exec, so the child keeps descriptor 2
    // while the original closes when the program starts.
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, running.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int spawned = posix_spawnp(&running.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    return running;
}

RunResult wait_for(const Running& running) {
    int status = 0;
    rusage usage{};
    wait4(running.pid, &status, 0, &usage);
    RunResult result;
    // A child killed by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(running.out_file);
    result.err = slurp(running.err_file);
    result.peak_resident_kib = usage.ru_maxrss;
    return result;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const fs::path& input) {
    return wait_for(spawn(program, args, env, input));
}

RunResult run_kviz(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   const fs::path& input) {
    return run_program(KVIZ_BINARY, args, env, input);
}

RunResult run_kviz_on_terminal(const std::vector<std::string>& args, int columns) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) throw std::runtime_error("cannot open a pseudo-terminal");
    const int side = ::open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (side < 0) throw std::runtime_error("cannot open the pseudo-terminal's other side");
    winsize size{};
    size.ws_row = 50;
    size.ws_col = static_cast<unsigned short>(columns);
    // Set before the child starts, so that it finds the requested width from its first query.
    ioctl(side, TIOCSWINSZ, &size);
    // The parent closes its own copy of this side right after. While that stayed open, the read
    // loop would not see the terminal end and would block.
    const Running running = spawn(KVIZ_BINARY, args, {}, "/dev/null", side);
    ::close(side);
    // Read as it comes, so the child never waits on a full terminal; the read
    // fails once the child has closed its side.
    std::string sent;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got > 0) sent.append(buffer, size_t(got));
        else if (got < 0 && errno == EINTR) continue;
        else break;
    }
    ::close(terminal);
    RunResult result = wait_for(running);
    // Replaces the log text read by wait_for, since this child's standard error went to the
    // terminal and not to the log.
    result.err = sent;
    return result;
}

RunResult run_kviz_interrupted(const std::vector<std::string>& args, const std::function<bool()>& ready,
                               const std::map<std::string, std::string>& env) {
    const Running running = spawn(KVIZ_BINARY, args, env, "/dev/null");
    constexpr auto kPoll = std::chrono::milliseconds(5);
    constexpr int kPolls = 6000;  // half a minute at most
    for (int i = 0; i < kPolls && !ready(); ++i) {
        int status = 0;
        // WNOHANG returns 0 while the child is still running. A match means it has been reaped
        // here, so this path must not go on to wait_for.
        if (waitpid(running.pid, &status, WNOHANG) == running.pid) {
            RunResult early;
            early.exit_code = -1;
            early.err = "kviz ended before it was interrupted: " + slurp(running.err_file);
            return early;
        }
        std::this_thread::sleep_for(kPoll);
    }
    // Also reached when the polls run out before `ready()` holds. The child has not been reaped
    // yet, so its process id cannot have passed to another process.
    kill(running.pid, SIGINT);
    return wait_for(running);
}

std::string command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        line += arg.empty() || arg.find(' ') != std::string::npos ? "'" + arg + "'" : arg;
    }
    return line;
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "";
    size_t start = 0;
    // The comparison includes the end so that the last entry is checked. For "/bin:/usr/bin" start
    // goes 0, 5, 14, and 14 exceeds the length of 13.
    while (start <= list.size()) {
        const size_t colon = std::min(list.find(':', start), list.size());
        const fs::path candidate = fs::path(list.substr(start, colon - start)) / program;
        // Empty entries are skipped, so an unset or empty PATH gives false.
        if (colon > start && access(candidate.c_str(), X_OK) == 0) return true;
        start = colon + 1;
    }
    return false;
}

}  // namespace kivo::test
