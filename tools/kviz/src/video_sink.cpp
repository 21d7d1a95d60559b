#include "kviz/video_sink.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kviz/error.h"

extern char** environ;

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEncoder = "ffmpeg";

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string exit_text(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

int wait_for(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

bool is_mp4_family(const fs::path& file) {
    const std::string ext = file.extension().string();
    return ext == ".mp4" || ext == ".m4v" || ext == ".mov";
}

}  // namespace

std::optional<fs::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string list(path);
    size_t start = 0;
    while (start <= list.size()) {
        const size_t colon = std::min(list.find(':', start), list.size());
        const fs::path folder = colon > start ? fs::path(list.substr(start, colon - start)) : fs::path(".");
        const fs::path candidate = folder / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = colon + 1;
    }
    return std::nullopt;
}

std::vector<std::string> ffmpeg_arguments(const VideoSettings& settings, const fs::path& encoded_file) {
    std::vector<std::string> args = {
        kEncoder, "-hide_banner", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", "rgba",
        "-video_size", std::to_string(settings.width) + "x" + std::to_string(settings.height),
        "-framerate", number_text(settings.fps), "-i", "pipe:0"};
    if (!settings.audio.empty()) {
        args.insert(args.end(), {"-i", settings.audio.string(), "-map", "0:v:0", "-map", "1:a:0"});
    }
    // 4:2:0 is what players everywhere decode; RGBA input would otherwise give 4:4:4.
    args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    if (is_mp4_family(encoded_file)) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(encoded_file.string());
    return args;
}

VideoSink::VideoSink(const VideoSettings& settings) : settings_(settings), staged_(settings.output, settings.force) {
    if (settings_.output.extension().empty()) {
        throw Error("video file '" + settings_.output.string() + "' needs an extension that names its format (.mp4, .mkv, .webm)");
    }
    if (settings_.width % 2 != 0 || settings_.height % 2 != 0) {
        throw Error("a video needs an even width and height (" + std::to_string(settings_.width) + "x" +
                    std::to_string(settings_.height) + " given)");
    }
    const std::optional<fs::path> program = find_program(kEncoder);
    if (!program) {
        throw Error("ffmpeg was not found on PATH; install it (apt-get install ffmpeg) to render videos, "
                    "or render PNG frames with -o DIR");
    }
    // A write to a pipe whose reader is gone must fail with EPIPE, not kill kviz.
    ::signal(SIGPIPE, SIG_IGN);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw Error(std::string("cannot make a pipe for ffmpeg: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    const std::vector<std::string> args = ffmpeg_arguments(settings_, staged_.temp_path());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program->c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[0]);
    if (spawned != 0) {
        ::close(fds[1]);
        throw Error("cannot start " + program->string() + ": " + std::strerror(spawned));
    }
    child_ = child;
    pipe_ = fds[1];
}

VideoSink::~VideoSink() { abandon(); }

void VideoSink::abandon() noexcept {
    if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
    if (child_ > 0) {
        kill(child_, SIGTERM);
        wait_for(std::exchange(child_, -1));
    }
}

void VideoSink::write(const host::Frame& frame) {
    if (frame.size != host::FrameSize{settings_.width, settings_.height}) throw Error("frame size changed during a video");
    const uint8_t* data = frame.pixels.data();
    size_t left = frame.byte_count();
    while (left > 0) {
        const ssize_t wrote = ::write(pipe_, data, left);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            ::close(std::exchange(pipe_, -1));
            const int status = wait_for(std::exchange(child_, -1));
            throw Error("ffmpeg stopped before the video was complete (" + exit_text(status) + "); no video was written to '" +
                        settings_.output.string() + "'");
        }
        data += wrote;
        left -= size_t(wrote);
    }
}

void VideoSink::finish() {
    ::close(std::exchange(pipe_, -1));
    const int status = wait_for(std::exchange(child_, -1));
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw Error("ffmpeg failed (" + exit_text(status) + "); no video was written to '" + settings_.output.string() + "'");
    }
    staged_.commit();
}

}  // namespace kivo::kviz
