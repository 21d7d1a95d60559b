/* The Kivo visualiser plug-in contract: five C entry points and the info record.
 * Usable from C and C++.
 *
 * This header is the rulebook. A plug-in that keeps every rule below works in
 * any host; a host may rely on each of them. Each rule has a short bold name
 * that stays the same from release to release, so that a validator's report
 * can quote the rule it checks.
 *
 * A plug-in is a shared library that paints one RGBA frame per call from a
 * block of stereo samples. It is passive: it never calls back into the host,
 * and it holds no resource but memory.
 *
 * **Five exports.** A plug-in library exports exactly the five functions
 * declared below, under their plain, unmangled C names, and nothing else.
 *
 * **One library, one instance.** All of a plug-in's state lives in the globals
 * of its own library. When the library has been loaded, that state is the
 * start state; unloading it releases everything. One loaded library is
 * therefore exactly one visualiser, and a host that wants two loads two
 * copies. Plug-ins share nothing and never call one another.
 *
 * **Call order.** The host, for each library:
 *   1. loads it and binds the five entry points by name;
 *   2. may call kivo_viz_get_info at any time, before init and after shutdown;
 *   3. calls kivo_viz_init with the frame size before the first render;
 *   4. calls kivo_viz_render once per displayed frame (the animation advances
 *      one step per call, so its speed follows the host's frame rate);
 *   5. calls kivo_viz_resize when the frame size changes, before the first
 *      render at the new size;
 *   6. calls kivo_viz_shutdown when it stops using the plug-in, and
 *      kivo_viz_init again to use it once more;
 *   7. unloads the library.
 *
 * **Off-order calls.** A host that departs from that order causes no crash
 * and no hang: a render before any init draws as after an init at the
 * render's size; a render at a size that resize was not told draws at that
 * size; a further init returns the plug-in to its start state (see Init
 * restores the start state); a second shutdown, and sizes that are negative
 * or huge, are harmless.
 *
 * **One call at a time.** The host calls the entry points of one library one
 * at a time, never two at once, from whichever thread it chooses. Plug-ins
 * take no locks. Different libraries may be driven independently.
 *
 * **No pointer kept.** No plug-in keeps the info, left, right or pixels
 * pointer once the call that received it has returned.
 *
 * **Nothing but memory and maths.** No entry point starts a thread or a
 * process, opens a file or a socket, loads a library, reads the environment
 * or a setting, prints or logs, or calls anything but the C library's maths
 * and memory functions. No entry point reports an error.
 */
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

/* The info record: 148 bytes, in this order, with no padding. The text fields
 * are ASCII, one byte a character, ended by a zero byte, and every byte after
 * the text up to the end of the field is zero. */
typedef struct kivo_viz_info {
    char name[KIVO_VIZ_NAME_BYTES];
    char author[KIVO_VIZ_AUTHOR_BYTES];
    char version[KIVO_VIZ_VERSION_BYTES];
    int32_t tail_value; /* little-endian, always 1 */
} kivo_viz_info;

/* Describes the plug-in: its display name, its author and its version.
 *
 * **Whole info record.** Writes every one of the 148 bytes of *info, the zero
 * bytes included, and nothing at byte 148 or beyond; reads nothing from the
 * record first, so whatever the host left there is overwritten in full. The
 * name is not empty and tail_value is 1.
 *
 * **Info at any time.** May be called at any time: before kivo_viz_init,
 * between renders and after kivo_viz_shutdown. It touches no other state and
 * fills the same bytes every time. */
KIVO_VIZ_EXPORT void kivo_viz_get_info(kivo_viz_info* info);

/* Puts the plug-in into its start state for frames of width x height pixels.
 *
 * **Init returns 1.** Returns 1, for every size, 0 and negative included: the
 * sizes are not validated, and no plug-in returns any other value.
 *
 * **Init restores the start state.** Called at any time, after any calls and
 * any samples (NaN, infinities and the largest floats included), init starts
 * the plug-in afresh: from then on it draws what a freshly loaded copy of the
 * library draws after the same init and the same calls. Nothing drawn before
 * the init shows in the frames after it, except state that the plug-in's own
 * rules keep across init, such as a phase that steps on by a fixed amount with
 * every drawn frame and runs on from where it stood. Such state depends only
 * on how many frames were drawn, never on the samples they were drawn from. */
KIVO_VIZ_EXPORT int32_t kivo_viz_init(int32_t width, int32_t height);

/* Tells the plug-in the frame size of the renders that follow. The host calls
 * it whenever the size changes, before the first render at the new size. */
KIVO_VIZ_EXPORT void kivo_viz_resize(int32_t width, int32_t height);

/* Draws one frame from one block of stereo samples into the host's buffer.
 *
 * **Frame layout.** pixels points at width x height pixels of four bytes, R,
 * G, B, A in that memory order; rows follow one another from the top row, each
 * exactly width * 4 bytes, so pixel (x, y) starts at byte (y * width + x) * 4.
 * width and height are the size of this buffer; the drawing always uses them,
 * whatever size kivo_viz_init or kivo_viz_resize was told last.
 *
 * **Refused frame.** When width < 1 or height < 1, the call writes nothing
 * into the buffer.
 *
 * **Whole opaque frame.** When width >= 1 and height >= 1, the call writes
 * every one of the width * height * 4 bytes, every pixel with A = 255,
 * whatever the buffer held before and whatever the sample block holds
 * (sample_count 0 or negative included). So the host need not clear the
 * buffer. Only between kivo_viz_shutdown and the next kivo_viz_init may a
 * render leave the buffer as it was.
 *
 * **Frame bounds.** The call writes no byte of pixels outside those
 * width * height * 4.
 *
 * **Read-only samples.** left and right each point at sample_count floats,
 * the two channels of the block. The plug-in never writes to them.
 *
 * **Samples in bounds.** It reads indexes 0 to sample_count - 1 of each array
 * and no others; with sample_count below 1 it reads none.
 *
 * **Any sample values.** The values are used as they are, with no clamping
 * or scaling on reading. NaN, infinities, the largest floats and denormals
 * cause no crash and no hang, and still give a whole opaque frame.
 *
 * **No allocation in render.** At the size that kivo_viz_init or
 * kivo_viz_resize set, a render obtains no memory and releases none. (At a
 * size that neither was told, it may size its state once to follow it.)
 *
 * **Same calls, same bytes.** The bytes written depend only on the calls made
 * since the library was loaded and their arguments: not on the buffer's former
 * contents, the time, addresses, or anything outside the library.
 *
 * **Frame-time render.** The call does all its work on the caller's thread
 * before it returns, fast enough for one call per displayed frame at the
 * host's frame rate. */
KIVO_VIZ_EXPORT void kivo_viz_render(const float* left, const float* right, int32_t sample_count,
                                     uint8_t* pixels, int32_t width, int32_t height);

/* Ends the host's use of the plug-in. kivo_viz_init starts it again; until
 * then kivo_viz_get_info still works, and a further shutdown or a render
 * (see Whole opaque frame) is harmless. The library's memory is released
 * when it is unloaded. */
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
