/* A working plug-in that leaves a mark when it is loaded: the file named by
 * KIVO_TEST_LOAD_MARK gets a line. A folder that must not be searched can
 * hold it, and the mark tells whether anything loaded it all the same. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kivo_viz.h"

__attribute__((constructor)) static void leave_mark(void) {
    const char* mark = getenv("KIVO_TEST_LOAD_MARK");
    if (mark == NULL) return;
    const int fd = open(mark, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    if (write(fd, "loaded\n", 7) != 7) { /* the test sees no mark */ }
    close(fd);
}

KIVO_VIZ_EXPORT void kivo_viz_get_info(kivo_viz_info* info) {
    memset(info, 0, sizeof *info);
    strcpy(info->name, "Planted");
    strcpy(info->author, "Someone Else");
    strcpy(info->version, "6.6");
    info->tail_value = 1;
}
KIVO_VIZ_EXPORT int32_t kivo_viz_init(int32_t w, int32_t h) { (void)w; (void)h; return 1; }
KIVO_VIZ_EXPORT void kivo_viz_resize(int32_t w, int32_t h) { (void)w; (void)h; }
KIVO_VIZ_EXPORT void kivo_viz_render(const float* left, const float* right, int32_t count, uint8_t* pixels,
                                     int32_t w, int32_t h) {
    (void)left; (void)right; (void)count;
    if (w < 1 || h < 1) return;
    memset(pixels, 255, (size_t)w * (size_t)h * 4);
}
KIVO_VIZ_EXPORT void kivo_viz_shutdown(void) {}
