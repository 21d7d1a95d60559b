#include "kviz/live_window.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "kivo/host.h"
#include "kviz/frame_blocks.h"
#include "kviz/error.h"

namespace kivo::kviz {

namespace fs = std::filesystem;

namespace {

// A short device buffer keeps the picture close to what is heard.
constexpr Uint16 kDeviceBufferFrames = 1024;

// What the audio thread reads: the span of the clip and how far it has got.
struct AudioFeed {
    const AudioClip* clip = nullptr;
    host::SampleRange span;
    bool loop = false;
    std::atomic<int64_t> consumed{0};
};

extern "C" void feed_audio(void* user, Uint8* stream, int length) {
    auto* feed = static_cast<AudioFeed*>(user);
    auto* out = reinterpret_cast<float*>(stream);
    const int frames = length / int(2 * sizeof(float));
    const int64_t start = feed->consumed.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; ++i) {
        int64_t at = start + i;
        if (feed->loop) at %= feed->span.count;
        if (at < feed->span.count) {
            out[2 * i] = feed->clip->left[size_t(feed->span.first + at)];
            out[2 * i + 1] = feed->clip->right[size_t(feed->span.first + at)];
        } else {
            out[2 * i] = 0.0f;
            out[2 * i + 1] = 0.0f;
        }
    }
    feed->consumed.store(start + frames, std::memory_order_release);
}

struct SdlSession {
    SdlSession() {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
            throw Error(std::string("cannot start SDL: ") + SDL_GetError() +
                        " (without a display, set SDL_VIDEODRIVER=offscreen; without sound, SDL_AUDIODRIVER=dummy)");
        }
    }
    ~SdlSession() { SDL_Quit(); }
};

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};

struct AudioDevice {
    SDL_AudioDeviceID id = 0;
    ~AudioDevice() {
        if (id != 0) SDL_CloseAudioDevice(id);
    }
};

std::string window_title(const host::Visualiser& v) { return "kviz - " + v.info().name; }

}  // namespace

int64_t play(const std::vector<fs::path>& plugins, const AudioClip& clip, host::SampleRange span, const PlayOptions& options) {
    std::vector<host::Visualiser> visualisers;
    for (const fs::path& library : plugins) visualisers.emplace_back(host::PluginLibrary::open(library));
    if (visualisers.empty()) throw Error("no plug-in to show");
    size_t current = std::min(options.first_plugin, visualisers.size() - 1);
    const host::FrameTiming timing(clip.sample_rate, options.fps, span);

    SdlSession sdl;
    const Uint32 window_flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    std::unique_ptr<SDL_Window, WindowDeleter> window(
        SDL_CreateWindow(window_title(visualisers[current]).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         options.size.width, options.size.height, window_flags));
    if (!window) throw Error(std::string("cannot open a window: ") + SDL_GetError());
    std::unique_ptr<SDL_Renderer, WindowDeleter> renderer(
        SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_PRESENTVSYNC));
    if (!renderer) renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer) throw Error(std::string("cannot draw in the window: ") + SDL_GetError());

    AudioFeed feed;
    feed.clip = &clip;
    feed.span = span;
    feed.loop = options.loop;
    SDL_AudioSpec want{};
    want.freq = clip.sample_rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kDeviceBufferFrames;
    want.callback = feed_audio;
    want.userdata = &feed;
    SDL_AudioSpec have{};
    AudioDevice device;
    device.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device.id == 0) {
        throw Error(std::string("cannot open an audio device: ") + SDL_GetError() +
                    " (to watch without sound, set SDL_AUDIODRIVER=dummy)");
    }
    // What the device has taken but not yet played; the picture shows what is heard.
    const int64_t latency = have.samples;

    std::unique_ptr<SDL_Texture, WindowDeleter> texture;
    host::Frame frame;
    bool paused = false;
    bool redraw = true;  // draw once even while paused: after a switch or a resize
    bool fullscreen = options.fullscreen;
    bool quit = false;
    int64_t shown = 0;
    const double frame_seconds = 1.0 / options.fps;
    const double ticks_per_second = double(SDL_GetPerformanceFrequency());
    Uint64 next_frame = SDL_GetPerformanceCounter();

    std::printf("keys: 1-%zu or arrows switch plug-in, space pauses, F toggles fullscreen, Esc quits\n",
                std::min<size_t>(visualisers.size(), 9));
    std::fflush(stdout);
    SDL_PauseAudioDevice(device.id, 0);

    auto switch_to = [&](size_t next) {
        if (next == current || next >= visualisers.size()) return;
        visualisers[current].stop();
        current = next;
        redraw = true;
        SDL_SetWindowTitle(window.get(), window_title(visualisers[current]).c_str());
    };

    while (!quit) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) quit = true;
            if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) redraw = true;
            if (event.type != SDL_KEYDOWN) continue;
            const SDL_Keycode key = event.key.keysym.sym;
            const size_t count = visualisers.size();
            if (key == SDLK_ESCAPE || key == SDLK_q) {
                quit = true;
            } else if (key == SDLK_SPACE) {
                paused = !paused;
                SDL_PauseAudioDevice(device.id, paused ? 1 : 0);
            } else if (key == SDLK_f) {
                fullscreen = !fullscreen;
                SDL_SetWindowFullscreen(window.get(), fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            } else if (key >= SDLK_1 && key <= SDLK_9) {
                switch_to(size_t(key - SDLK_1));
            } else if (key == SDLK_RIGHT || key == SDLK_DOWN) {
                switch_to((current + 1) % count);
            } else if (key == SDLK_LEFT || key == SDLK_UP) {
                switch_to((current + count - 1) % count);
            }
        }
        if (quit) break;

        const int64_t consumed = feed.consumed.load(std::memory_order_acquire);
        int64_t heard = std::max<int64_t>(consumed - latency, 0);
        if (!options.loop && heard >= span.count) break;
        if (options.loop) heard %= span.count;

        if (!paused || redraw) {
            redraw = false;
            int width = 0;
            int height = 0;
            SDL_GetRendererOutputSize(renderer.get(), &width, &height);
            width = std::max(width, 1);
            height = std::max(height, 1);
            if (const host::FrameSize size{width, height}; size != frame.size) {
                // The visualiser tells the plug-in of the new size before its next render.
                frame.set_size(size);
                texture.reset(SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                                width, height));
                if (!texture) throw Error(std::string("cannot draw in the window: ") + SDL_GetError());
            }
            const BlockSamples block = frame_block(clip, timing, timing.frame_at(heard));
            visualisers[current].render(block.left, block.right, block.count, frame);
            SDL_UpdateTexture(texture.get(), nullptr, frame.pixels.data(), frame.size.width * 4);
            ++shown;
        }
        SDL_RenderClear(renderer.get());
        if (texture) SDL_RenderCopy(renderer.get(), texture.get(), nullptr, nullptr);
        SDL_RenderPresent(renderer.get());
        if (options.max_frames > 0 && shown >= options.max_frames) break;

        // Vsync paces a real display; this keeps headless and fast displays to the frame rate.
        next_frame += Uint64(frame_seconds * ticks_per_second);
        const Uint64 now = SDL_GetPerformanceCounter();
        if (next_frame > now) {
            SDL_Delay(Uint32(double(next_frame - now) / ticks_per_second * 1000.0));
        } else {
            next_frame = now;
        }
    }
    SDL_PauseAudioDevice(device.id, 1);
    visualisers[current].stop();
    return shown;
}

}  // namespace kivo::kviz
