/*
 * Runs a Windows program through Wine as a child process and hands back its exit status and
 * captured text, with helpers that turn paths between the two systems. The runner builds one
 * environment and one argument list, sends the child's streams to files, waits for it to end, and
 * only then reads those files. The path helpers and the scratch folder stand apart from it and
 * share no state with it.
 */
#include "wine_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace kivo::test {

namespace fs = std::filesystem;

// The path is made absolute first, since a drive path needs a root, and then cleaned of "." and
// ".." by text alone: /tmp/a/../b.exe becomes Z:\tmp\b.exe.
std::string windows_path(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

fs::path prefix_path(const std::string& windows) {
    std::string rest = windows.size() > 3 && windows.compare(0, 3, "C:\\") == 0 ? windows.substr(3) : windows;
    for (char& c : rest)
        if (c == '\\') c = '/';
    return fs::path(KIVO_WINE_PREFIX) / "drive_c" / rest;
}

WineRun run_under_wine(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& output_file,
                       const std::vector<std::string>& extra_environment) {
    // Wine's own settings: the suite's prefix, no debug channels, no offer to
    // install Mono or Gecko, no display.
    std::vector<std::string> environment = {"WINEPREFIX=" KIVO_WINE_PREFIX, "WINEDEBUG=-all",
                                            "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY="};
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Inherited Wine settings and the display are dropped, so a developer's own prefix cannot
        // compete with the one set above. The caller's extra entries do not pass through this
        // filter.
        if (entry.rfind("WINE", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0) environment.push_back(entry);
    }
    std::vector<std::string> words = {"wine", program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These arrays point into the strings of `words` and `environment`, so neither vector may
    // change from here until the spawn. Both arrays must end in a null pointer.
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Output to a file, never a pipe: Wine's helper processes may outlive the
    // program and would hold a pipe open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const fs::path error_file = output_file.string() + ".err";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "wine", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The spawn call returns its error number instead of setting errno.
    if (spawned != 0) throw std::runtime_error(std::string("cannot run wine: ") + std::strerror(spawned));
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so that case waits again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("lost the wine process");
    WineRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A file that cannot be opened reads as empty text, and every CR is dropped, even one with no
    // LF after it.
    auto read_all = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The C runtime writes text with CR LF.
        std::string lines;
        for (char c : text)
            if (c != '\r') lines += c;
        return lines;
    };
    run.output = read_all(output_file);
    run.errors = read_all(error_file);
    return run;
}

fs::path scratch_folder(const std::string& what) {
    // The process id keeps test processes running side by side apart. A second call with the same
    // name in one process empties the first call's folder.
    const fs::path folder = fs::path(KIVO_WINE_SCRATCH) / (what + "." + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

}  // namespace kivo::test
