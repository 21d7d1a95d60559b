// The trail canvas shared by the trail plug-ins: a persistent RGBA picture that
// fades every frame, is drawn on by integer line walks between sample points,
// and is delivered into the host's frame buffer.
//
// Compiled into each trail plug-in as common source. A plug-in supplies a
// "style": its fade factor, its per-frame step, its points and its pen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cpu_features.h"
#include "frame_writer.h"
#include "lanes.h"
#include "line_walk.h"

#if KIVO_SSE2_LANES
#include <emmintrin.h>
#endif
#if defined(__wasm_simd128__)
#define KIVO_WASM_FADE 1
#include <wasm_simd128.h>
#else
#define KIVO_WASM_FADE 0
#endif
// The AVX2 fade is built on x86 only, beside the SSE2 one it widens.
#if KIVO_SSE2_LANES && KIVO_X86
#define KIVO_AVX2_FADE 1
#include <immintrin.h>
#else
#define KIVO_AVX2_FADE 0
#endif

namespace kivo {

// Fade of one colour byte, trunc(v * factor) in single precision, done as an
// integer multiply and shift. By default the pair is a 16-bit high multiply
// (v * multiplier >> 16), the form the vector fade uses; the pair is checked
// against the float product for all 256 byte values at compile time.
struct FadeRule {
    float factor;
    uint32_t multiplier = static_cast<uint32_t>(factor * 65536.0f) + 1;
    uint32_t shift = 16;

    constexpr uint8_t by_float(uint8_t v) const {
        return static_cast<uint8_t>(static_cast<float>(v) * factor);
    }
    constexpr uint8_t by_integer(uint8_t v) const {
        return static_cast<uint8_t>((v * multiplier) >> shift);
    }
    constexpr bool integer_form_is_exact() const {
        for (int v = 0; v < 256; ++v)
            if (by_float(static_cast<uint8_t>(v)) != by_integer(static_cast<uint8_t>(v))) return false;
        return true;
    }
};

// A byte b for which (v * b) >> 8 equals (v * multiplier) >> 16 for every
// byte v, or 256 when there is none. Only the two bytes either side of
// multiplier / 256 can serve.
constexpr uint32_t byte_multiplier(uint32_t multiplier) {
    for (uint32_t b = multiplier >> 8; b <= (multiplier >> 8) + 1 && b <= 0xFF; ++b) {
        bool same = true;
        for (uint32_t v = 0; v < 256 && same; ++v) same = ((v * b) >> 8) == ((v * multiplier) >> 16);
        if (same) return b;
    }
    return 256;
}

// The fade of `byte_count` canvas bytes (whole pixels) by the integer form of
// a FadeRule, each result written to the canvas and to `out` alike, every
// alpha set to 255. Black opaque pixels fade to themselves, and most of a
// trail canvas is black: a cache line of them is not stored back, so it stays
// clean and costs no write to memory. Written once over the vector operations
// in `Ops` and built for each lane width.
constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr size_t kLineBytes = 64;  // a cache line

// The vector steps of the fade written over GCC vector types, for targets
// without the SSE2 intrinsics: the same widening multiply on 16 bytes, in
// 32-bit lanes, which hold the product v * multiplier whole.
struct FadeOpsPortable {
    using V = uint8_t __attribute__((vector_size(16)));
    using Words = uint32_t __attribute__((vector_size(16)));
    using Wide = uint32_t __attribute__((vector_size(64)));
    static void load(V& v, const uint8_t* p) { std::memcpy(&v, p, sizeof v); }
    static void store(uint8_t* p, const V& v) { std::memcpy(p, &v, sizeof v); }
    static void stream(uint8_t* p, const V& v) { store(p, v); }
    static void black(V& v) { v = (V)(Words{} + kOpaqueBlack); }
    static void equal(V& m, const V& a, const V& w) { m = (V)((Words)a == (Words)w); }
    static void both(V& m, const V& n) { m &= n; }
    static bool all_set(const V& m) {
        const Words w = (Words)m;
        return (w[0] & w[1] & w[2] & w[3]) == ~0u;
    }
    template <uint32_t Multiplier>
    static void fade(V& v) {
        const Wide faded = __builtin_convertvector(v, Wide) * Multiplier >> 16;
        v = __builtin_convertvector(faded, V) | (V)(Words{} + kOpaqueBlack);
    }
};

#if KIVO_SSE2_LANES
// The vector steps of the fade, one set a lane width. They take and give
// vectors by reference, so no wide vector crosses a call before they are
// inlined into the loop built for their width.
struct FadeOpsSse2 {
    using V = __m128i;
    static void load(V& v, const uint8_t* p) { v = _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void store(uint8_t* p, const V& v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static void stream(uint8_t* p, const V& v) { _mm_stream_si128(reinterpret_cast<V*>(p), v); }
    static void black(V& v) { v = _mm_set1_epi32(static_cast<int>(kOpaqueBlack)); }
    static void equal(V& m, const V& a, const V& w) { m = _mm_cmpeq_epi32(a, w); }
    static void both(V& m, const V& n) { m = _mm_and_si128(m, n); }
    static bool all_set(const V& m) { return _mm_movemask_epi8(m) == 0xFFFF; }
    // Widen to 16-bit lanes, keep the high half of the product, narrow again;
    // alpha fades like the rest and is then forced to 255.
    template <uint32_t Multiplier>
    static void fade(V& v) {
        const V m = _mm_set1_epi16(static_cast<short>(Multiplier));
        const V zero = _mm_setzero_si128();
        const V low = _mm_mulhi_epu16(_mm_unpacklo_epi8(v, zero), m);
        const V high = _mm_mulhi_epu16(_mm_unpackhi_epi8(v, zero), m);
        v = _mm_or_si128(_mm_packus_epi16(low, high), _mm_set1_epi32(static_cast<int>(kOpaqueBlack)));
    }
};

#endif

#if KIVO_WASM_FADE
// The steps on WebAssembly SIMD, which has no high-half multiply: the SSE2
// one, as the toolchain's header carries it over, widens to 32-bit products.
// A byte times a 16-bit multiplier m = 256 hi + lo stays within 16-bit lanes
// taken a byte of m at a time: v m >> 16 = (v hi + (v lo >> 8)) >> 8, where
// no partial sum passes 65535. Where one byte b gives the same results,
// v b >> 8, that one product serves.
struct FadeOpsWasm {
    using V = v128_t;
    static void load(V& v, const uint8_t* p) { v = wasm_v128_load(p); }
    static void store(uint8_t* p, const V& v) { wasm_v128_store(p, v); }
    static void stream(uint8_t* p, const V& v) { store(p, v); }
    static void black(V& v) { v = wasm_u32x4_splat(kOpaqueBlack); }
    static void equal(V& m, const V& a, const V& w) { m = wasm_i32x4_eq(a, w); }
    static void both(V& m, const V& n) { m = wasm_v128_and(m, n); }
    static bool all_set(const V& m) { return wasm_i8x16_bitmask(m) == 0xFFFF; }
    template <uint32_t Multiplier>
    static V faded_halves(const V& w) {
        constexpr uint32_t kByte = byte_multiplier(Multiplier);
        if constexpr (kByte <= 0xFF) {
            return wasm_u16x8_shr(wasm_i16x8_mul(w, wasm_u16x8_splat(kByte)), 8);
        } else {
            const V high = wasm_i16x8_mul(w, wasm_u16x8_splat(Multiplier >> 8));
            const V low = wasm_u16x8_shr(wasm_i16x8_mul(w, wasm_u16x8_splat(Multiplier & 0xFF)), 8);
            return wasm_u16x8_shr(wasm_i16x8_add(high, low), 8);
        }
    }
    template <uint32_t Multiplier>
    static void fade(V& v) {
        const V low = faded_halves<Multiplier>(wasm_u16x8_extend_low_u8x16(v));
        const V high = faded_halves<Multiplier>(wasm_u16x8_extend_high_u8x16(v));
        v = wasm_v128_or(wasm_u8x16_narrow_i16x8(low, high), wasm_u32x4_splat(kOpaqueBlack));
    }
};
#endif

#if KIVO_AVX2_FADE
// The same steps on 32 bytes. Unpacking and packing work within each 16-byte
// half, so the pair still gives back the bytes in their order.
struct FadeOpsAvx2 {
    using V = __m256i;
    KIVO_AVX2 static void load(V& v, const uint8_t* p) { v = _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    KIVO_AVX2 static void store(uint8_t* p, const V& v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    KIVO_AVX2 static void stream(uint8_t* p, const V& v) { _mm256_stream_si256(reinterpret_cast<V*>(p), v); }
    KIVO_AVX2 static void black(V& v) { v = _mm256_set1_epi32(static_cast<int>(kOpaqueBlack)); }
    KIVO_AVX2 static void equal(V& m, const V& a, const V& w) { m = _mm256_cmpeq_epi32(a, w); }
    KIVO_AVX2 static void both(V& m, const V& n) { m = _mm256_and_si256(m, n); }
    KIVO_AVX2 static bool all_set(const V& m) { return _mm256_movemask_epi8(m) == -1; }
    template <uint32_t Multiplier>
    KIVO_AVX2 static void fade(V& v) {
        const V m = _mm256_set1_epi16(static_cast<short>(Multiplier));
        const V zero = _mm256_setzero_si256();
        const V low = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(v, zero), m);
        const V high = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(v, zero), m);
        v = _mm256_or_si256(_mm256_packus_epi16(low, high), _mm256_set1_epi32(static_cast<int>(kOpaqueBlack)));
    }
};
#endif

// The vector part of the fade, a cache line's bytes a step, as many vectors as
// fill it: a line all black is left unstored; one with any colour in it is
// dirty anyway, and is faded and stored whole. Returns the bytes it did.
// Streamed, `out` is 32-byte aligned and written with stores that bypass the cache.
template <class Ops, uint32_t Multiplier, bool Stream>
inline size_t fade_vectors(uint8_t* __restrict canvas, uint8_t* __restrict out, size_t byte_count) {
    using V = typename Ops::V;
    auto put = [](uint8_t* p, const V& v) {
        if constexpr (Stream)
            Ops::stream(p, v);
        else
            Ops::store(p, v);
    };
    constexpr size_t kCount = kLineBytes / sizeof(V);
    static_assert(kCount >= 2 && kCount * sizeof(V) == kLineBytes, "a step is a whole cache line of vectors");
    V black, v[kCount];
    Ops::black(black);
    size_t i = 0;
    for (; i + kLineBytes <= byte_count; i += kLineBytes) {
        for (size_t k = 0; k < kCount; ++k) Ops::load(v[k], canvas + i + k * sizeof(V));
        V same, next;
        Ops::equal(same, v[0], black);
        for (size_t k = 1; k < kCount; ++k) {
            Ops::equal(next, v[k], black);
            Ops::both(same, next);
        }
        if (!Ops::all_set(same)) {
            for (size_t k = 0; k < kCount; ++k) {
                Ops::template fade<Multiplier>(v[k]);
                Ops::store(canvas + i + k * sizeof(V), v[k]);
            }
        }
        for (size_t k = 0; k < kCount; ++k) put(out + i + k * sizeof(V), v[k]);
    }
    return i;
}

// One loop built for each lane width; flattened, so the steps are inlined.
#if KIVO_AVX2_FADE
template <uint32_t Multiplier>
KIVO_AVX2 [[gnu::flatten]] size_t fade_vectors_avx2(uint8_t* __restrict canvas, uint8_t* __restrict out,
                                                     size_t byte_count, bool stream) {
    return stream ? fade_vectors<FadeOpsAvx2, Multiplier, true>(canvas, out, byte_count)
                  : fade_vectors<FadeOpsAvx2, Multiplier, false>(canvas, out, byte_count);
}
#endif

#if KIVO_SSE2_LANES
template <uint32_t Multiplier>
[[gnu::flatten]] size_t fade_vectors_sse2(uint8_t* __restrict canvas, uint8_t* __restrict out, size_t byte_count,
                                          bool stream) {
    return stream ? fade_vectors<FadeOpsSse2, Multiplier, true>(canvas, out, byte_count)
                  : fade_vectors<FadeOpsSse2, Multiplier, false>(canvas, out, byte_count);
}
#endif

#if KIVO_WASM_FADE
template <uint32_t Multiplier>
[[gnu::flatten]] size_t fade_vectors_wasm(uint8_t* __restrict canvas, uint8_t* __restrict out, size_t byte_count) {
    return fade_vectors<FadeOpsWasm, Multiplier, false>(canvas, out, byte_count);
}
#endif

// Portable stores do not bypass the cache, so there is no streamed form.
template <uint32_t Multiplier>
[[gnu::flatten]] size_t fade_vectors_portable(uint8_t* __restrict canvas, uint8_t* __restrict out,
                                              size_t byte_count) {
    return fade_vectors<FadeOpsPortable, Multiplier, false>(canvas, out, byte_count);
}

// The vector fade on the given lanes, with what this target was built with.
template <uint32_t Multiplier>
size_t fade_vectors_on(cpu::Lanes lanes, uint8_t* __restrict canvas, uint8_t* __restrict out, size_t byte_count,
                       bool stream) {
#if KIVO_AVX2_FADE
    if (lanes == cpu::Lanes::avx2) return fade_vectors_avx2<Multiplier>(canvas, out, byte_count, stream);
#endif
    (void)lanes;
#if KIVO_WASM_FADE
    (void)stream;
    return fade_vectors_wasm<Multiplier>(canvas, out, byte_count);
#elif KIVO_SSE2_LANES
    return fade_vectors_sse2<Multiplier>(canvas, out, byte_count, stream);
#else
    (void)stream;
    return fade_vectors_portable<Multiplier>(canvas, out, byte_count);
#endif
}

// The fade of pixels [from, to) one at a time.
template <uint32_t Multiplier, uint32_t Shift>
void fade_each(uint8_t* __restrict canvas, uint8_t* __restrict out, size_t from, size_t to) {
    constexpr FadeRule Fade{0.0f, Multiplier, Shift};
    for (size_t i = from; i < to; i += 4) {
        uint8_t faded[4] = {Fade.by_integer(canvas[i]), Fade.by_integer(canvas[i + 1]),
                            Fade.by_integer(canvas[i + 2]), 255};
        std::memcpy(canvas + i, faded, 4);
        std::memcpy(out + i, faded, 4);
    }
}

// `stream` asks for stores into `out` that bypass the cache (for a frame larger
// than most of it); they need `out` at a whole pixel's alignment, and without
// it the fade takes ordinary stores.
template <uint32_t Multiplier, uint32_t Shift>
void fade_pixels_on(cpu::Lanes lanes, uint8_t* __restrict canvas, uint8_t* __restrict out, size_t byte_count,
                    bool stream = false) {
    size_t i = 0;
    if constexpr (Shift == 16 && Multiplier <= 0xFFFF) {
        // Pixels one at a time up to the first 32-byte boundary of `out`.
        const uintptr_t at = reinterpret_cast<uintptr_t>(out);
        stream = KIVO_SSE2_LANES && stream && (at & 3) == 0;
        size_t head = stream ? (32 - (at & 31)) & 31 : 0;
        if (head > byte_count) head = byte_count;
        fade_each<Multiplier, Shift>(canvas, out, 0, head);
        i = head + fade_vectors_on<Multiplier>(lanes, canvas + head, out + head, byte_count - head, stream);
    }
    fade_each<Multiplier, Shift>(canvas, out, i, byte_count);
#if KIVO_SSE2_LANES
    if (stream) _mm_sfence();
#endif
}

// The fade on the widest lanes the processor has.
template <uint32_t Multiplier, uint32_t Shift>
void fade_pixels(uint8_t* __restrict canvas, uint8_t* __restrict out, size_t byte_count, bool stream = false) {
    fade_pixels_on<Multiplier, Shift>(cpu::widest_lanes(), canvas, out, byte_count, stream);
}

struct TrailCanvas {
    uint8_t* storage = nullptr;  // never shrinks; released on unload
    size_t capacity = 0;         // bytes of storage held
    size_t byte_count = 0;       // bytes in use: gW * gH * 4, or 0 when empty
    int32_t gW = 0;              // the size the canvas was last sized for
    int32_t gH = 0;

    constexpr TrailCanvas() = default;
    TrailCanvas(const TrailCanvas&) = delete;
    TrailCanvas& operator=(const TrailCanvas&) = delete;
    ~TrailCanvas() { std::free(storage); }

    bool empty() const { return byte_count == 0; }
    bool contains(int64_t x, int64_t y) const {
        return !empty() && x >= 0 && x < gW && y >= 0 && y < gH;
    }
    uint8_t* pixel(int32_t x, int32_t y) const {
        return storage + (static_cast<size_t>(y) * static_cast<size_t>(gW) + static_cast<size_t>(x)) * 4;
    }

    // gW and gH always take the sizes. A size with no byte count (one side
    // negative) or storage that cannot be had leaves the canvas empty, so
    // renders at that size write nothing until a sizing succeeds.
    void size_to(int32_t width, int32_t height) {
        gW = width;
        gH = height;
        byte_count = 0;
        // A side below 1 can never be drawn: the render refuses it before any
        // drawing. Two negative sides would otherwise ask for a positive (and
        // possibly huge) byte count that nothing ever uses.
        if (width < 1 || height < 1) return;
        const int64_t pixels = static_cast<int64_t>(width) * static_cast<int64_t>(height);
        // No object can be larger than PTRDIFF_MAX bytes; asking for more would
        // only fail, or abort under an allocator that treats it as a fault.
        if (static_cast<uint64_t>(pixels) > static_cast<uint64_t>(PTRDIFF_MAX) / 4) return;
        const size_t bytes = static_cast<size_t>(pixels) * 4;
        if (bytes <= capacity) {
            std::memset(storage, 0, bytes);
        } else {
            uint8_t* fresh = static_cast<uint8_t*>(std::calloc(bytes, 1));
            if (fresh == nullptr) return;
            std::free(storage);
            storage = fresh;
            capacity = bytes;
        }
        byte_count = bytes;
    }

    // Shutdown: no pixels, storage and size kept.
    void make_empty() { byte_count = 0; }

    // The fade pass and the copy-out in one sweep: every canvas pixel is
    // faded, its alpha set to 255, and the result written to the frame too.
    // Pen marks made afterwards are mirrored into the frame as they are made,
    // so the frame ends equal to the canvas, as a final block copy would leave it.
    // A frame larger than most of the last-level cache is written with stores
    // that bypass it; the canvas itself is read back next frame and stays.
    template <uint32_t Multiplier, uint32_t Shift>
    void fade_into(uint8_t* frame) {
        fade_pixels<Multiplier, Shift>(storage, frame, byte_count, frame_streams(gW, gH));
    }
};

// What a pen does to one pixel: each of R, G and B gains its byte of `add`,
// saturating at 255, then the bytes of `set` (each 0 or 255) are set, A's
// always: every pixel delivered is opaque. Marks of this form commute, so a
// frame's marks may be made in any order, a run of pixels at a time.
struct PixelMark {
    uint32_t add;
    uint32_t set;

    static constexpr uint32_t byte(uint32_t word, int i) { return (word >> (8 * i)) & 0xFFu; }

    constexpr bool sets_whole_bytes() const {
        for (int i = 0; i < 4; ++i)
            if (byte(set, i) != 0 && byte(set, i) != 0xFFu) return false;
        return byte(set, 3) == 0xFFu;
    }

    // This mark and `other` on one pixel, as one mark: saturating additions
    // add up while no byte's sum passes 255, and a set byte stays 255.
    constexpr PixelMark and_then(PixelMark other) const { return {add + other.add, set | other.set}; }
    constexpr bool adds_up_with(PixelMark other) const {
        for (int i = 0; i < 4; ++i)
            if (byte(add, i) + byte(other.add, i) > 0xFFu) return false;
        return sets_whole_bytes() && other.sets_whole_bytes();
    }
};

// A mark made on 1, 2 or 4 pixels at once, each result written to the canvas
// pixel `c` and to the frame pixel `f`. The marks alternate between two pixel
// marks: pixel k of a group takes `even` for k even, `odd` for k odd.
#if KIVO_SSE2_LANES
struct MarkLanes {
    __m128i add;
    __m128i set;

    explicit MarkLanes(PixelMark all)
        : add(_mm_set1_epi32(static_cast<int>(all.add))), set(_mm_set1_epi32(static_cast<int>(all.set))) {}
    MarkLanes(PixelMark even, PixelMark odd)
        : add(_mm_set_epi32(static_cast<int>(odd.add), static_cast<int>(even.add), static_cast<int>(odd.add),
                            static_cast<int>(even.add))),
          set(_mm_set_epi32(static_cast<int>(odd.set), static_cast<int>(even.set), static_cast<int>(odd.set),
                            static_cast<int>(even.set))) {}

    __m128i marked(__m128i pixels) const { return _mm_or_si128(_mm_adds_epu8(pixels, add), set); }
    void four(uint8_t* c, uint8_t* f) const {
        const __m128i p = marked(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c), p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f), p);
    }
    void two(uint8_t* c, uint8_t* f) const {
        const __m128i p = marked(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(c), p);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(f), p);
    }
    void one(uint8_t* c, uint8_t* f) const {
        int32_t word;
        std::memcpy(&word, c, 4);
        word = _mm_cvtsi128_si32(marked(_mm_cvtsi32_si128(word)));
        std::memcpy(c, &word, 4);
        std::memcpy(f, &word, 4);
    }
};
#else
struct MarkLanes {
    using Bytes = uint8_t __attribute__((vector_size(16)));
    using Words = uint32_t __attribute__((vector_size(16)));
    Bytes add;
    Bytes set;

    explicit MarkLanes(PixelMark all) : MarkLanes(all, all) {}
    MarkLanes(PixelMark even, PixelMark odd)
        : add((Bytes)(Words{even.add, odd.add, even.add, odd.add})),
          set((Bytes)(Words{even.set, odd.set, even.set, odd.set})) {}

    // A byte sum that wrapped is below either addend: it saturates to 255.
    Bytes marked(const Bytes& pixels) const {
        const Bytes sum = pixels + add;
        return sum | (Bytes)(sum < pixels) | set;
    }
    template <size_t Bytes_>
    void mark(uint8_t* c, uint8_t* f) const {
        Bytes p{};
        std::memcpy(&p, c, Bytes_);
        p = marked(p);
        std::memcpy(c, &p, Bytes_);
        std::memcpy(f, &p, Bytes_);
    }
    void four(uint8_t* c, uint8_t* f) const { mark<16>(c, f); }
    void two(uint8_t* c, uint8_t* f) const { mark<8>(c, f); }
    void one(uint8_t* c, uint8_t* f) const { mark<4>(c, f); }
};
#endif

// Marks pixels on the canvas during one frame, mirroring each into the frame
// buffer. It holds its own copies of the sizes and pointers: the marks are byte
// writes, which could alias the canvas's fields and force them to be reloaded.
struct CanvasMarker {
    uint8_t* canvas;
    uint8_t* frame;
    int64_t width;
    int64_t height;

    // Marks `length` pixels from (x, y) on, down the column when `vertical`,
    // else along the row; the part that lies off the canvas is left out.
    void run(int64_t x, int64_t y, int64_t length, bool vertical, PixelMark mark) const {
        const int64_t across = vertical ? x : y, across_limit = vertical ? width : height;
        const int64_t along = vertical ? y : x, along_limit = vertical ? height : width;
        if (across < 0 || across >= across_limit) return;
        const int64_t begin = along > 0 ? along : 0;
        const int64_t end = along + length < along_limit ? along + length : along_limit;
        if (begin >= end) return;
        const size_t first = static_cast<size_t>(vertical ? begin * width + x : y * width + begin);
        uint8_t* c = canvas + first * 4;
        uint8_t* f = frame + first * 4;
        size_t count = static_cast<size_t>(end - begin);
        const MarkLanes lanes(mark);
        if (!vertical)
            for (; count >= 4; count -= 4, c += 16, f += 16) lanes.four(c, f);
        const size_t stride = vertical ? static_cast<size_t>(width) * 4 : 4;
        for (; count > 0; --count, c += stride, f += stride) lanes.one(c, f);
    }

    // Marks two columns side by side, `length` rows from (x, y) down: `left`
    // on column x, `right` on column x + 1, both pixels of a row in one load
    // and store. Where column x + 1 lies off the canvas it is two runs.
    void column_pair(int64_t x, int64_t y, int64_t length, PixelMark left, PixelMark right) const {
        if (x < 0 || x + 1 >= width) {
            run(x, y, length, true, left);
            run(x + 1, y, length, true, right);
            return;
        }
        const int64_t begin = y > 0 ? y : 0;
        const int64_t end = y + length < height ? y + length : height;
        if (begin >= end) return;
        const size_t first = static_cast<size_t>(begin * width + x) * 4;
        const size_t stride = static_cast<size_t>(width) * 4;
        uint8_t* c = canvas + first;
        uint8_t* f = frame + first;
        const MarkLanes lanes(left, right);
        for (int64_t row = begin; row < end; ++row, c += stride, f += stride) lanes.two(c, f);
    }
};

// One render call of a trail plug-in. The style provides:
//   static constexpr FadeRule kFade;                  e.g. FadeRule{0.8f}
//   void advance();                                   per-frame step
//   Frame frame_values(const TrailCanvas&, int32_t n) values fixed for the frame
//   Point point(const Frame&, int32_t i, const float* left, const float* right)
//   void pen(const CanvasMarker&, const Point& for_sample, const WalkRun&)
// where Point has int32 members x and y, and the pen marks the pixels at and
// around each position of the run with commuting PixelMarks.
template <class Style>
void render_trail_frame(TrailCanvas& canvas, Style& style, const float* left, const float* right,
                        int32_t sample_count, uint8_t* frame, int32_t width, int32_t height) {
    if (width != canvas.gW || height != canvas.gH) canvas.size_to(width, height);
    if (canvas.gW < 1 || canvas.gH < 1) return;
    static_assert(Style::kFade.integer_form_is_exact(), "fade integer form must equal the float product");
    canvas.template fade_into<Style::kFade.multiplier, Style::kFade.shift>(frame);
    style.advance();
    if (sample_count < 2 || canvas.empty()) return;  // an empty canvas marks nothing

    const CanvasMarker marker{canvas.storage, frame, canvas.gW, canvas.gH};
    const auto values = style.frame_values(canvas, sample_count);
    auto previous = style.point(values, 0, left, right);
    walk_line_runs(previous.x, previous.y, previous.x, previous.y, canvas.gW, canvas.gH,
                   [&](const WalkRun& run) { style.pen(marker, previous, run); });
    for (int32_t i = 1; i < sample_count; ++i) {
        const auto current = style.point(values, i, left, right);
        walk_line_runs(previous.x, previous.y, current.x, current.y, canvas.gW, canvas.gH,
                       [&](const WalkRun& run) { style.pen(marker, current, run); });
        previous = current;
    }
}

}  // namespace kivo
