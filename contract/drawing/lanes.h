// Eight-lane vectors for the drawing steps, as GCC vector types. Their
// operations are the scalar ones lane by lane, so a step written over them
// gives the bytes of its scalar formulas whichever instruction set carries
// it: built once for the SSE2 baseline (two registers a vector) and once for
// AVX2 (one), from one body. Everything that handles these vectors is inlined
// into the functions built for each target, so no vector crosses a call and
// the ABI note on 32-byte vectors does not apply.
#pragma once

#include <cstdint>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace kivo::lanes {

constexpr int kLanes = 8;
using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
using Ints = int32_t __attribute__((vector_size(kLanes * sizeof(int32_t))));
using Words = uint32_t __attribute__((vector_size(kLanes * sizeof(uint32_t))));

[[gnu::always_inline]] inline Floats to_floats(const Ints& v) { return __builtin_convertvector(v, Floats); }

// kivo::trunc_to_i32 lane by lane: toward zero, saturating at the int32 range,
// NaN giving 0.
[[gnu::always_inline]] inline Ints trunc_to_i32(const Floats& v) {
    const Ints high = v >= 2147483648.0f;
    const Ints low = v <= -2147483648.0f;
    const Ints in_range = ~(high | low) & (v == v);
    const Ints t = __builtin_convertvector(in_range ? v : Floats{}, Ints);
    return high ? Ints{} + INT32_MAX : (low ? Ints{} + INT32_MIN : t);
}

// kivo::trunc_to_byte lane by lane, as an int in 0..255.
[[gnu::always_inline]] inline Ints trunc_to_byte(const Floats& v) {
    const Ints t = trunc_to_i32(v);
    const Ints floor = t < 0 ? Ints{} : t;
    return floor > 255 ? Ints{} + 255 : floor;
}

// kivo::rgba_word lane by lane from channels in 0..255.
[[gnu::always_inline]] inline Words rgba_words(const Ints& r, const Ints& g, const Ints& b) {
    return reinterpret_cast<const Words&>(r) | reinterpret_cast<const Words&>(g) << 8 |
           reinterpret_cast<const Words&>(b) << 16 | 0xFF000000u;
}

}  // namespace kivo::lanes

// Marks a function whose body is built for AVX2; its callers check
// kivo::cpu::widest_lanes() first. Off x86 there is no such target and the
// check always answers the baseline, so the copy is never called.
#if defined(__x86_64__) || defined(__i386__)
#define KIVO_AVX2 [[gnu::target("avx2")]]
#else
#define KIVO_AVX2
#endif

// The SSE2 intrinsics serve where the compiler has them (x86, and WebAssembly
// SIMD through its SSE2 headers); elsewhere, and where KIVO_PORTABLE_LANES asks
// for it (the tests build such a copy to check it on x86), the same steps are
// written over GCC vector types, with the same bytes.
#if defined(__SSE2__) && !defined(KIVO_PORTABLE_LANES)
#define KIVO_SSE2_LANES 1
#else
#define KIVO_SSE2_LANES 0
#endif
