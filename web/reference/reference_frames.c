// The same-maths native reference for the web build: one plug-in linked in
// statically, built with musl (whose sinf, cosf and atan2f give the browser
// build's bits), driven over a 16-bit WAV by kviz's blocks, printing each
// frame's digest, or with --raw writing the frames instead (OUT '-' for
// standard output), for the web tests and the difference counts against kviz.
// --from F starts the plug-in at frame F, as a live view does when it starts
// afresh there.
//
//   reference_frames FILE.wav FPS WIDTHxHEIGHT [--from F] [--frames N] [--raw OUT|-]
//
// Frame i gets samples floor(i * rate / fps) to floor((i + 1) * rate / fps).
// A digest is FNV-1a over the frame's 32-bit pixel words, the one the page's
// test hook computes.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kivo_viz.h"

typedef struct {
    int32_t rate;
    int64_t frames;  // sample frames
    float* left;
    float* right;
} Sound;

static int fail(const char* what) {
    fprintf(stderr, "reference_frames: %s\n", what);
    return 1;
}

static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// 16-bit PCM, one or two channels; a sample s is s / 32768 exactly, as the
// browser decodes it. One channel plays on both sides.
static const char* read_wav(const char* path, Sound* sound) {
    FILE* f = fopen(path, "rb");
    if (!f) return "cannot open the WAV file";
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t* bytes = malloc((size_t)size);
    if (!bytes || fread(bytes, 1, (size_t)size, f) != (size_t)size) return "cannot read the WAV file";
    fclose(f);
    if (size < 12 || memcmp(bytes, "RIFF", 4) || memcmp(bytes + 8, "WAVE", 4)) return "not a WAV file";
    int channels = 0;
    for (long at = 12; at + 8 <= size;) {
        const uint32_t length = le32(bytes + at + 4);
        const uint8_t* body = bytes + at + 8;
        if (!memcmp(bytes + at, "fmt ", 4) && length >= 16) {
            if (le16(body) != 1 || le16(body + 14) != 16) return "not 16-bit PCM";
            channels = le16(body + 2);
            sound->rate = (int32_t)le32(body + 4);
            if (channels < 1 || channels > 2) return "not one or two channels";
        } else if (!memcmp(bytes + at, "data", 4) && channels > 0) {
            const uint32_t usable = length < (uint32_t)(size - at - 8) ? length : (uint32_t)(size - at - 8);
            sound->frames = usable / (2u * (uint32_t)channels);
            sound->left = malloc(sizeof(float) * (size_t)(sound->frames + 1));
            sound->right = malloc(sizeof(float) * (size_t)(sound->frames + 1));
            for (int64_t i = 0; i < sound->frames; ++i) {
                const int16_t l = (int16_t)le16(body + i * 2 * channels);
                const int16_t r = channels == 2 ? (int16_t)le16(body + i * 4 + 2) : l;
                sound->left[i] = (float)l / 32768.0f;
                sound->right[i] = (float)r / 32768.0f;
            }
            free(bytes);
            return NULL;
        }
        at += 8 + (long)length + (length & 1);
    }
    return "no fmt and data chunks";
}

static int64_t block_start(int64_t index, int32_t rate, int32_t fps) { return index * rate / fps; }

int main(int argc, char** argv) {
    if (argc < 4) return fail("usage: reference_frames FILE.wav FPS WIDTHxHEIGHT [--from F] [--frames N] [--raw OUT]");
    const int32_t fps = atoi(argv[2]);
    int32_t width = 0, height = 0;
    if (fps < 1 || sscanf(argv[3], "%" SCNd32 "x%" SCNd32, &width, &height) != 2 || width < 1 || height < 1)
        return fail("needs a whole frame rate of 1 or more and a size WIDTHxHEIGHT");
    int64_t most = INT64_MAX, from = 0;
    FILE* raw = NULL;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--frames")) most = atoll(argv[i + 1]);
        else if (!strcmp(argv[i], "--from") && (from = atoll(argv[i + 1])) < 0) return fail("--from needs a frame of 0 or more");
        else if (!strcmp(argv[i], "--raw") && !(raw = strcmp(argv[i + 1], "-") ? fopen(argv[i + 1], "wb") : stdout))
            return fail("cannot write the raw file");
    }
    Sound sound = {0};
    const char* error = read_wav(argv[1], &sound);
    if (error) return fail(error);

    const size_t words = (size_t)width * (size_t)height;
    uint32_t* frame = malloc(words * 4);
    if (!frame) return fail("no memory for the frame");
    kivo_viz_info info;
    kivo_viz_get_info(&info);
    kivo_viz_init(width, height);
    for (int64_t i = from; i < most && block_start(i, sound.rate, fps) < sound.frames; ++i) {
        const int64_t first = block_start(i, sound.rate, fps);
        int64_t end = block_start(i + 1, sound.rate, fps);
        if (end > sound.frames) end = sound.frames;
        kivo_viz_render(sound.left + first, sound.right + first, (int32_t)(end - first), (uint8_t*)frame, width,
                        height);
        uint32_t digest = 2166136261u;
        for (size_t k = 0; k < words; ++k) digest = (digest ^ frame[k]) * 16777619u;
        if (raw) fwrite(frame, 4, words, raw);
        else printf("%" PRId64 " %" PRId64 " %" PRId64 " %08" PRIx32 "\n", i, first, end - first, digest);
    }
    kivo_viz_shutdown();
    if (raw && fclose(raw) != 0) return fail("cannot write the raw file");
    return 0;
}
