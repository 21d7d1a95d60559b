// Renders a file of sample blocks through one plug-in DLL and prints each
// frame's digest, for comparing a Windows build's frames with another build's
// (the Linux tests run it under Wine). The DLL is loaded with LoadLibraryW and
// its entry points bound with GetProcAddress, as a Windows host does.
//
//   frame_loader PLUGIN.dll BLOCKS WIDTHxHEIGHT [RAW_OUT INDEX...]
//
// BLOCKS: a little-endian uint32 block count, then per block an int32 sample
// count n and n left, then n right, 32-bit floats. Each frame prints
// "index digest", the digest FNV-1a (64-bit) over the frame's bytes, as
// the host library's frame_checksum. With RAW_OUT, the frames of the listed indexes are also written
// there, in index order, as raw RGBA.
#include <windows.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kivo_viz.h"

static int fail(const char* what) {
    fprintf(stderr, "frame_loader: %s\n", what);
    return 1;
}

static int read_exactly(FILE* f, void* into, size_t bytes) { return fread(into, 1, bytes, f) == bytes; }

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return fail("usage: frame_loader PLUGIN.dll BLOCKS WIDTHxHEIGHT [RAW_OUT INDEX...]");
    int32_t width = 0, height = 0;
    if (swscanf(argv[3], L"%" SCNd32 L"x%" SCNd32, &width, &height) != 2 || width < 1 || height < 1)
        return fail("the size must be WIDTHxHEIGHT, both 1 or more");
    HMODULE plugin = LoadLibraryW(argv[1]);
    if (plugin == NULL) {
        fprintf(stderr, "frame_loader: cannot load %ls (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    // A function pointer from FARPROC goes through a plain pointer, as GCC warns otherwise.
    const kivo_viz_init_fn init = (kivo_viz_init_fn)(void (*)(void))GetProcAddress(plugin, "kivo_viz_init");
    const kivo_viz_render_fn render = (kivo_viz_render_fn)(void (*)(void))GetProcAddress(plugin, "kivo_viz_render");
    const kivo_viz_shutdown_fn shutdown = (kivo_viz_shutdown_fn)(void (*)(void))GetProcAddress(plugin, "kivo_viz_shutdown");
    if (init == NULL || render == NULL || shutdown == NULL) return fail("the DLL lacks an entry point");

    FILE* blocks = _wfopen(argv[2], L"rb");
    if (blocks == NULL) return fail("cannot open the blocks file");
    FILE* raw = NULL;
    if (argc > 4 && (raw = _wfopen(argv[4], L"wb")) == NULL) return fail("cannot write the raw file");
    int next_kept = 5;

    uint32_t block_count = 0;
    if (!read_exactly(blocks, &block_count, sizeof block_count)) return fail("the blocks file is empty");
    const size_t bytes = (size_t)width * (size_t)height * 4;
    uint8_t* frame = malloc(bytes);
    float* left = NULL;
    float* right = NULL;
    int32_t room = 0;
    if (frame == NULL) return fail("no memory for the frame");
    init(width, height);
    for (uint32_t i = 0; i < block_count; ++i) {
        int32_t count = 0;
        if (!read_exactly(blocks, &count, sizeof count) || count < 0) return fail("a block without its sample count");
        if (count > room) {
            left = realloc(left, (size_t)count * sizeof(float));
            right = realloc(right, (size_t)count * sizeof(float));
            if (left == NULL || right == NULL) return fail("no memory for a block");
            room = count;
        }
        if (!read_exactly(blocks, left, (size_t)count * sizeof(float)) ||
            !read_exactly(blocks, right, (size_t)count * sizeof(float)))
            return fail("a block cut short");
        render(left, right, count, frame, width, height);
        uint64_t digest = 0xcbf29ce484222325ull;
        for (size_t k = 0; k < bytes; ++k) digest = (digest ^ frame[k]) * 0x100000001b3ull;
        printf("%" PRIu32 " %016" PRIx64 "\n", i, digest);
        if (raw != NULL && next_kept < argc && (uint32_t)_wtoi(argv[next_kept]) == i) {
            if (fwrite(frame, 1, bytes, raw) != bytes) return fail("cannot write the raw file");
            ++next_kept;
        }
    }
    shutdown();
    FreeLibrary(plugin);
    if (raw != NULL && fclose(raw) != 0) return fail("cannot write the raw file");
    if (next_kept < argc) return fail("an index to keep lies beyond the blocks, or out of order");
    return fflush(stdout) == 0 ? 0 : 1;
}
