/* The Kivo visualiser plug-in contract: five C entry points and the info record.
 * Usable from C and C++. Every plug-in library exports exactly these five functions. */
#ifndef KIVO_VIZ_H
#define KIVO_VIZ_H

#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#  ifdef KIVO_VIZ_BUILDING_PLUGIN
#    define KIVO_VIZ_EXPORT __declspec(dllexport)
#  else
#    define KIVO_VIZ_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define KIVO_VIZ_EXPORT __attribute__((visibility("default")))
#else
#  define KIVO_VIZ_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KIVO_VIZ_NAME_BYTES 64
#define KIVO_VIZ_AUTHOR_BYTES 64
#define KIVO_VIZ_VERSION_BYTES 16

/* 148 bytes, no padding. Text fields are ASCII, zero-terminated and zero-filled. */
typedef struct kivo_viz_info {
    char name[KIVO_VIZ_NAME_BYTES];
    char author[KIVO_VIZ_AUTHOR_BYTES];
    char version[KIVO_VIZ_VERSION_BYTES];
    int32_t tail_value; /* little-endian, always 1 */
} kivo_viz_info;

KIVO_VIZ_EXPORT void kivo_viz_get_info(kivo_viz_info* info);
KIVO_VIZ_EXPORT int32_t kivo_viz_init(int32_t width, int32_t height);
KIVO_VIZ_EXPORT void kivo_viz_resize(int32_t width, int32_t height);
/* pixels: width * height RGBA pixels, top row first, rows of width * 4 bytes. */
KIVO_VIZ_EXPORT void kivo_viz_render(const float* left, const float* right, int32_t sample_count,
                                     uint8_t* pixels, int32_t width, int32_t height);
KIVO_VIZ_EXPORT void kivo_viz_shutdown(void);

/* Function types, for hosts that bind the entry points at run time. */
typedef void (*kivo_viz_get_info_fn)(kivo_viz_info*);
typedef int32_t (*kivo_viz_init_fn)(int32_t, int32_t);
typedef void (*kivo_viz_resize_fn)(int32_t, int32_t);
typedef void (*kivo_viz_render_fn)(const float*, const float*, int32_t, uint8_t*, int32_t, int32_t);
typedef void (*kivo_viz_shutdown_fn)(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The record's layout is part of the binary interface: check it where it is compiled. */
#ifdef __cplusplus
#  include <cstddef>
#  define KIVO_VIZ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  include <stddef.h>
#  define KIVO_VIZ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
KIVO_VIZ_STATIC_ASSERT(sizeof(kivo_viz_info) == 148, "kivo_viz_info must be 148 bytes");
KIVO_VIZ_STATIC_ASSERT(offsetof(kivo_viz_info, name) == 0, "name at offset 0");
KIVO_VIZ_STATIC_ASSERT(offsetof(kivo_viz_info, author) == 64, "author at offset 64");
KIVO_VIZ_STATIC_ASSERT(offsetof(kivo_viz_info, version) == 128, "version at offset 128");
KIVO_VIZ_STATIC_ASSERT(offsetof(kivo_viz_info, tail_value) == 144, "tail_value at offset 144");
#undef KIVO_VIZ_STATIC_ASSERT

#endif /* KIVO_VIZ_H */
