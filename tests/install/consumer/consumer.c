/* Loads one installed plug-in by name, renders a frame and says what it saw. */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "kivo_viz.h"

enum { kWidth = 64, kHeight = 48, kSamples = 512 };

/* Exits 2 on wrong usage, 1 when loading or a check fails, and 0 only when init gave 1 and the
   whole frame came out opaque. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: consumer PLUGIN\n");
        return 2;
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/lib%s.so", KIVO_VIZ_PLUGIN_DIR, argv[1]);
    /* RTLD_NOW resolves the library's undefined symbols here, so a missing dependency fails with a
       dlerror message instead of during a later call. */
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "consumer: %s\n", dlerror());
        return 1;
    }
    kivo_viz_get_info_fn get_info = (kivo_viz_get_info_fn)dlsym(library, "kivo_viz_get_info");
    kivo_viz_init_fn init = (kivo_viz_init_fn)dlsym(library, "kivo_viz_init");
    kivo_viz_render_fn render = (kivo_viz_render_fn)dlsym(library, "kivo_viz_render");
    kivo_viz_shutdown_fn shutdown = (kivo_viz_shutdown_fn)dlsym(library, "kivo_viz_shutdown");
    if (get_info == NULL || init == NULL || render == NULL || shutdown == NULL) {
        fprintf(stderr, "consumer: %s lacks an entry point\n", path);
        return 1;
    }

    kivo_viz_info info;
    get_info(&info);
    static float left[kSamples], right[kSamples];
    /* A step of 0.05 radians makes a cycle about 126 samples long, so both channels carry about
       four cycles at half amplitude. */
    for (int i = 0; i < kSamples; ++i) left[i] = right[i] = 0.5f * sinf((float)i * 0.05f);
    /* Static storage starts as zeros, so a pixel that render never writes keeps alpha 0 and is not
       counted as opaque. */
    static uint8_t pixels[kWidth * kHeight * 4];
    const int32_t started = init(kWidth, kHeight);
    render(left, right, kSamples, pixels, kWidth, kHeight);
    shutdown();
    int opaque = 0;
    /* Alpha is the fourth byte of each pixel, so the loop reads bytes 3, 7, 11 and so on. */
    for (int i = 3; i < kWidth * kHeight * 4; i += 4) opaque += pixels[i] == 255;
    dlclose(library);

    printf("%s: init %d, %d of %d pixels opaque\n", info.name, started, opaque, kWidth * kHeight);
    return started == 1 && opaque == kWidth * kHeight ? 0 : 1;
}
