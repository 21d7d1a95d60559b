// Prints a digest of sinf, cosf and atan2f over a few million inputs, so that
// two C libraries' maths can be compared bit for bit: built with musl for the
// native reference and with emscripten for the browser, the two outputs must
// be equal. With a file name it also writes every result, for counting where
// two libraries differ.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static uint32_t bits_of(float v) {
    uint32_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

static float float_of(uint32_t b) {
    float v;
    memcpy(&v, &b, sizeof v);
    return v;
}

typedef struct {
    const char* name;
    uint64_t digest;
    uint64_t count;
} Digest;

// A NaN counts as one value: the payload of a NaN result depends on the
// processor (x86 keeps an operand's, WebAssembly may give any), and every
// float-to-integer conversion in the plug-ins maps each NaN to the same 0.
static void add(Digest* d, FILE* out, float result) {
    const uint32_t b = result == result ? bits_of(result) : 0x7FC00000u;
    d->digest = (d->digest ^ b) * 0x100000001b3ull;  // FNV-1a over the result words
    d->count++;
    if (out) fwrite(&b, sizeof b, 1, out);
}

// The inputs: every float bit pattern at a stride prime to 2^32, then every
// float in [-16, 16] at a fine step (the plug-ins' phases and angles live
// there), and for atan2f the pixel offsets of a 4K frame about its centre,
// thinned, plus pairs across the whole float range.
int main(int argc, char** argv) {
    FILE* out = argc > 1 ? fopen(argv[1], "wb") : NULL;
    if (argc > 1 && !out) {
        fprintf(stderr, "maths_agreement: cannot write %s\n", argv[1]);
        return 1;
    }
    Digest sine = {"sinf", 0xcbf29ce484222325ull, 0}, cosine = {"cosf", 0xcbf29ce484222325ull, 0};
    Digest angle = {"atan2f", 0xcbf29ce484222325ull, 0};
    for (uint64_t b = 0; b < (1ull << 32); b += 1021) {
        const float x = float_of((uint32_t)b);
        add(&sine, out, sinf(x));
        add(&cosine, out, cosf(x));
    }
    for (float x = -16.0f; x <= 16.0f; x += 1.0f / 65536.0f) {
        add(&sine, out, sinf(x));
        add(&cosine, out, cosf(x));
    }
    for (int dy = -1080; dy <= 1080; dy += 3)
        for (int dx = -1920; dx <= 1920; dx += 2) add(&angle, out, atan2f((float)dy, (float)dx));
    uint32_t state = 12345u;
    for (int i = 0; i < 2000000; ++i) {
        state = state * 1664525u + 1013904223u;
        const uint32_t y = state;
        state = state * 1664525u + 1013904223u;
        add(&angle, out, atan2f(float_of(y), float_of(state)));
    }
    const Digest* all[] = {&sine, &cosine, &angle};
    for (int i = 0; i < 3; ++i)
        printf("%s %llu inputs digest %016llx\n", all[i]->name, (unsigned long long)all[i]->count,
               (unsigned long long)all[i]->digest);
    if (out) fclose(out);
    return 0;
}
