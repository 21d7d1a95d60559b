// A libvlc of the tests' own and a player whose video lands in RGBA frames:
// the module as a program that embeds VLC meets it, with no sound device and
// no screen.
#pragma once

#include <vlc/vlc.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace kivo::test {

using Frames = std::vector<std::vector<uint8_t>>;

struct Size {
    int32_t width, height;
};

// How a libvlc plays: four times normal speed with every picture kept, for tests;
// or as a person plays a file, for timings.
enum class Pace { test, normal };

// libvlc with the module on VLC_PLUGIN_PATH as the visualisation, and no sound device.
class Vlc {
public:
    explicit Vlc(const std::vector<std::string>& options, Pace pace = Pace::test) {
        std::vector<std::string> args = {"--no-video-title-show", "--aout=adummy", "--no-spu", "--no-osd",
                                         "--audio-visual=kivo"};
        if (pace == Pace::test) {
            for (const char* arg : {"--rate=4", "--no-audio-time-stretch", "--no-drop-late-frames", "--no-stats"})
                args.push_back(arg);
        }
        args.insert(args.end(), options.begin(), options.end());
        std::vector<const char*> argv;
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        instance_ = libvlc_new(int(argv.size()), argv.data());
        if (instance_ != nullptr) libvlc_log_set(instance_, &Vlc::on_log, this);
    }
    ~Vlc() {
        if (instance_ == nullptr) return;
        libvlc_log_unset(instance_);
        libvlc_release(instance_);
    }
    Vlc(const Vlc&) = delete;
    Vlc& operator=(const Vlc&) = delete;

    libvlc_instance_t* get() const { return instance_; }
    std::string log() {
        std::lock_guard guard(lock_);
        return log_;
    }

private:
    static void on_log(void* data, int level, const libvlc_log_t* context, const char* format, va_list args) {
        auto* self = static_cast<Vlc*>(data);
        char line[2048];
        std::vsnprintf(line, sizeof line, format, args);
        const char* module = nullptr;
        const char* file = nullptr;
        unsigned number = 0;
        libvlc_log_get_context(context, &module, &file, &number);
        // The object's id tells two instances of one module apart.
        const char* object_name = nullptr;
        const char* header = nullptr;
        uintptr_t object = 0;
        libvlc_log_get_object(context, &object_name, &header, &object);
        std::lock_guard guard(self->lock_);
        self->log_ += std::to_string(level) + " " + (module ? module : "?") + "#" + std::to_string(object) + ": " +
                      line + "\n";
    }

    libvlc_instance_t* instance_ = nullptr;
    std::mutex lock_;
    std::string log_;
};

// What one instance of the kivo module said in a log of Vlc's: the file VLC loaded
// it from, the plug-in library it drew with, the sound's rate and, once it closed,
// how many frames it drew.
struct ModuleRun {
    std::string module_file;
    std::string library;
    int rate = 0;
    long long drawn = -1;  // -1 while it has not closed
};

inline std::vector<ModuleRun> module_runs(const std::string& log) {
    static const std::regex opened(R"(^\d+ kivo#(\d+): module (.+), for sound at (\d+) Hz$)");
    static const std::regex drawing(R"(^\d+ kivo#(\d+): drawing with .* \((.+)\) at \d+x\d+, \d+ fps$)");
    static const std::regex closed(R"(^\d+ kivo#(\d+): drew (\d+) frames)");
    std::vector<ModuleRun> runs;
    std::vector<std::string> objects;
    // The latest run of that object: VLC may give a new instance a freed one's id.
    const auto run_of = [&](const std::string& object) -> ModuleRun* {
        for (size_t i = objects.size(); i-- > 0;)
            if (objects[i] == object) return &runs[i];
        return nullptr;
    };
    std::istringstream lines(log);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, opened)) {
            objects.push_back(match[1]);
            runs.push_back({match[2], "", std::stoi(match[3]), -1});
        } else if (std::regex_match(line, match, drawing)) {
            if (ModuleRun* run = run_of(match[1])) run->library = match[2];
        } else if (std::regex_search(line, match, closed)) {
            if (ModuleRun* run = run_of(match[1])) run->drawn = std::stoll(match[2]);
        }
    }
    return runs;
}

// Empty when every kivo module that opened is the one at `expected`, else
// why not. An installed module (the vlc-plugin-kivo-viz package) lies in VLC's
// own plug-in folder, which VLC reads before VLC_PLUGIN_PATH; of two modules of
// one name and score it takes the first, so a test could pass or fail on that one.
// Every module VLC scans is mapped into the process, so the memory map alone
// does not tell which one runs; each instance names its own file instead.
inline std::string not_the_module(const std::vector<ModuleRun>& runs, const std::filesystem::path& expected) {
    if (runs.empty()) return "no kivo module opened (no \"module ..., for sound at\" line in VLC's log)";
    for (const ModuleRun& run : runs) {
        std::error_code error;
        if (run.module_file == expected.string() || std::filesystem::equivalent(run.module_file, expected, error))
            continue;
        return "VLC ran the kivo module at " + run.module_file + ", not " + expected.string() +
               ": an installed vlc-plugin-kivo-viz is read before VLC_PLUGIN_PATH; run the test through ctest, "
               "which gives it a VLC plug-in folder without it, or remove the package";
    }
    return "";
}

// One player whose video lands in RGBA frames of a fixed size, kept in order.
class Player {
public:
    // With `keep` false the frames are counted, not kept.
    Player(libvlc_instance_t* vlc, const std::filesystem::path& file, Size size, bool keep = true)
        : size_(size), keep_(keep), buffer_(bytes()) {
        libvlc_media_t* media = libvlc_media_new_path(vlc, file.c_str());
        player_ = libvlc_media_player_new_from_media(media);
        libvlc_media_release(media);
        libvlc_video_set_callbacks(player_, &Player::lock, nullptr, &Player::display, this);
        libvlc_video_set_format(player_, "RGBA", unsigned(size.width), unsigned(size.height), unsigned(size.width) * 4);
        libvlc_event_attach(libvlc_media_player_event_manager(player_), libvlc_MediaPlayerEndReached, &Player::on_end,
                            this);
        libvlc_event_attach(libvlc_media_player_event_manager(player_), libvlc_MediaPlayerEncounteredError,
                            &Player::on_end, this);
    }
    ~Player() { libvlc_media_player_release(player_); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void start() { libvlc_media_player_play(player_); }
    // Waits for the end of the file; false when it did not come in time.
    bool wait_for_end(std::chrono::seconds most = std::chrono::seconds(30)) {
        std::unique_lock guard(lock_);
        const bool ended = ended_cv_.wait_for(guard, most, [&] { return ended_; });
        guard.unlock();
        libvlc_media_player_stop(player_);
        return ended;
    }
    Frames frames() {
        std::lock_guard guard(lock_);
        return frames_;
    }
    size_t frame_count() {
        std::lock_guard guard(lock_);
        return shown_;
    }
    libvlc_media_player_t* get() const { return player_; }

private:
    size_t bytes() const { return size_t(size_.width) * size_t(size_.height) * 4; }
    static void* lock(void* data, void** planes) {
        auto* self = static_cast<Player*>(data);
        planes[0] = self->buffer_.data();
        return nullptr;
    }
    static void display(void* data, void*) {
        auto* self = static_cast<Player*>(data);
        std::lock_guard guard(self->lock_);
        ++self->shown_;
        if (self->keep_) self->frames_.push_back(self->buffer_);
    }
    static void on_end(const libvlc_event_t*, void* data) {
        auto* self = static_cast<Player*>(data);
        std::lock_guard guard(self->lock_);
        self->ended_ = true;
        self->ended_cv_.notify_all();
    }

    Size size_;
    bool keep_;
    std::vector<uint8_t> buffer_;
    size_t shown_ = 0;
    libvlc_media_player_t* player_ = nullptr;
    std::mutex lock_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
    Frames frames_;
};

}  // namespace kivo::test
