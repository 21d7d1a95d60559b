/*
 * Shows plug-ins in an SDL window in time with a clip or a capture device. An audio callback
 * shares samples and positions with the main thread through a feed struct under the device lock,
 * and a LiveSource turns them into the frame being heard. The loop in run_window handles keys,
 * asks the schedule which frames are due, renders them all in order, shows the last and waits for
 * the next. Entry points build the stderr guard, the SDL session and the source in that order, so
 * the device closes before SDL quits and stderr comes back last.
 */
#include "kviz/live_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "kivo/bitmap_font.h"
#include "kivo/host.h"
#include "kivo/trace_log.h"
#include "kviz/error.h"
#include "kviz/live_schedule.h"
#include "kviz/png_io.h"
#include "kviz/render_loop.h"
#include "kviz/words.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

const char* const kPlayKeys =
    "1-9 or arrows switch plug-in, space pauses, , and . seek 5 s back and ahead, Home goes to the start, "
    "- and = turn the volume down and up, M mutes, T shows time and frame rate, F toggles fullscreen, "
    "Esc or Q quits";

namespace {

// The device takes the sound in chunks of this many samples; the heard
// position is interpolated within a chunk from the clock.
constexpr Uint16 kPlaybackChunk = 1024;
constexpr double kSeekSeconds = 5.0;
constexpr float kVolumeStep = 0.1f;
constexpr int kCaptureRate = 48000;
// Captured sound the audio thread may hold while the window is busy.
constexpr double kCaptureHoldSeconds = 2.0;
// The longest wait between looks at the keyboard.
constexpr Uint32 kMaxWaitMs = 10;
constexpr double kOverlayRefreshSeconds = 0.25;
constexpr int32_t kOverlayScale = 2;
constexpr std::array<uint8_t, 3> kOverlayColour = {230, 230, 230};

const char* const kNoSoundHint = "to watch without sound, set SDL_AUDIODRIVER=dummy";
const char* const kNoDisplayHint =
    "set DISPLAY or WAYLAND_DISPLAY, or SDL_VIDEODRIVER=dummy to run without a window";

// SDL and the sound libraries beneath it print their own diagnostics on
// stderr while they probe for devices; kviz says what failed in one line of
// its own, so their chatter goes to /dev/null unless --verbose.
class QuietStderr {
public:
    // With verbose set, saved_ stays -1, which makes the destructor leave stderr alone.
    explicit QuietStderr(bool verbose) {
        if (verbose) return;
        // Text already buffered must go out before the descriptor changes, or it would land in
        // /dev/null.
        std::fflush(stderr);
        // The swap is made on the descriptor rather than on the C stream, so libraries that write
        // to it directly are silenced too. The copy in saved_ is the way back.
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;
    ~QuietStderr() {
        if (saved_ < 0) return;
        // Anything buffered during the quiet time is flushed while the descriptor still leads to
        // /dev/null.
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_ = -1;
};

class SdlSession {
public:
    SdlSession(Uint32 subsystems, bool verbose) {
        // Ctrl-C is kviz's own (exit status 130), not a window close.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (verbose) SDL_LogSetAllPriority(SDL_LOG_PRIORITY_INFO);
        // Each subsystem is started on its own so that a failure can name what was wanted and give
        // a fitting hint.
        if (SDL_Init(SDL_INIT_EVENTS) != 0) fail("cannot start SDL", "");
        if ((subsystems & SDL_INIT_VIDEO) != 0) {
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fail("cannot open a window", kNoDisplayHint);
            // Without a display SDL falls back to drawing off screen, where nobody sees
            // the window; that is only wanted when asked for by name.
            const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
            if (!is_headless_driver(chosen) && is_headless_driver(SDL_GetCurrentVideoDriver())) {
                // SDL itself reported no failure here, so an error text is set for fail to pick
                // up.
                SDL_SetError("no display found");
                fail("cannot open a window", kNoDisplayHint);
            }
        }
        if ((subsystems & SDL_INIT_AUDIO) != 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            fail("cannot start the sound system", kNoSoundHint);
        }
    }
    SdlSession(const SdlSession&) = delete;
    SdlSession& operator=(const SdlSession&) = delete;
    ~SdlSession() { SDL_Quit(); }

private:
    static bool is_headless_driver(const char* driver) {
        if (driver == nullptr) return false;
        const std::string name = driver;
        return name == "offscreen" || name == "dummy" || name == "evdev";
    }

    // The message is built before SDL_Quit, while SDL's error text is still there. SDL_Quit is
    // called here because a constructor that throws never reaches its destructor.
    [[noreturn]] static void fail(const std::string& what, const std::string& hint) {
        std::string message = what + ": " + SDL_GetError();
        if (!hint.empty()) message += " (" + hint + ")";
        SDL_Quit();
        throw Error(message);
    }
};

// Overloads on the pointer type let one deleter serve windows, renderers and textures.
struct SdlDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};

class AudioDevice {
public:
    AudioDevice() = default;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;
    ~AudioDevice() { close(); }
    // A failure shows as id 0, which is never a valid device, and callers must test is_open. SDL
    // opens the device paused, so no callback asks for sound yet.
    void open(const char* name, bool capture, const SDL_AudioSpec& want, int allowed_changes) {
        id_ = SDL_OpenAudioDevice(name, capture ? 1 : 0, &want, &have_, allowed_changes);
    }
    void close() {
        if (id_ != 0) SDL_CloseAudioDevice(id_);
        id_ = 0;
    }
    bool is_open() const { return id_ != 0; }
    SDL_AudioDeviceID id() const { return id_; }
    const SDL_AudioSpec& spec() const { return have_; }

private:
    SDL_AudioDeviceID id_ = 0;
    SDL_AudioSpec have_{};
};

// Holds the device's callback off while the main thread reads or moves what it shares.
class DeviceLock {
public:
    // SDL does not run the callback while this lock is held, so the scopes that take it do little
    // work; a callback held up too long is heard as a gap.
    explicit DeviceLock(SDL_AudioDeviceID id) : id_(id) { SDL_LockAudioDevice(id_); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock() { SDL_UnlockAudioDevice(id_); }

private:
    SDL_AudioDeviceID id_;
};

std::string clock_text(double seconds) {
    // Counting in whole tenths cuts rather than rounds: 75.37 seconds becomes 753 tenths and
    // prints as 1:15.3. Negative times print as zero.
    const auto tenths = static_cast<int64_t>(std::max(seconds, 0.0) * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

// The pointers are borrowed from the source. For a capture they hold only until heard_frame or
// forget_before next changes its buffers.
struct BlockView {
    const float* left = nullptr;
    const float* right = nullptr;
    int32_t count = 0;
    int64_t first = 0;  // where the block starts, for the trace
};

// Where the frames come from: a clip being played, or a capture device. It
// opens paused; set_paused(false) starts the sound.
class LiveSource {
public:
    virtual ~LiveSource() = default;
    // The frame being heard now; -1 before the first one.
    virtual int64_t heard_frame() = 0;
    // Seconds until `frame` is due.
    virtual double seconds_until(int64_t frame) = 0;
    virtual BlockView block(int64_t frame) = 0;
    virtual bool finished() = 0;
    virtual void set_paused(bool paused) = 0;
    // The frame to start afresh at after a seek; -1 when this source cannot seek.
    virtual int64_t seek_by(double /*seconds*/) { return -1; }
    virtual int64_t seek_home() { return -1; }
    // A source that plays nothing has no gain to set, so the default ignores it.
    virtual void set_gain(float /*gain*/) {}
    // Frames before `frame` are no longer needed.
    virtual void forget_before(int64_t /*frame*/) {}
    virtual std::string time_text() = 0;
};

// What the playback callback shares with the main thread, under the device lock.
struct PlaybackFeed {
    const AudioClip* clip = nullptr;
    // The span gives positions in the clip, while next, chunk_start and the anchor count session
    // samples, which start at 0 and run on over every lap.
    host::SampleRange span;
    bool loop = false;
    int64_t next = 0;         // session sample handed over next
    int64_t chunk_start = 0;  // the first sample of the chunk handed over last
    HeardAnchor anchor;
    float gain = 1.0f;
};

// Runs on SDL's audio thread with the device lock held, so it may use the feed without locking. It
// first notes which sample begins to play and when, then fills the new chunk.
extern "C" void feed_playback(void* user, Uint8* stream, int length) {
    auto& feed = *static_cast<PlaybackFeed*>(user);
    auto* out = reinterpret_cast<float*>(stream);
    // A stereo frame of two floats is 8 bytes, so a chunk of 1024 frames arrives as 8192 bytes.
    const int frames = length / int(2 * sizeof(float));
    // The device asks for more as the chunk given last begins to play.
    feed.anchor.sample = feed.chunk_start;
    feed.anchor.since = SDL_GetPerformanceCounter();
    // The device now holds the chunk starting to play and the one being filled. With chunk_start
    // at 1024, next at 2048 and 1024 frames asked for, the reach is 2048 samples, beyond which the
    // clock must not carry the heard position.
    feed.anchor.reach = feed.next + frames - feed.chunk_start;
    feed.chunk_start = feed.next;
    const int64_t count = feed.span.count;
    for (int i = 0; i < frames; ++i) {
        int64_t at = feed.next + i;
        // Only the index into the clip wraps; next keeps growing, so the lap can still be worked
        // out from it.
        if (feed.loop) at %= count;
        float l = 0.0f, r = 0.0f;
        // Past the end of a clip that does not loop, the output stays silent.
        if (at < count) {
            l = feed.clip->left[size_t(feed.span.first + at)] * feed.gain;
            r = feed.clip->right[size_t(feed.span.first + at)] * feed.gain;
        }
        out[2 * i] = l;
        out[2 * i + 1] = r;
    }
    feed.next += frames;
}

class PlaybackSource final : public LiveSource {
public:
    // The clip is held by reference and must outlive the source. The feed is filled before the
    // device opens, since the callback works from it.
    PlaybackSource(const AudioClip& clip, host::SampleRange span, const host::FrameTiming& timing, bool loop)
        : clip_(clip), timeline_(timing, span.count, loop), loop_(loop), ticks_(double(SDL_GetPerformanceFrequency())) {
        feed_.clip = &clip;
        feed_.span = span;
        feed_.loop = loop;
        SDL_AudioSpec want{};
        want.freq = clip.sample_rate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = kPlaybackChunk;
        want.callback = feed_playback;
        want.userdata = &feed_;
        // Allowing no changes makes SDL convert between this format and the hardware's, so the
        // callback can rely on stereo floats at the clip's rate.
        device_.open(nullptr, false, want, 0);
        if (!device_.is_open()) {
            throw Error(std::string("cannot open a sound device: ") + SDL_GetError() + " (" + kNoSoundHint + ")");
        }
    }

    int64_t heard_frame() override { return timeline_.frame_heard(heard()); }
    // The result is negative when the frame is already overdue.
    double seconds_until(int64_t frame) override {
        return double(timeline_.first_sample(frame) - heard()) / clip_.sample_rate;
    }
    BlockView block(int64_t frame) override {
        const host::SampleRange b = timeline_.block(frame);
        return {clip_.left.data() + b.first, clip_.right.data() + b.first, b.sample_count(), b.first};
    }
    bool finished() override { return timeline_.finished(heard()); }

    void set_paused(bool paused) override {
        {
            const DeviceLock lock(device_.id());
            const uint64_t now = SDL_GetPerformanceCounter();
            // The position reached so far becomes the new anchor. On a pause it is then frozen
            // there; on resuming, the clock counts from now, so the time spent paused is not taken
            // for sound heard.
            feed_.anchor.sample = heard_sample(feed_.anchor, now, ticks_, clip_.sample_rate);
            feed_.anchor.since = now;
            feed_.anchor.frozen = paused;
        }
        SDL_PauseAudioDevice(device_.id(), paused ? 1 : 0);
    }

    // A seek stays within the current lap. With a looping clip of 480000 samples at 48000 Hz and
    // sample 500000 heard, the lap starts at 480000 and the offset is 20000; 5 seconds back would
    // be -220000, which clamps to 0 and lands on 480000.
    int64_t seek_by(double seconds) override {
        const int64_t now = heard();
        const int64_t lap_start = now - offset_in_lap(now);
        const double wanted = double(offset_in_lap(now)) + seconds * clip_.sample_rate;
        // Seeking ahead stops at the last sample rather than one past it, so there is still a
        // frame to show.
        const double last = double(feed_.span.count - 1);
        return seek_to(lap_start + static_cast<int64_t>(std::clamp(wanted, 0.0, last)));
    }
    int64_t seek_home() override {
        const int64_t now = heard();
        return seek_to(now - offset_in_lap(now));
    }
    void set_gain(float gain) override {
        // The callback reads the gain for every sample, and the lock makes a change take effect
        // between chunks, not within one.
        const DeviceLock lock(device_.id());
        feed_.gain = gain;
    }
    std::string time_text() override {
        return clock_text(double(offset_in_lap(heard())) / clip_.sample_rate) + " / " +
               clock_text(double(feed_.span.count) / clip_.sample_rate);
    }

private:
    // The anchor is copied as a whole under the lock, so its sample, time and reach belong
    // together. The arithmetic is done after the lock is released.
    int64_t heard() {
        HeardAnchor anchor;
        {
            const DeviceLock lock(device_.id());
            anchor = feed_.anchor;
        }
        return heard_sample(anchor, SDL_GetPerformanceCounter(), ticks_, clip_.sample_rate);
    }
    int64_t offset_in_lap(int64_t sample) const {
        return loop_ ? sample % feed_.span.count : std::min(sample, feed_.span.count);
    }
    int64_t seek_to(int64_t sample) {
        const DeviceLock lock(device_.id());
        // What the device still holds of the old place plays out; the picture moves at once.
        feed_.next = sample;
        // The next callback takes its anchor from chunk_start, so this must move with next or the
        // picture would jump back to the old place.
        feed_.chunk_start = sample;
        feed_.anchor.sample = sample;
        feed_.anchor.since = SDL_GetPerformanceCounter();
        // Until that callback comes, the heard position may run ahead by one chunk at most.
        feed_.anchor.reach = device_.spec().samples;
        return timeline_.frame_heard(sample);
    }

    const AudioClip& clip_;
    LiveTimeline timeline_;
    bool loop_;
    double ticks_;
    PlaybackFeed feed_;
    AudioDevice device_;  // last: closed first, before the feed it reads goes
};

// What the capture callback hands to the main thread, under the device lock.
struct CaptureFeed {
    std::vector<float> left, right;
    // The most samples each channel may hold between two visits of the main thread.
    size_t capacity = 0;
    int64_t dropped = 0;  // samples lost while the main thread was busy
};

// Runs on the audio thread and keeps what fits. With a capacity of 96000 and 95500 held, a chunk
// of 1024 leaves 500 samples kept and 524 counted as dropped; the oldest sound stays and the
// newest is lost.
extern "C" void feed_capture(void* user, Uint8* stream, int length) {
    auto& feed = *static_cast<CaptureFeed*>(user);
    const auto* in = reinterpret_cast<const float*>(stream);
    const auto frames = size_t(length) / (2 * sizeof(float));
    // Taking the smaller value first keeps this unsigned subtraction from wrapping.
    const size_t room = feed.capacity - std::min(feed.capacity, feed.left.size());
    const size_t taken = std::min(frames, room);
    for (size_t i = 0; i < taken; ++i) {
        feed.left.push_back(in[2 * i]);
        feed.right.push_back(in[2 * i + 1]);
    }
    feed.dropped += static_cast<int64_t>(frames - taken);
}

class CaptureSource final : public LiveSource {
public:
    // The timing starts out with the rate asked for, and open replaces it should the device report
    // another.
    CaptureSource(const std::string& device, double fps)
        : timing_(kCaptureRate, fps, host::SampleRange{0, kEndless}), fps_(fps) {
        SDL_AudioSpec want{};
        want.freq = kCaptureRate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        // The smallest chunk that still holds a whole block keeps the picture close to the sound.
        want.samples = chunk_for(kCaptureRate, fps);
        want.callback = feed_capture;
        want.userdata = &feed_;
        open(device, want);
    }

    int64_t heard_frame() override {
        // New sound is moved over first, so captured below counts it. With blocks of 800 samples
        // and 2000 captured, frame_at gives 2 and the result is 1, the last block fully there.
        // Before the first full block it is -1.
        take_captured();
        // Only whole blocks are due: the frame being heard is the last one complete.
        return timing_.frame_at(captured()) - 1;
    }
    double seconds_until(int64_t frame) override {
        // A captured frame is due when the end of its block has arrived, whereas a played frame is
        // due when its start is heard.
        const host::SampleRange b = timing_.block(frame);
        return double(b.first + b.count - captured()) / rate_;
    }
    BlockView block(int64_t frame) override {
        const host::SampleRange b = timing_.block(frame);
        // Positions in the stream become indexes into the buffer by taking off base_, the number
        // of samples already discarded.
        const auto at = size_t(std::max<int64_t>(b.first - base_, 0));
        const int64_t count = std::min<int64_t>(b.count, int64_t(left_.size() - std::min(at, left_.size())));
        // A block with nothing held still gets one silent sample, so the plug-in is never given an
        // empty block.
        if (count <= 0) return {silence_.data(), silence_.data(), 1, b.first};
        return {left_.data() + at, right_.data() + at, host::SampleRange{b.first, count}.sample_count(), b.first};
    }
    bool finished() override { return false; }
    void set_paused(bool paused) override { SDL_PauseAudioDevice(device_.id(), paused ? 1 : 0); }
    void forget_before(int64_t frame) override {
        // Early on, the caller's frame less its preroll is negative, so it is raised to 0.
        const int64_t keep_from = timing_.block(std::max<int64_t>(frame, 0)).first;
        // Moved in one go once a second's worth is spent, not every frame.
        if (keep_from - base_ < rate_) return;
        const auto spent = size_t(std::min<int64_t>(keep_from - base_, int64_t(left_.size())));
        left_.erase(left_.begin(), left_.begin() + std::ptrdiff_t(spent));
        right_.erase(right_.begin(), right_.begin() + std::ptrdiff_t(spent));
        // Moving base_ by exactly what was erased leaves the captured total unchanged, and with it
        // every frame number.
        base_ += int64_t(spent);
    }
    std::string time_text() override { return "live " + clock_text(double(captured()) / rate_); }
    int64_t dropped() {
        // The callback writes this count, so even a single read takes the lock.
        const DeviceLock lock(device_.id());
        return feed_.dropped;
    }
    const std::string& device_name() const { return name_; }

private:
    // A capture stream has no end; frames are cut from it as from a clip this long.
    static constexpr int64_t kEndless = int64_t(1) << 50;

    // Picks the largest power of two from 64 to 4096 that is no longer than a block. At 48000 Hz
    // and 60 frames a second a block is 800 samples and the chunk 512; at 30 frames a second it is
    // 1600 and 1024.
    static Uint16 chunk_for(int rate, double fps) {
        const double block = double(rate) / fps;
        Uint16 chunk = 64;
        while (chunk * 2 <= block && chunk < 4096) chunk = Uint16(chunk * 2);
        return chunk;
    }

    void open(const std::string& device, SDL_AudioSpec want) {
        // The room is reserved before the device opens. Since feed_capture stops at the capacity,
        // its push_back calls never allocate on the audio thread.
        feed_.capacity = size_t(kCaptureHoldSeconds * kCaptureRate);
        feed_.left.reserve(feed_.capacity);
        feed_.right.reserve(feed_.capacity);
        device_.open(device.empty() ? nullptr : device.c_str(), true, want, 0);
        if (!device_.is_open()) {
            const std::string which = device.empty() ? "the default capture device" : "capture device '" + device + "'";
            throw Error("cannot open " + which + ": " + SDL_GetError() +
                        " (kviz devices lists the capture devices; a monitor of the output shows what the machine plays)");
        }
        name_ = device.empty() ? "default capture device" : device;
        // Times and blocks from here on follow the rate the device reports.
        rate_ = device_.spec().freq;
        if (rate_ != kCaptureRate) timing_ = host::FrameTiming(rate_, fps_, host::SampleRange{0, kEndless});
        silence_.assign(1, 0.0f);
    }

    int64_t captured() const { return base_ + int64_t(left_.size()); }

    // Appends the callback's samples to the main thread's own buffers. clear keeps the reserved
    // memory, so the feed can fill again without allocating.
    void take_captured() {
        const DeviceLock lock(device_.id());
        left_.insert(left_.end(), feed_.left.begin(), feed_.left.end());
        right_.insert(right_.end(), feed_.right.begin(), feed_.right.end());
        feed_.left.clear();
        feed_.right.clear();
    }

    host::FrameTiming timing_;
    double fps_;
    int32_t rate_ = kCaptureRate;
    std::string name_;
    std::vector<float> left_, right_;
    std::vector<float> silence_;
    int64_t base_ = 0;  // the stream sample held in left_[0]
    CaptureFeed feed_;
    AudioDevice device_;  // last: closed first, before the feed it writes goes
};

// The on-screen line: time, plug-in, the frame rate actually shown, volume.
class Overlay {
public:
    bool visible = false;

    void draw(SDL_Renderer* renderer, const std::string& text) {
        if (!visible) return;
        // The texture is kept between draws and rebuilt when the text changes. If creating it
        // failed, the next draw tries again.
        if (text != text_ || !texture_) {
            text_ = text;
            const int32_t pad = 4 * kOverlayScale;
            RgbaImage image(host::text_width(text, kOverlayScale) + 2 * pad, host::kGlyphHeight * kOverlayScale + 2 * pad);
            // Only the alpha bytes are set; the colour stays at the image's initial value.
            for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 160;  // a dark, see-through band
            host::draw_text(image.pixels.data(), image.width, image.height, pad, pad, text, kOverlayScale, kOverlayColour);
            texture_.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, image.width,
                                             image.height));
            if (!texture_) return;
            SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_BLEND);
            SDL_UpdateTexture(texture_.get(), nullptr, image.pixels.data(), image.width * 4);
            width_ = image.width;
            height_ = image.height;
        }
        const SDL_Rect where{0, 0, width_, height_};
        SDL_RenderCopy(renderer, texture_.get(), nullptr, &where);
    }

private:
    std::string text_;
    std::unique_ptr<SDL_Texture, SdlDeleter> texture_;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

// Frames shown over the last moments, for the overlay.
class ShownRate {
public:
    explicit ShownRate(double ticks_per_second) : ticks_(ticks_per_second), since_(SDL_GetPerformanceCounter()) {}
    // The rate is worked out anew once at least a second has gone by, so 61 frames in 1.02 seconds
    // read as about 60. Until the first second is over it is 0.
    void shown() {
        ++count_;
        const Uint64 now = SDL_GetPerformanceCounter();
        const double seconds = double(now - since_) / ticks_;
        if (seconds >= 1.0) {
            rate_ = double(count_) / seconds;
            count_ = 0;
            since_ = now;
        }
    }
    double rate() const { return rate_; }

private:
    double ticks_;
    Uint64 since_;
    int64_t count_ = 0;
    double rate_ = 0.0;
};

class TraceFile {
public:
    // An empty path means no trace: out_ stays null. The two writing methods do not test for that,
    // so callers must ask enabled first.
    explicit TraceFile(const fs::path& file) {
        if (file.empty()) return;
        out_ = std::fopen(file.c_str(), "w");
        if (out_ == nullptr) throw Error("cannot write the trace file '" + file.string() + "'");
        // Whole lines as they happen, so the trace can be followed while kviz plays.
        std::setvbuf(out_, nullptr, _IOLBF, 0);
    }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    ~TraceFile() {
        if (out_ != nullptr) std::fclose(out_);
    }
    bool enabled() const { return out_ != nullptr; }
    void frame(int64_t frame, const BlockView& block, bool shown, const std::string& plugin, const host::Frame& f) {
        std::fprintf(out_, "frame %lld block %lld+%d %s %s %dx%d checksum %016llx\n", static_cast<long long>(frame),
                     static_cast<long long>(block.first), block.count, shown ? "shown" : "unshown", plugin.c_str(),
                     f.size.width, f.size.height, static_cast<unsigned long long>(host::frame_checksum(f.pixels.data(), f.byte_count())));
    }
    void start(int64_t frame, const std::string& plugin) {
        std::fprintf(out_, "init %s at frame %lld\n", plugin.c_str(), static_cast<long long>(frame));
    }

private:
    std::FILE* out_ = nullptr;
};

// Members are destroyed from last to first, so the texture goes before its renderer and the
// renderer before its window, as SDL needs.
struct Window {
    std::unique_ptr<SDL_Window, SdlDeleter> window;
    std::unique_ptr<SDL_Renderer, SdlDeleter> renderer;
    std::unique_ptr<SDL_Texture, SdlDeleter> texture;
};

// Fullscreen on X is the window manager's to carry out. With none there, the
// window keeps its place while SDL takes the screen's as the window's (and
// keeps it on the way back), so the frame would be drawn for a window that is
// not there and only a corner of it shown. kviz then puts the window where a
// window manager would have, and SDL learns its size from the server.
void place_if_no_window_manager(SDL_Window* window, const SDL_Rect& place) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    // SDL checks this version before it fills in the rest, so it must be set before the call.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    // True asks for the atom only if it already exists. If it does not, no window manager has
    // announced itself on this server, and the property need not be read.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        // One item is enough, because only the presence of the property matters and not its value.
        const int got = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                                           &type, &format, &items, &left, &data);
        if (data != nullptr) XFree(data);
        if (got == Success && items > 0) return;  // a window manager is there to do it
    }
    XMoveResizeWindow(display, info.info.x11.window, place.x, place.y, unsigned(place.w), unsigned(place.h));
    // Waits until the server has dealt with the move, so the new size is in place there on return.
    XSync(display, False);
#else
    (void)window;
    (void)place;
#endif
}

Window open_window(const std::string& title, const PlayOptions& options) {
    Window w;
    // With high-DPI allowed, the drawable area may have more pixels than the window's size says,
    // which is why the loop asks the renderer for its output size.
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    w.window.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.size.width,
                                    options.size.height, flags));
    if (!w.window) throw Error(std::string("cannot open a window: ") + SDL_GetError() + " (" + kNoDisplayHint + ")");
    // Presenting waits for the display's refresh with this renderer. Where none can be had,
    // drawing falls back to software.
    w.renderer.reset(SDL_CreateRenderer(w.window.get(), -1, SDL_RENDERER_PRESENTVSYNC));
    if (!w.renderer) w.renderer.reset(SDL_CreateRenderer(w.window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!w.renderer) throw Error(std::string("cannot draw in the window: ") + SDL_GetError());
    return w;
}

std::vector<host::Visualiser> open_visualisers(const std::vector<fs::path>& plugins) {
    std::vector<host::Visualiser> visualisers;
    for (const fs::path& library : plugins) visualisers.emplace_back(host::PluginLibrary::open(library));
    // Callers subtract 1 from the number of visualisers, so an empty list has to stop here.
    if (visualisers.empty()) throw Error("no plug-in to show");
    return visualisers;
}

// The window's loop, the same for a clip and for a capture device.
PlayReport run_window(LiveSource& source, std::vector<host::Visualiser>& visualisers, size_t current,
                      const std::string& source_name, const PlayOptions& options) {
    // A seek, or a stall past the catch-up limit, starts afresh after a preroll, as every live host does.
    const host::CatchUp catch_up = host::CatchUp::at(options.fps);
    const int64_t preroll = catch_up.preroll;
    FrameSchedule schedule(catch_up.preroll, catch_up.limit);
    TraceFile trace(options.trace);
    // Reads current at each call, so the same lambda gives the right title after a switch.
    auto title = [&] { return "kviz - " + source_name + " - " + visualisers[current].info().name; };
    Window w = open_window(title(), options);

    host::Frame frame;
    // Declared after the window, so the overlay's texture is destroyed before the renderer it
    // belongs to.
    Overlay overlay;
    overlay.visible = options.overlay;
    const double ticks = double(SDL_GetPerformanceFrequency());
    ShownRate rate(ticks);
    std::string overlay_text;
    // Zero lies far in the past, which makes the next presented picture rebuild the overlay's
    // text.
    Uint64 overlay_updated = 0;
    float volume = 1.0f;
    bool muted = false;
    bool paused = false;
    bool fullscreen = options.fullscreen;
    // Where the window goes back to from fullscreen: at first the size asked
    // for, in the middle of the screen.
    SDL_Rect windowed{0, 0, options.size.width, options.size.height};
    if (SDL_Rect screen; SDL_GetDisplayBounds(0, &screen) == 0) {
        windowed.x = screen.x + (screen.w - windowed.w) / 2;
        windowed.y = screen.y + (screen.h - windowed.h) / 2;
    }
    bool redraw = false;
    PlayReport report;

    auto switch_to = [&](size_t next) {
        // A digit key may name a plug-in that is not there, such as 9 with three loaded; it is
        // ignored here.
        if (next == current || next >= visualisers.size()) return;
        // The new plug-in starts with init at the block that comes next.
        visualisers[current].stop();
        current = next;
        if (trace.enabled()) trace.start(schedule.next(), host::plugin_name_of(visualisers[current].library().path()));
        SDL_SetWindowTitle(w.window.get(), title().c_str());
    };
    auto restart_at = [&](int64_t frame_index) {
        // A source that cannot seek answers -1, and the schedule is then left alone.
        if (frame_index < 0) return;
        schedule.seek(frame_index);
    };
    // Muting leaves volume as it was, so unmuting returns to the same level.
    auto apply_volume = [&] { source.set_gain(muted ? 0.0f : volume); };

    std::printf("keys: %s\n", kPlayKeys);
    std::fflush(stdout);
    // The sound starts once the window is there, so its first frame is frame 0.
    source.set_paused(false);
    for (bool quit = false; !quit;) {
        if (interrupted()) throw Interrupted("interrupted");
        SDL_Event event;
        // All waiting events are handled before anything is drawn, so several key presses lead to
        // one new picture.
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) quit = true;
            // A resized or uncovered window may have lost its contents, so the last picture is
            // presented again even while paused.
            if (event.type == SDL_WINDOWEVENT) redraw = true;
            if (event.type != SDL_KEYDOWN) continue;
            const SDL_Keycode key = event.key.keysym.sym;
            const size_t count = visualisers.size();
            if (key == SDLK_ESCAPE || key == SDLK_q) {
                quit = true;
            } else if (key == SDLK_SPACE) {
                paused = !paused;
                source.set_paused(paused);
            } else if (key == SDLK_f) {
                // Place and size are noted only on the way into fullscreen; on the way out they
                // would be the screen's.
                if (!fullscreen) {
                    SDL_GetWindowPosition(w.window.get(), &windowed.x, &windowed.y);
                    SDL_GetWindowSize(w.window.get(), &windowed.w, &windowed.h);
                }
                fullscreen = !fullscreen;
                SDL_SetWindowFullscreen(w.window.get(), fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                SDL_Rect place = windowed;
                // SDL returns a negative index on failure, and the first display is used then.
                if (fullscreen) SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(w.window.get()), 0), &place);
                place_if_no_window_manager(w.window.get(), place);
            } else if (key >= SDLK_1 && key <= SDLK_9) {
                switch_to(size_t(key - SDLK_1));
            } else if (key == SDLK_RIGHT || key == SDLK_DOWN) {
                switch_to((current + 1) % count);
            } else if (key == SDLK_LEFT || key == SDLK_UP) {
                // Adding count first keeps the unsigned value from wrapping: from plug-in 0 of 3
                // this gives 2.
                switch_to((current + count - 1) % count);
            } else if (key == SDLK_COMMA) {
                restart_at(source.seek_by(-kSeekSeconds));
            } else if (key == SDLK_PERIOD) {
                restart_at(source.seek_by(kSeekSeconds));
            } else if (key == SDLK_HOME) {
                restart_at(source.seek_home());
            } else if (key == SDLK_MINUS || key == SDLK_KP_MINUS) {
                volume = std::max(0.0f, volume - kVolumeStep);
                apply_volume();
            } else if (key == SDLK_EQUALS || key == SDLK_PLUS || key == SDLK_KP_PLUS) {
                volume = std::min(1.0f, volume + kVolumeStep);
                apply_volume();
            } else if (key == SDLK_m) {
                muted = !muted;
                apply_volume();
            } else if (key == SDLK_t) {
                overlay.visible = !overlay.visible;
            }
            // Whatever the key changed shows at once, paused or not.
            redraw = true;
            overlay_updated = 0;
        }
        if (quit) break;

        // The request is taken over and cleared here, so it leads to one presentation.
        bool present = redraw;
        redraw = false;
        if (!paused) {
            if (source.finished()) break;
            const RenderPlan plan = schedule.plan(source.heard_frame());
            if (!plan.empty()) {
                int width = 0, height = 0;
                // Asked again for each plan, so a resize takes effect with the next frame
                // rendered. The size is kept at 1 or more, since a texture cannot have a side of
                // 0.
                SDL_GetRendererOutputSize(w.renderer.get(), &width, &height);
                width = std::max(width, 1);
                height = std::max(height, 1);
                if (const host::FrameSize size{width, height}; size != frame.size) {
                    // The visualiser tells the plug-in of the new size before its next render.
                    frame.set_size(size);
                    w.texture.reset(SDL_CreateTexture(w.renderer.get(), SDL_PIXELFORMAT_RGBA32,
                                                      SDL_TEXTUREACCESS_STREAMING, width, height));
                    if (!w.texture) throw Error(std::string("cannot draw in the window: ") + SDL_GetError());
                }
                host::Visualiser& shown = visualisers[current];
                const std::string name = host::plugin_name_of(shown.library().path());
                if (plan.restart) {
                    // A stopped plug-in starts with init at its next render, which is what a
                    // restart after a seek or a long stall calls for.
                    shown.stop();
                    if (trace.enabled()) trace.start(plan.first, name);
                }
                // Frames past the limit are dropped from the plan, so a late start cannot render
                // more than was asked for.
                const int64_t end = options.max_frames > 0 ? std::min(plan.end, options.max_frames) : plan.end;
                // Frames that fell behind are still rendered, because a plug-in may build each
                // picture on the blocks before it. Only the final one reaches the screen.
                for (int64_t index = plan.first; index < end; ++index) {
                    const BlockView block = source.block(index);
                    shown.render(block.left, block.right, block.count, frame);
                    ++report.rendered;
                    if (trace.enabled()) trace.frame(index, block, index + 1 == end, name, frame);
                }
                // The limit can leave nothing to render, and then the texture keeps its old
                // picture.
                if (end > plan.first) {
                    SDL_UpdateTexture(w.texture.get(), nullptr, frame.pixels.data(), frame.size.width * 4);
                    ++report.shown;
                    rate.shown();
                    present = true;
                }
                // A preroll's worth of frames before the next one is kept, so a restart after a
                // stall still finds its samples.
                source.forget_before(schedule.next() - preroll);
            }
        }
        if (present) {
            const Uint64 now = SDL_GetPerformanceCounter();
            // Renewing the text at most four times a second keeps the figures readable and spares
            // rebuilding the texture for each frame.
            if (overlay.visible && double(now - overlay_updated) / ticks >= kOverlayRefreshSeconds) {
                overlay_updated = now;
                char fps[32];
                std::snprintf(fps, sizeof fps, "%.0f FPS", rate.rate());
                // Repeated steps of 0.1 do not add up exactly in a float, so the percentage is
                // rounded rather than cut.
                std::string level = muted ? "MUTED" : "VOL " + std::to_string(int(std::lround(volume * 100))) + "%";
                overlay_text = source.time_text() + "  " + visualisers[current].info().name + "  " + fps + "  " + level +
                               (paused ? "  PAUSED" : "");
            }
            SDL_RenderClear(w.renderer.get());
            // Before the first frame there is no texture, and the window just shows the clear
            // colour.
            if (w.texture) SDL_RenderCopy(w.renderer.get(), w.texture.get(), nullptr, nullptr);
            overlay.draw(w.renderer.get(), overlay_text);
            SDL_RenderPresent(w.renderer.get());
        }
        if (options.max_frames > 0 && schedule.next() >= options.max_frames) break;

        // Ahead of the sound: wait for the next block to be heard, looking at the keys meanwhile.
        const double wait = paused ? 1.0 : source.seconds_until(schedule.next());
        // The wait is held between 1 and 10 ms, so keys are answered soon even when the next frame
        // is far off. An overdue frame skips it if a picture was just presented; otherwise the
        // loop sleeps at least 1 ms rather than spin.
        if (wait > 0.0 || !present) SDL_Delay(Uint32(std::clamp(std::ceil(wait * 1000.0), 1.0, double(kMaxWaitMs))));
    }
    visualisers[current].stop();
    return report;
}

}  // namespace

PlayReport play(const std::vector<fs::path>& plugins, const AudioClip& clip, host::SampleRange span, const PlayOptions& options) {
    std::vector<host::Visualiser> visualisers = open_visualisers(plugins);
    // A first plug-in beyond the list becomes the last one.
    const size_t current = std::min(options.first_plugin, visualisers.size() - 1);
    const host::FrameTiming timing(clip.sample_rate, options.fps, span);
    const std::string source_name = options.title.empty() ? clip.origin : options.title;
    install_interrupt_handler();
    // Silencing begins before SDL starts, since the chatter comes while it probes for devices. An
    // error thrown below puts stderr back as it unwinds.
    const QuietStderr quiet(options.verbose);
    const SdlSession sdl(SDL_INIT_VIDEO | SDL_INIT_AUDIO, options.verbose);
    PlaybackSource source(clip, span, timing, options.loop);
    return run_window(source, visualisers, current, source_name, options);
}

PlayReport play_capture(const std::vector<fs::path>& plugins, const std::string& device, const PlayOptions& options) {
    std::vector<host::Visualiser> visualisers = open_visualisers(plugins);
    const size_t current = std::min(options.first_plugin, visualisers.size() - 1);
    install_interrupt_handler();
    const QuietStderr quiet(options.verbose);
    const SdlSession sdl(SDL_INIT_VIDEO | SDL_INIT_AUDIO, options.verbose);
    CaptureSource source(device, options.fps);
    // The report is kept rather than returned at once, so that the source can still be asked for
    // its losses.
    PlayReport report = run_window(source, visualisers, current, "capture: " + source.device_name(), options);
    // Printed only with verbose, when QuietStderr has left stderr in place; otherwise the line
    // would go to /dev/null.
    if (options.verbose && source.dropped() > 0) {
        std::fprintf(stderr, "kviz: %s of captured sound were lost while the window was busy\n",
                     count_of(source.dropped(), "sample").c_str());
    }
    return report;
}

AudioDevices list_audio_devices(bool verbose) {
    const QuietStderr quiet(verbose);
    // Only the audio subsystem is started, so listing devices needs no display.
    const SdlSession sdl(SDL_INIT_AUDIO, verbose);
    AudioDevices devices;
    if (const char* driver = SDL_GetCurrentAudioDriver()) devices.driver = driver;
    // SDL uses 0 for playback and 1 for capture, so the loop variable serves as that argument too.
    for (int capture = 0; capture < 2; ++capture) {
        std::vector<std::string>& names = capture != 0 ? devices.capture : devices.playback;
        const int count = SDL_GetNumAudioDevices(capture);
        for (int i = 0; i < count; ++i) {
            if (const char* name = SDL_GetAudioDeviceName(i, capture)) names.emplace_back(name);
        }
        char* name = nullptr;
        SDL_AudioSpec spec{};
        // Not every sound system can tell its default device; the field is then left as it was.
        // The name is allocated by SDL and has to be given back with SDL_free once copied.
        if (SDL_GetDefaultAudioInfo(&name, &spec, capture) == 0 && name != nullptr) {
            (capture != 0 ? devices.default_capture : devices.default_playback) = std::string(name);
            SDL_free(name);
        }
    }
    return devices;
}

}  // namespace kivo::kviz
