// The platter picture drawn fast, byte for byte as `draw_plain`.
//
// A row's distance classes come from one half row of square roots shared by the
// row above and below the centre (d depends on |dx| and |dy| only). Label and
// sheen shades come from approximations with proven error bounds; the exact arc
// tangent, sine and remainder run only for the few pixels whose result a bound
// leaves in doubt. While the angle is small they come straight from each
// pixel's direction; once it is large, (a - angle) rounds onto a coarse grid,
// and the approximate angle's bounds mostly fall on the same grid point, which
// gives the formula's own value. Frames or states outside what this is built
// for (very large frames, angles beyond 2^23) are drawn plainly.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cpu_features.h"
#include "frame_writer.h"
#include "lanes.h"
#include "platter_picture.h"
#include "plugin_support.h"

namespace platter {

namespace fast {

// Largest row and half-row the scratch rows hold; larger frames draw plainly.
constexpr int32_t kMaxRow = 16384;
constexpr int32_t kMaxHalf = 8192;
// Up to this |angle| (2^23, days of play) the sheen's float steps stay below
// half a radian and its sector below the whole ring; beyond it such states draw
// plainly.
constexpr float kMaxAngle = 8388608.0f;

// Bound on |approx_atan2 - atan2f|. Checked against the library over every
// pixel offset the fast way meets (|dx| <= 16384 and 0 <= dy <= 8192; the
// approximation is odd in dy): at most 4.8e-7, of which the library's own
// error is about half. On 5e7 random directions turned by a float rotation, as
// the sheen uses it: at most 3.5e-7. The rest is headroom.
constexpr float kAngleError = 4e-6f;
// Bound on |approx_sin(u) - sinf(u)|: reduction by pi in double, a Taylor
// polynomial to degree 11 in float (remainder below 6e-8). Checked over every
// float in [-16, 16] and 1e8 random ones up to 3.2e6: at most 1.8e-7.
constexpr float kSineError = 1e-6f;

struct Scratch {
    // Slack past the end for whole vectors at the ends of runs.
    uint32_t half[kMaxHalf + 32];  // the distance class of |dx| = 0, 1, ... for the current |dy|
    uint32_t row[kMaxRow + 32];    // the row being composed
    float angles[kMaxHalf + 32];   // approximate angles of the label's columns |dx| = 0, 1, ... for |dy|
    uint32_t words[kMaxHalf + 32]; // label words left of the centre, nearest first
    uint32_t background[kMaxRow];  // a row of background, for the columns beside the record
    float run_angles[kMaxRow + 32];  // approximate angles along one sheen run
};

inline Scratch& scratch() {
    static Scratch s;
    return s;
}

inline __m128 select(__m128 mask, __m128 a, __m128 b) {  // mask ? a : b
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128 abs_ps(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

inline __m128i lane_offsets() { return _mm_setr_epi32(0, 1, 2, 3); }

// ---- Steps written once over the lane width ---------------------------------
//
// F is a vector of floats, four or eight wide, and IntLanes<F> the int32
// vector of the same width. The operations are the scalar ones lane by lane, in
// the written order, so both widths give the same bits; the wrappers below for
// each width are what the drawing calls. They take and give vectors by
// reference: a 32-byte vector passed by value to a function not built for AVX
// is refused by Clang even where the call is inlined.
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = int32_t __attribute__((vector_size(32)));
template <class F>
struct IntsFor;
template <>
struct IntsFor<Floats4> {
    using type = Ints4;
};
template <>
struct IntsFor<Floats8> {
    using type = Ints8;
};
template <class F>
using IntLanes = typename IntsFor<F>::type;

// atan2(fy, fx) within kAngleError: octant reduction, then an odd polynomial
// on [-tan(pi/8), tan(pi/8)].
template <class F>
[[gnu::always_inline]] inline void approx_atan2_lanes(F& angle, const F& fy, const F& fx) {
    using I = IntLanes<F>;
    const F ax = (F)((I)fx & INT32_MAX);
    const F ay = (F)((I)fy & INT32_MAX);
    const F hi = ax > ay ? ax : ay;
    const F lo = ax < ay ? ax : ay;
    // Above tan(pi/8) the ratio lo / hi becomes (lo - hi) / (lo + hi) plus pi/4.
    const I upper = lo > hi * 0.41421356f;
    const F num = upper ? lo - hi : lo;
    const F den = upper ? lo + hi : (hi > 1e-30f ? hi : F{} + 1e-30f);
    const F zr = num / den;
    const F offset = (F)(upper & (I)(F{} + 0.78539816f));
    const F zz = zr * zr;
    F p = F{} + 8.05374449538e-2f;
    p = p * zz - 1.38776856032e-1f;
    p = p * zz + 1.99777106478e-1f;
    p = p * zz - 3.33329491539e-1f;
    p = (p * zz) * zr + zr;
    p = p + offset;
    p = ay > ax ? 1.57079633f - p : p;
    p = fx < 0.0f ? 3.14159265f - p : p;
    angle = (F)((I)p | ((I)fy & INT32_MIN));
}

// Label words from shades v in 0..255.
template <class F>
[[gnu::always_inline]] inline void label_words_lanes(IntLanes<F>& words, const IntLanes<F>& v) {
    using I = IntLanes<F>;
    const F fv = __builtin_convertvector(v, F);
    const I green = __builtin_convertvector(kLabelGreen * fv, I);
    const I blue = __builtin_convertvector(fv * kLabelBlue, I);
    words = (v | green << 8) | (blue << 16 | int32_t(0xFF000000u));
}

template <class I>
[[gnu::always_inline]] inline void grey_words_lanes(I& words, const I& g) {
    words = (g | g << 8) | (g << 16 | int32_t(0xFF000000u));
}

// The label shade from a sine within [-1.01, 1.01], truncated toward zero.
template <class F>
[[gnu::always_inline]] inline void shade_of_sine_lanes(IntLanes<F>& shade, const F& s) {
    shade = __builtin_convertvector(s * kLabelSwing + kLabelMid, IntLanes<F>);
}

// The distance class words of pixels at distance d from the centre: the
// groove band's grey inside the record, the background outside it (the label
// is filled in later).
template <class F>
[[gnu::always_inline]] inline void class_words_lanes(IntLanes<F>& words, const F& d, float radius) {
    using I = IntLanes<F>;
    const I k = __builtin_convertvector(d * kBandScale, I);  // d lies in 0..16384
    const I groove = (k & 3) == 0 ? I{} + int32_t(grey_word(int32_t(kBrightBand)))
                                  : I{} + int32_t(grey_word(int32_t(kDarkBand)));
    words = d <= radius ? groove : I{} + int32_t(kBackground);
}

// The label's sine of 3 (a - angle) from the pixel's direction (see
// LabelTurn): with c = cos a and s = sin a from the offsets and `root`, the
// square root of max(d2, 1), sin 3a = s (3 - 4 s^2) and cos 3a = c (4 c^2 - 3),
// turned by the frame's cos 3 angle and sin 3 angle. a = 0 at the centre.
template <class F>
[[gnu::always_inline]] inline void turned_label_sine_lanes(F& sine, const F& fx, const F& fy, const F& d2,
                                                           const F& root, float cos3, float sin3) {
    const F inv = 1.0f / root;
    const F c = d2 == 0.0f ? F{} + 1.0f : fx * inv;
    const F sn = fy * inv;
    const F sin3a = sn * (3.0f - 4.0f * (sn * sn));
    const F cos3a = c * (4.0f * (c * c) - 3.0f);
    sine = sin3a * cos3 - cos3a * sin3;
}

// The sheen's lift kSheenPeak max(0, 1 - kSheenFalloff |w|) from the pixel's
// direction turned onto the sheen's centre line (cos_c, sin_c).
template <class F>
[[gnu::always_inline]] inline void turned_sheen_lift_lanes(F& lift, const F& fx, const F& fy, float cos_c,
                                                           float sin_c) {
    using I = IntLanes<F>;
    const F along = fx * cos_c + fy * sin_c;
    const F across = fy * cos_c - fx * sin_c;
    F w;
    approx_atan2_lanes<F>(w, across, along);
    const F e = 1.0f - (F)((I)w & INT32_MAX) * kSheenFalloff;
    lift = (e > 0.0f ? e : F{}) * kSheenPeak;
}

inline __m128 approx_atan2(__m128 fy, __m128 fx) {
    Floats4 angle;
    approx_atan2_lanes<Floats4>(angle, (Floats4)fy, (Floats4)fx);
    return (__m128)angle;
}

// sin(u) for |u| below a few million: reduction by pi in double, then the
// Taylor polynomial in float on [-pi/2, pi/2].
inline __m128 approx_sin(__m128 u) {
    const __m128d inv_pi = _mm_set1_pd(0.31830988618379067);
    const __m128d pi_hi = _mm_set1_pd(3.141592653589793);
    const __m128d pi_lo = _mm_set1_pd(1.2246467991473532e-16);
    const __m128d u0 = _mm_cvtps_pd(u);
    const __m128d u1 = _mm_cvtps_pd(_mm_movehl_ps(u, u));
    const __m128i k0 = _mm_cvtpd_epi32(_mm_mul_pd(u0, inv_pi));
    const __m128i k1 = _mm_cvtpd_epi32(_mm_mul_pd(u1, inv_pi));
    const __m128d kd0 = _mm_cvtepi32_pd(k0);
    const __m128d kd1 = _mm_cvtepi32_pd(k1);
    const __m128d r0 = _mm_sub_pd(_mm_sub_pd(u0, _mm_mul_pd(kd0, pi_hi)), _mm_mul_pd(kd0, pi_lo));
    const __m128d r1 = _mm_sub_pd(_mm_sub_pd(u1, _mm_mul_pd(kd1, pi_hi)), _mm_mul_pd(kd1, pi_lo));
    const __m128 r = _mm_movelh_ps(_mm_cvtpd_ps(r0), _mm_cvtpd_ps(r1));
    const __m128i k = _mm_unpacklo_epi64(k0, k1);
    const __m128 odd = _mm_castsi128_ps(_mm_slli_epi32(k, 31));  // sin(r + k pi) = (-1)^k sin(r)
    const __m128 rr = _mm_mul_ps(r, r);
    __m128 p = _mm_set1_ps(-2.5052108e-8f);
    p = _mm_add_ps(_mm_mul_ps(p, rr), _mm_set1_ps(2.7557319e-6f));
    p = _mm_add_ps(_mm_mul_ps(p, rr), _mm_set1_ps(-1.9841270e-4f));
    p = _mm_add_ps(_mm_mul_ps(p, rr), _mm_set1_ps(8.3333333e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, rr), _mm_set1_ps(-1.6666667e-1f));
    p = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, rr), r), r);
    return _mm_xor_ps(p, odd);
}

inline __m128i label_words(__m128i v) {
    Ints4 words;
    label_words_lanes<Floats4>(words, (Ints4)v);
    return (__m128i)words;
}
inline __m128i grey_words(__m128i g) {
    Ints4 words;
    grey_words_lanes<Ints4>(words, (Ints4)g);
    return (__m128i)words;
}
inline __m128i shade_of_sine(__m128 s) {
    Ints4 shade;
    shade_of_sine_lanes<Floats4>(shade, (Floats4)s);
    return (__m128i)shade;
}

// Pixels go in blocks of kLanes groups of four; each step runs over the whole
// block so that the groups' long dependency chains overlap.
constexpr int kLanes = 4;
constexpr int kBlock = 4 * kLanes;

struct Words {
    __m128i w[kLanes];
};

inline __m128 column_offsets(int32_t dx, int i) {
    return _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(dx + 4 * i), lane_offsets()));
}

// The label shades from approximate sines `s` that lie within `spread` of the
// library's sinf of the exact u; lanes where that leaves the shade in doubt
// take the exact formula.
inline __m128i settle_label(__m128 s, __m128 spread, int32_t dx, __m128 fy, float angle) {
    const __m128i v_lo = shade_of_sine(_mm_sub_ps(s, spread));
    const __m128i v_hi = shade_of_sine(_mm_add_ps(s, spread));
    __m128i words = label_words(v_lo);
    const int doubt = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v_lo, v_hi))) ^ 0xF;
    if (doubt) {
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), words);
        const float y = _mm_cvtss_f32(fy);
        for (int k = 0; k < 4; ++k)
            if (doubt & (1 << k))
                lanes[k] = label_word(label_shade(std::atan2(y, static_cast<float>(dx + k)), angle));
        words = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    }
    return words;
}

// Label words for kBlock pixels of row offset fy from column offset dx on, by
// way of the approximate angle: u between the u of the angle's two bounds.
inline Words label_block(int32_t dx, __m128 fy, float angle) {
    const __m128 err = _mm_set1_ps(kAngleError);
    const __m128 g = _mm_set1_ps(angle);
    const __m128 three = _mm_set1_ps(kLabelSectors);
    const __m128 half = _mm_set1_ps(0.5f);
    __m128 a[kLanes], u_lo[kLanes], u_hi[kLanes], s[kLanes];
    for (int i = 0; i < kLanes; ++i) a[i] = approx_atan2(fy, column_offsets(dx, i));
    for (int i = 0; i < kLanes; ++i) {
        // Rounding is monotone, so the exact u lies between the u of the two bounds.
        u_lo[i] = _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(a[i], err), g), three);
        u_hi[i] = _mm_mul_ps(_mm_sub_ps(_mm_add_ps(a[i], err), g), three);
    }
    for (int i = 0; i < kLanes; ++i) s[i] = approx_sin(_mm_mul_ps(_mm_add_ps(u_lo[i], u_hi[i]), half));
    Words out;
    for (int i = 0; i < kLanes; ++i) {
        // |sin u - sin u_mid| <= |u - u_mid| <= u_hi - u_lo, whatever way u_mid rounded.
        const __m128 spread = _mm_add_ps(_mm_sub_ps(u_hi[i], u_lo[i]), _mm_set1_ps(kSineError));
        out.w[i] = settle_label(s[i], spread, dx + 4 * i, fy, angle);
    }
    return out;
}

// While the angle is small its float steps are fine, and sin(3(a - angle))
// comes straight from the pixel's direction: with c = cos a and s = sin a,
// sin 3a = s (3 - 4 s^2) and cos 3a = c (4 c^2 - 3), turned by the frame's
// cos 3 angle and sin 3 angle. No arc tangent and no sine per pixel.
struct LabelTurn {
    bool usable;
    float cos3;
    float sin3;
    float spread;  // bound on |approximation - sinf(u)| for every label pixel
};

// Bound on the direction formula's own error, |sin 3a| + |cos 3a| together (a
// dozen float operations on values of magnitude at most 4); checked over every
// label offset up to 2900 each way: at most 1.2e-6.
constexpr double kTurnRounding = 4e-6;

inline LabelTurn label_turn(float angle) {
    LabelTurn t;
    const double g = double(angle);
    t.cos3 = static_cast<float>(std::cos(3.0 * g));
    t.sin3 = static_cast<float>(std::sin(3.0 * g));
    auto ulp = [](double v) {
        const float f = static_cast<float>(std::fabs(v)) + 1.0f;
        return double(std::nextafter(f, 2.0f * f) - f);
    };
    // u = fl(3 fl(a - angle)) is off from 3 (a - angle) by its two roundings;
    // the library's angle is within 2 ulp of the true one, its sine within 1 ulp.
    const double rounding = 1.5 * ulp(std::fabs(g) + 4.0) + 0.5 * ulp(3.0 * std::fabs(g) + 12.0);
    const double spread = kTurnRounding + 3.0 * 4.8e-7 + 1.2e-7 + rounding + 2e-7;  // + frame constants' rounding
    t.spread = static_cast<float>(spread * 1.01);
    t.usable = spread < 2.5e-4;
    return t;
}

// Once the angle is large its float steps are coarse and u = fl(3 fl(a - angle))
// lies within 13 of the frame's u0 = fl(-3 angle) (below 2^23): u - u0 is exact
// (the two are within a factor of two), and sin u = sin((u - u0) + (u0 mod 2pi))
// needs only the reduction of a float below 16, no reduction of u itself.
struct LabelPhase {
    bool usable;
    float u0;
    float phase;  // u0 modulo 2pi, in [-pi, pi]
};

// From here on u and u0 stay within a factor of two of each other.
constexpr float kPhaseLeast = 64.0f;
// Bound on |sine from the phase - sinf(u)|: rounding of the phase (1.2e-7) and
// of the sum (4.8e-7), the reduction (1.8e-7), the polynomial and its float
// evaluation (1.8e-7), the library's sine (6e-8): 1.0e-6 in all; at most 6e-7
// against the library over 1e8 random angles and directions. The rest is
// headroom.
constexpr float kPhaseSineError = 4e-6f;

inline LabelPhase label_phase(float angle) {
    LabelPhase p;
    p.usable = std::fabs(angle) >= kPhaseLeast;
    p.u0 = static_cast<float>(-3.0 * double(angle));
    p.phase = static_cast<float>(std::remainder(double(p.u0), 6.283185307179586));
    return p;
}

inline Words label_block_turned(int32_t dx, __m128 fy, float angle, const LabelTurn& turn) {
    const __m128 fy2 = _mm_mul_ps(fy, fy);
    __m128 s[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        const __m128 fx = column_offsets(dx, i);
        const __m128 d2 = _mm_add_ps(_mm_mul_ps(fx, fx), fy2);
        const __m128 root = _mm_sqrt_ps(_mm_max_ps(d2, _mm_set1_ps(1.0f)));
        Floats4 sine;
        turned_label_sine_lanes<Floats4>(sine, (Floats4)fx, (Floats4)fy, (Floats4)d2, (Floats4)root, turn.cos3,
                                         turn.sin3);
        s[i] = (__m128)sine;
    }
    Words out;
    const __m128 spread = _mm_set1_ps(turn.spread);
    for (int i = 0; i < kLanes; ++i) out.w[i] = settle_label(s[i], spread, dx + 4 * i, fy, angle);
    return out;
}

// The sheen phase r as the formula takes it: fmodf of q by 2pi, plus 2pi when
// negative. With n = floor(q / 2pi) that is q - n * 2pi rounded once (exact for
// q >= 0). Over one frame q spans just over one turn, so at most three n occur;
// n * 2pi is split into two floats c1 + c2, and q - c1 is exact (the two are
// within a factor of two), so (q - c1) - c2 rounds once, as the formula does.
struct SheenPieces {
    float start[3];  // the least q of each piece
    float c1[3];
    float c2[3];
};

inline SheenPieces sheen_pieces(float angle7) {
    // The least approximate angle minus its bound, the lowest q any pixel sees.
    const float a_low = -4.0f;
    const double c = double(kTwoPi);
    const double q_low = double((a_low - angle7) + kFourPi);
    double n = std::floor(q_low / c);
    if (n * c > q_low) n -= 1.0;
    if ((n + 1.0) * c <= q_low) n += 1.0;
    SheenPieces p;
    for (int i = 0; i < 3; ++i) {
        const double m = (n + i) * c;  // exact: n has far fewer than 29 bits
        float first = static_cast<float>(m);
        if (double(first) < m) first = std::nextafter(first, 2.0f * std::fabs(first) + 1.0f);
        p.start[i] = i == 0 ? -3.4e38f : first;
        p.c1[i] = static_cast<float>(m);
        p.c2[i] = static_cast<float>(m - double(p.c1[i]));
    }
    return p;
}

// The formula's shade value base + h from q = (a - angle7) + 4pi, and w = r - pi.
template <class F>
[[gnu::always_inline]] inline void sheen_value_lanes(F& value, F& w, const F& q, const F& base,
                                                     const SheenPieces& pieces) {
    using I = IntLanes<F>;
    const I second = q >= pieces.start[1];
    const I third = q >= pieces.start[2];
    F c1 = second ? F{} + pieces.c1[1] : F{} + pieces.c1[0];
    F c2 = second ? F{} + pieces.c2[1] : F{} + pieces.c2[0];
    c1 = third ? F{} + pieces.c1[2] : c1;
    c2 = third ? F{} + pieces.c2[2] : c2;
    const F r = (q - c1) - c2;
    w = r - kPi;
    const F e = 1.0f - (F)((I)w & INT32_MAX) * kSheenFalloff;
    const F h = e > 0.0f ? e * kSheenPeak : F{};
    value = base + h;
}

struct SheenShade {
    __m128i g;
    __m128 w;  // r - pi
};

inline SheenShade sheen_shade(__m128 a, __m128 base, __m128 angle7, const SheenPieces& pieces) {
    const __m128 q = _mm_add_ps(_mm_sub_ps(a, angle7), _mm_set1_ps(kFourPi));
    Floats4 value, w;
    sheen_value_lanes<Floats4>(value, w, (Floats4)q, (Floats4)base, pieces);
    SheenShade out;
    out.w = (__m128)w;
    out.g = _mm_cvttps_epi32((__m128)value);
    return out;
}

inline __m128 band_bases(__m128 d) {
    const __m128i k = _mm_cvttps_epi32(_mm_mul_ps(d, _mm_set1_ps(kBandScale)));
    const __m128i bright = _mm_cmpeq_epi32(_mm_and_si128(k, _mm_set1_epi32(3)), _mm_setzero_si128());
    return select(_mm_castsi128_ps(bright), _mm_set1_ps(kBrightBand), _mm_set1_ps(kDarkBand));
}

// Groove words with sheen for kBlock pixels from column offset dx on. Along
// one piece of the shade (no wrap of the remainder, one side of the sheen's
// centre line) the shade is monotone in the angle, so equal shades at the two
// bounds settle it.
inline Words sheen_block(int32_t dx, __m128 fy, float angle7, const SheenPieces& pieces) {
    const __m128 err = _mm_set1_ps(kAngleError);
    const __m128 g7 = _mm_set1_ps(angle7);
    __m128 base[kLanes], a[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        const __m128 fx = column_offsets(dx, i);
        base[i] = band_bases(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(fx, fx), _mm_mul_ps(fy, fy))));
        a[i] = approx_atan2(fy, fx);
    }
    Words out;
    for (int i = 0; i < kLanes; ++i) {
        const SheenShade lo = sheen_shade(_mm_sub_ps(a[i], err), base[i], g7, pieces);
        const SheenShade hi = sheen_shade(_mm_add_ps(a[i], err), base[i], g7, pieces);
        const __m128 straddle =
            _mm_and_ps(_mm_cmplt_ps(lo.w, _mm_setzero_ps()), _mm_cmpgt_ps(hi.w, _mm_setzero_ps()));
        const int sure =
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo.g, hi.g))) & ~_mm_movemask_ps(straddle);
        out.w[i] = grey_words(lo.g);
        if (sure != 0xF) {
            alignas(16) uint32_t lanes[4];
            alignas(16) float bases[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), out.w[i]);
            _mm_store_ps(bases, base[i]);
            const float y = _mm_cvtss_f32(fy);
            for (int k = 0; k < 4; ++k)
                if (!(sure & (1 << k)))
                    lanes[k] = grey_word(
                        groove_shade(bases[k], std::atan2(y, static_cast<float>(dx + 4 * i + k)), angle7));
            out.w[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        }
    }
    return out;
}

// The sheen's shade value base + kSheenPeak max(0, 1 - kSheenFalloff |w|)
// changes by at most their product (396) per unit of w.
constexpr double kSheenLipschitz = double(kSheenFalloff) * double(kSheenPeak);
static_assert(kSheenLipschitz > 395.99 && kSheenLipschitz < 396.01, "the sheen's slope is 2.2 x 180");

// The column offsets of one row where the sheen may light the grooves: a
// superset, from the sheen sector widened by every rounding the formula does.
struct Span {
    double lo;
    double hi;
};

struct Sheen {
    bool everywhere;
    double centre;  // the angle a of the sheen's centre line, in [-pi, pi]
    double reach;   // half width of the lit sector plus margin
    float cos_c;    // direction of the centre line
    float sin_c;
    float bound;    // on |direct shade value - formula's shade value|
    bool turned;    // the direct way decides most pixels
    float angle7;
};

inline Sheen sheen_sector(float angle7) {
    // r = pi where a - angle7 + 4pi is pi modulo the float 2pi the formula uses.
    const double c = double(kTwoPi);
    const double centre = double(kPi) - double(kFourPi) + double(angle7);
    Sheen s;
    s.angle7 = angle7;
    s.centre = centre - c * std::nearbyint(centre / c);
    const float magnitude = std::fabs(angle7) + 16.0f;
    const double ulp = double(std::nextafter(magnitude, 2.0f * magnitude) - magnitude);
    s.reach = 1.0 / double(kSheenFalloff) + 2.0 * ulp + 1e-3;
    s.everywhere = s.reach > 1.5;
    // For the direct way (sheen_block_turned): w = r - pi is the pixel's angle
    // from the centre line, up to the roundings of p, q, r and w and the
    // library's angle; the shade is kSheenLipschitz-Lipschitz in w, plus its
    // own rounding.
    s.cos_c = static_cast<float>(std::cos(s.centre));
    s.sin_c = static_cast<float>(std::sin(s.centre));
    const double drift = ulp + 4.8e-7 + 3.6e-7 + 2e-7;
    s.bound = static_cast<float>(kSheenLipschitz * (drift + double(kAngleError) + 3e-7) + 2e-4);
    s.turned = s.bound < 0.05f;
    return s;
}

// While the angle is small, w comes straight from the pixel's direction turned
// onto the centre line, and the shade value base + 180 max(0, 1 - 2.2 |w|)
// from it lies within `bound` of the formula's.
inline Words sheen_block_turned(const uint32_t* row_words, int32_t dx, __m128 fy, const Sheen& sheen) {
    const __m128 bound = _mm_set1_ps(sheen.bound);
    __m128 value[kLanes];
    __m128i floor[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        const __m128 fx = column_offsets(dx, i);
        Floats4 lift;
        turned_sheen_lift_lanes<Floats4>(lift, (Floats4)fx, (Floats4)fy, sheen.cos_c, sheen.sin_c);
        const __m128 h = (__m128)lift;
        // The groove band's grey is the low byte of the word already composed.
        const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row_words + 4 * i));
        const __m128 base = _mm_cvtepi32_ps(_mm_and_si128(grey, _mm_set1_epi32(0xFF)));
        value[i] = _mm_add_ps(base, h);
        floor[i] = _mm_and_si128(grey, _mm_set1_epi32(0xFF));
    }
    Words out;
    for (int i = 0; i < kLanes; ++i) {
        // The sheen only ever adds: the shade is at least the band's grey, which
        // also settles the unlit pixels at the sector's edges.
        __m128i g_lo = _mm_cvttps_epi32(_mm_sub_ps(value[i], bound));
        const __m128i below = _mm_cmplt_epi32(g_lo, floor[i]);
        g_lo = select(below, floor[i], g_lo);
        const __m128i g_hi = _mm_cvttps_epi32(_mm_add_ps(value[i], bound));
        out.w[i] = grey_words(g_lo);
        const int doubt = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(g_lo, g_hi))) ^ 0xF;
        if (doubt) {
            alignas(16) uint32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), out.w[i]);
            const float y = _mm_cvtss_f32(fy);
            const float angle7 = sheen.angle7;
            for (int k = 0; k < 4; ++k)
                if (doubt & (1 << k)) {
                    const float base = static_cast<float>(row_words[4 * i + k] & 0xFF);
                    const float a = std::atan2(y, static_cast<float>(dx + 4 * i + k));
                    lanes[k] = grey_word(groove_shade(base, a, angle7));
                }
            out.w[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        }
    }
    return out;
}

// The sheen's shade value changes by at most kSheenLipschitz per unit of w,
// and w = r - pi follows q up to two roundings; with the roundings of two
// chains of e, h and the value the gap between the values at two q is below
// kSheenLipschitz (q_hi - q_lo) + 6e-4. Slope and rounding with headroom:
constexpr float kSheenSlope = 400.0f;
constexpr float kSheenRounding = 2e-3f;
static_assert(kSheenSlope >= kSheenLipschitz * (1.0 + 1e-6), "the slope bound must cover the sheen's slope");

constexpr double kFar = 1e300;

// Where the sector crosses the rows below the centre (angles in (0, pi)), above
// it (angles in (-pi, 0)) and the centre row itself, as column offset per row
// offset: along a row x = dy * cot(a) is monotone in a. Taken once per frame.
struct SheenRows {
    struct Piece {
        double cot[2];
        int far[2];  // 0: use cot; +1 / -1: the end runs off to the right / left
    };
    Piece below[3], above[3];
    int below_count = 0, above_count = 0;
    bool centre_right = false, centre_left = false;
};

inline SheenRows sheen_rows(const Sheen& s) {
    constexpr double kFullTurn = 6.283185307179586;
    constexpr double kHalfTurn = 3.141592653589793;
    SheenRows rows;
    for (int turn = -1; turn <= 1; ++turn) {
        const double lo = s.centre - s.reach + turn * kFullTurn;
        const double hi = s.centre + s.reach + turn * kFullTurn;
        if (lo <= 0.0 && 0.0 <= hi) rows.centre_right = true;
        if ((lo <= kHalfTurn && kHalfTurn <= hi) || (lo <= -kHalfTurn && -kHalfTurn <= hi)) rows.centre_left = true;
        for (int below = 0; below < 2; ++below) {
            const double side_lo = below ? 0.0 : -kHalfTurn;
            const double side_hi = below ? kHalfTurn : 0.0;
            const double a0 = lo > side_lo ? lo : side_lo;
            const double a1 = hi < side_hi ? hi : side_hi;
            if (a0 > a1) continue;
            SheenRows::Piece piece;
            const double ends[2] = {a0, a1};
            for (int e = 0; e < 2; ++e) {
                const bool clipped = ends[e] == (e == 0 ? side_lo : side_hi);
                piece.far[e] = clipped ? (ends[e] == 0.0 ? 1 : -1) : 0;
                piece.cot[e] = clipped ? 0.0 : std::cos(ends[e]) / std::sin(ends[e]);
            }
            if (below)
                rows.below[rows.below_count++] = piece;
            else
                rows.above[rows.above_count++] = piece;
        }
    }
    return rows;
}

// Column offsets x (possibly far off) of row offset dy where the pixel's angle
// may lie within the sector, widened by two pixels; empty when lo > hi.
inline Span sheen_span(const Sheen& s, const SheenRows& rows, int64_t dy) {
    if (s.everywhere) return Span{-kFar, kFar};
    Span span{kFar, -kFar};
    auto include = [&span](double lo, double hi) {
        if (lo < span.lo) span.lo = lo;
        if (hi > span.hi) span.hi = hi;
    };
    if (dy == 0) {
        if (rows.centre_right) include(0.0, kFar);
        if (rows.centre_left) include(-kFar, 0.0);
    } else {
        const double fdy = double(dy);
        const SheenRows::Piece* pieces = dy > 0 ? rows.below : rows.above;
        const int count = dy > 0 ? rows.below_count : rows.above_count;
        for (int i = 0; i < count; ++i) {
            double x[2];
            for (int e = 0; e < 2; ++e) x[e] = pieces[i].far[e] != 0 ? pieces[i].far[e] * kFar : fdy * pieces[i].cot[e];
            include(x[0] < x[1] ? x[0] : x[1], x[0] < x[1] ? x[1] : x[0]);
        }
    }
    span.lo -= 2.0;
    span.hi += 2.0;
    return span;
}

// dst[m] = src[count - 1 - m]: the left half of a row is the right half mirrored.
inline void copy_reversed(uint32_t* dst, const uint32_t* src, int64_t count) {
    int64_t m = 0;
    for (; m + 4 <= count; m += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + count - 4 - m));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + m), _mm_shuffle_epi32(v, 0x1B));
    }
    for (; m < count; ++m) dst[m] = src[count - 1 - m];
}

// The distance class of |dx| = j for j in [0, count): background, groove band
// or label (the label's shade is filled in later). Returns the number of label
// and of record columns; both are prefixes, as d grows with |dx|.
constexpr int8_t kLanesSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

struct HalfRow {
    int32_t label;
    int32_t record;
};

inline HalfRow classify_half_row(uint32_t* half, int32_t count, float fy, const Geometry& g) {
    const __m128 fy2 = _mm_set1_ps(fy * fy);
    const __m128 radius = _mm_set1_ps(g.radius);
    const __m128 label_radius = _mm_set1_ps(g.label_radius);
    HalfRow out{0, 0};
    for (int32_t j = 0; j < count; j += 4) {
        const __m128 fx = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(j), lane_offsets()));
        const __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(fx, fx), fy2));
        const __m128 inside = _mm_cmple_ps(d, radius);
        const __m128 label = _mm_cmplt_ps(d, label_radius);
        Ints4 words;
        class_words_lanes<Floats4>(words, (Floats4)d, g.radius);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(half + j), (__m128i)words);
        const int valid = count - j >= 4 ? 0xF : (1 << (count - j)) - 1;
        out.label += kLanesSet[_mm_movemask_ps(label) & valid];
        out.record += kLanesSet[_mm_movemask_ps(inside) & valid];
    }
    return out;
}

// The number of columns j = 0, 1, ... of row offset fy inside the label: a
// prefix, as d grows with j. Found from an estimate, then settled exactly.
inline int32_t label_columns(float fy, const Geometry& g, int32_t count) {
    const double reach = double(g.label_radius) * double(g.label_radius) - double(fy) * double(fy);
    int32_t j = reach > 0.0 ? static_cast<int32_t>(std::sqrt(reach)) : 0;
    if (j > count) j = count;
    auto in_label = [&](int32_t c) { return distance(static_cast<float>(c), fy) < g.label_radius; };
    while (j > 0 && !in_label(j - 1)) --j;
    while (j < count && in_label(j)) ++j;
    return j;
}

// Writes the blocks of words from `block(dx)` over column offsets [from, to)
// of the composed row, whose column offset 0 sits at `centre`.
template <typename Block>
inline void overlay(uint32_t* row, int64_t centre, int64_t from, int64_t to, Block block) {
    for (int64_t dx = from; dx < to; dx += kBlock) {
        const Words words = block(static_cast<int32_t>(dx));
        if (to - dx >= kBlock) {
            for (int i = 0; i < kLanes; ++i)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + centre + dx + 4 * i), words.w[i]);
            continue;
        }
        alignas(16) uint32_t lanes[kBlock];
        for (int i = 0; i < kLanes; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4 * i), words.w[i]);
        std::memcpy(row + centre + dx, lanes, size_t(to - dx) * 4);
    }
}

// ---- The same steps eight lanes wide, for processors that have AVX2 ---------
//
// Each function here is one whole run (a half row, a label span, a sheen span),
// so the wide code is entered once per run; the operations and their order are
// those of the four-lane steps above.
namespace wide {

#define KIVO_WIDE __attribute__((target("avx2")))

KIVO_WIDE inline __m256 select8(__m256 mask, __m256 a, __m256 b) { return _mm256_blendv_ps(b, a, mask); }
KIVO_WIDE inline __m256 abs8(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
KIVO_WIDE inline __m256 columns8(int32_t dx) {
    return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(dx), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

KIVO_WIDE inline __m256 approx_atan2_8(__m256 fy, __m256 fx) {
    Floats8 angle;
    approx_atan2_lanes<Floats8>(angle, (Floats8)fy, (Floats8)fx);
    return (__m256)angle;
}

// As the four-lane classify_half_row, but the label's columns (`label` of
// them, counted by the caller) are left out: the label overlay covers them.
KIVO_WIDE inline HalfRow classify_half_row(uint32_t* half, int32_t count, float fy, const Geometry& g,
                                           int32_t label) {
    const __m256 fy2 = _mm256_set1_ps(fy * fy);
    const __m256 radius = _mm256_set1_ps(g.radius);
    const int32_t first = label & ~7;
    HalfRow out{label, first};
    for (int32_t j = first; j < count; j += 8) {
        const __m256 fx = columns8(j);
        const __m256 d = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(fx, fx), fy2));
        const __m256 inside = _mm256_cmp_ps(d, radius, _CMP_LE_OQ);
        Ints8 words;
        class_words_lanes<Floats8>(words, (Floats8)d, g.radius);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(half + j), (__m256i)words);
        const int valid = count - j >= 8 ? 0xFF : (1 << (count - j)) - 1;
        const int ins = _mm256_movemask_ps(inside) & valid;
        out.record += kLanesSet[ins & 15] + kLanesSet[ins >> 4];
    }
    return out;
}

KIVO_WIDE inline __m256i label_words8(__m256i v) {
    Ints8 words;
    label_words_lanes<Floats8>(words, (Ints8)v);
    return (__m256i)words;
}
KIVO_WIDE inline __m256i grey_words8(__m256i g) {
    Ints8 words;
    grey_words_lanes<Ints8>(words, (Ints8)g);
    return (__m256i)words;
}
KIVO_WIDE inline __m256i shade_of_sine8(__m256 s) {
    Ints8 shade;
    shade_of_sine_lanes<Floats8>(shade, (Floats8)s);
    return (__m256i)shade;
}

// Stores eight words at row[dx .. dx + 8), no further than `to`.
KIVO_WIDE inline void store8(uint32_t* row, int64_t dx, int64_t to, __m256i words) {
    if (to - dx >= 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + dx), words);
        return;
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), words);
    for (int64_t k = 0; dx + k < to; ++k) row[dx + k] = lanes[k];
}

// The label by the pixel's direction (see label_block_turned), over column
// offsets [from, to) of the row whose offset 0 is `centre`.
KIVO_WIDE inline void label_run_turned(uint32_t* centre, int64_t from, int64_t to, float fy, float angle,
                                       const LabelTurn& turn) {
    const __m256 y = _mm256_set1_ps(fy);
    const __m256 fy2 = _mm256_mul_ps(y, y);
    const __m256 spread = _mm256_set1_ps(turn.spread);
    for (int64_t dx = from; dx < to; dx += 16) {
        __m256 s[2];
        for (int i = 0; i < 2; ++i) {
            const __m256 fx = columns8(int32_t(dx) + 8 * i);
            const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(fx, fx), fy2);
            const __m256 root = _mm256_sqrt_ps(_mm256_max_ps(d2, _mm256_set1_ps(1.0f)));
            Floats8 sine;
            turned_label_sine_lanes<Floats8>(sine, (Floats8)fx, (Floats8)y, (Floats8)d2, (Floats8)root, turn.cos3,
                                             turn.sin3);
            s[i] = (__m256)sine;
        }
        for (int i = 0; i < 2; ++i) {
            const int64_t at = dx + 8 * i;
            if (at >= to) break;
            const __m256i v_lo = shade_of_sine8(_mm256_sub_ps(s[i], spread));
            const __m256i v_hi = shade_of_sine8(_mm256_add_ps(s[i], spread));
            __m256i words = label_words8(v_lo);
            const int doubt = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v_lo, v_hi))) ^ 0xFF;
            if (doubt) {
                alignas(32) uint32_t lanes[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), words);
                for (int k = 0; k < 8; ++k)
                    if (doubt & (1 << k))
                        lanes[k] = label_word(label_shade(std::atan2(fy, static_cast<float>(at + k)), angle));
                words = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
            }
            store8(centre, at, to, words);
        }
    }
}

// The sheen by the pixel's direction (see sheen_block_turned), over column
// offsets [from, to) of the composed row whose offset 0 is `centre`.
KIVO_WIDE inline void sheen_run_turned(uint32_t* centre, int64_t from, int64_t to, float fy, const Sheen& sheen) {
    const __m256 y = _mm256_set1_ps(fy);
    const __m256 bound = _mm256_set1_ps(sheen.bound);
    for (int64_t dx = from; dx < to; dx += 16) {
        __m256 value[2];
        __m256i floor[2];
        for (int i = 0; i < 2; ++i) {
            const __m256 fx = columns8(int32_t(dx) + 8 * i);
            Floats8 lift;
            turned_sheen_lift_lanes<Floats8>(lift, (Floats8)fx, (Floats8)y, sheen.cos_c, sheen.sin_c);
            const __m256 h = (__m256)lift;
            // Lanes past `to` read words of the composed row beyond the run (the
            // row has slack); their results are not stored.
            const __m256i grey = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + dx + 8 * i));
            floor[i] = _mm256_and_si256(grey, _mm256_set1_epi32(0xFF));
            value[i] = _mm256_add_ps(_mm256_cvtepi32_ps(floor[i]), h);
        }
        for (int i = 0; i < 2; ++i) {
            const int64_t at = dx + 8 * i;
            if (at >= to) break;
            __m256i g_lo = _mm256_cvttps_epi32(_mm256_sub_ps(value[i], bound));
            g_lo = _mm256_blendv_epi8(g_lo, floor[i], _mm256_cmpgt_epi32(floor[i], g_lo));
            const __m256i g_hi = _mm256_cvttps_epi32(_mm256_add_ps(value[i], bound));
            __m256i words = grey_words8(g_lo);
            const int doubt = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(g_lo, g_hi))) ^ 0xFF;
            if (doubt) {
                alignas(32) uint32_t lanes[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), words);
                for (int k = 0; k < 8 && at + k < to; ++k)
                    if (doubt & (1 << k)) {
                        const float base = static_cast<float>(centre[at + k] & 0xFF);
                        const float a = std::atan2(fy, static_cast<float>(at + k));
                        lanes[k] = grey_word(groove_shade(base, a, sheen.angle7));
                    }
                words = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
            }
            store8(centre, at, to, words);
        }
    }
}

// sin x for |x| < 16: reduction by pi in three exact-product parts, then the
// Taylor polynomial on [-pi/2, pi/2] (remainder below 6e-8).
KIVO_WIDE inline __m256 small_sin8(__m256 x) {
    const __m256 k =
        _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(0.31830988618f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_sub_ps(x, _mm256_mul_ps(k, _mm256_set1_ps(3.140625f)));
    r = _mm256_sub_ps(r, _mm256_mul_ps(k, _mm256_set1_ps(9.67502593994140625e-4f)));
    r = _mm256_sub_ps(r, _mm256_mul_ps(k, _mm256_set1_ps(1.509957990978376432e-7f)));
    const __m256 odd = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtps_epi32(k), 31));  // (-1)^k
    // The polynomial in powers of r^2 taken in pairs, for a shorter chain.
    const __m256 z = _mm256_mul_ps(r, r);
    const __m256 z2 = _mm256_mul_ps(z, z);
    const __m256 low = _mm256_add_ps(_mm256_mul_ps(z, _mm256_set1_ps(8.3333333e-3f)), _mm256_set1_ps(-1.6666667e-1f));
    const __m256 mid = _mm256_add_ps(_mm256_mul_ps(z, _mm256_set1_ps(2.7557319e-6f)), _mm256_set1_ps(-1.9841270e-4f));
    const __m256 high = _mm256_add_ps(_mm256_mul_ps(z2, _mm256_set1_ps(-2.5052108e-8f)), mid);
    const __m256 p = _mm256_add_ps(_mm256_mul_ps(z2, high), low);
    return _mm256_xor_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(r, z), p), r), odd);
}

// The approximate angles of columns |dx| = 0 .. count - 1 of row offset |dy|.
// The other three quadrants take them mirrored, pi - a to the left and -a
// above, which is how approx_atan2_8 itself makes them: the same bits.
KIVO_WIDE inline void label_angles(float* angles, int32_t count, float fy) {
    const __m256 y = _mm256_set1_ps(fy);
    for (int32_t j = 0; j < count; j += 8) _mm256_storeu_ps(angles + j, approx_atan2_8(y, columns8(j)));
}

// The label by the approximate angle, its sine from the frame's phase (see
// LabelPhase): u between the u of the angle's two bounds, as in label_block.
// Writes out[j] for columns dx = j (or -j to the left) of row offset fy, j in
// [from, to), from the angles of label_angles.
KIVO_WIDE inline void label_run(uint32_t* out, int64_t from, int64_t to, const float* angles, bool to_left, float fy,
                                float angle, const LabelPhase& phase) {
    const __m256 err = _mm256_set1_ps(kAngleError);
    const __m256 g = _mm256_set1_ps(angle);
    const __m256 three = _mm256_set1_ps(kLabelSectors);
    const __m256 sign = _mm256_and_ps(_mm256_set1_ps(fy), _mm256_set1_ps(-0.0f));
    const int64_t side = to_left ? -1 : 1;
    for (int64_t j = from; j < to; j += 16) {
        __m256 s[2], spread[2];
        for (int i = 0; i < 2; ++i) {
            __m256 a = _mm256_loadu_ps(angles + j + 8 * i);
            if (to_left) a = _mm256_sub_ps(_mm256_set1_ps(3.14159265f), a);
            a = _mm256_or_ps(a, sign);
            const __m256 u_lo = _mm256_mul_ps(_mm256_sub_ps(_mm256_sub_ps(a, err), g), three);
            const __m256 u_hi = _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(a, err), g), three);
            // u_lo - u0 is exact; the phase carries u0's whole turns away.
            const __m256 x = _mm256_add_ps(_mm256_sub_ps(u_lo, _mm256_set1_ps(phase.u0)), _mm256_set1_ps(phase.phase));
            s[i] = small_sin8(x);
            spread[i] = _mm256_add_ps(_mm256_sub_ps(u_hi, u_lo), _mm256_set1_ps(kPhaseSineError));
        }
        for (int i = 0; i < 2; ++i) {
            const int64_t at = j + 8 * i;
            if (at >= to) break;
            const __m256i v_lo = shade_of_sine8(_mm256_sub_ps(s[i], spread[i]));
            const __m256i v_hi = shade_of_sine8(_mm256_add_ps(s[i], spread[i]));
            __m256i words = label_words8(v_lo);
            const int doubt = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v_lo, v_hi))) ^ 0xFF;
            if (doubt) {
                alignas(32) uint32_t lanes[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), words);
                for (int k = 0; k < 8; ++k)
                    if (doubt & (1 << k))
                        lanes[k] = label_word(label_shade(std::atan2(fy, static_cast<float>(side * (at + k))), angle));
                words = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
            }
            store8(out, at, to, words);
        }
    }
}

// The formula's shade value base + h from q = (a - angle7) + 4pi.
KIVO_WIDE inline __m256 sheen_value8(__m256 q, __m256 base, const SheenPieces& pieces) {
    Floats8 value, w;
    sheen_value_lanes<Floats8>(value, w, (Floats8)q, (Floats8)base, pieces);
    return (__m256)value;
}

// The sheen by the approximate angle's two bounds; the band's grey comes from
// the composed row. q rounds onto a grid as coarse as the angle is large, so
// for most pixels both bounds give the same q and the formula's own value. The
// others lie one step apart; the value is kSheenLipschitz-Lipschitz in q (|w| measured
// round the circle, whatever piece each end falls in), so it stays within
// kSheenLipschitz (q_hi - q_lo) plus the roundings of two chains of the value at q_lo.
// The angles go first, in a pass of their own: two short chains per pixel keep
// more pixels in flight than one long one.
KIVO_WIDE inline void sheen_run(uint32_t* centre, int64_t from, int64_t to, float fy, float angle7,
                                const SheenPieces& pieces, float* angles) {
    const __m256 y = _mm256_set1_ps(fy);
    const __m256 err = _mm256_set1_ps(kAngleError);
    const __m256 g7 = _mm256_set1_ps(angle7);
    const __m256 four_pi = _mm256_set1_ps(kFourPi);
    for (int64_t dx = from; dx < to; dx += 8)
        _mm256_storeu_ps(angles + (dx - from), approx_atan2_8(y, columns8(int32_t(dx))));
    for (int64_t dx = from; dx < to; dx += 16) {
        __m256 value[2], bound[2];
        __m256i floor[2];
        for (int i = 0; i < 2; ++i) {
            const __m256 a = _mm256_loadu_ps(angles + (dx - from) + 8 * i);
            const __m256i grey = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + dx + 8 * i));
            floor[i] = _mm256_and_si256(grey, _mm256_set1_epi32(0xFF));
            const __m256 q_lo = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(a, err), g7), four_pi);
            const __m256 q_hi = _mm256_add_ps(_mm256_sub_ps(_mm256_add_ps(a, err), g7), four_pi);
            value[i] = sheen_value8(q_lo, _mm256_cvtepi32_ps(floor[i]), pieces);
            const __m256 step = _mm256_sub_ps(q_hi, q_lo);
            bound[i] = _mm256_add_ps(_mm256_mul_ps(step, _mm256_set1_ps(kSheenSlope)),
                                     _mm256_and_ps(_mm256_cmp_ps(step, _mm256_setzero_ps(), _CMP_GT_OQ),
                                                   _mm256_set1_ps(kSheenRounding)));
        }
        for (int i = 0; i < 2; ++i) {
            const int64_t at = dx + 8 * i;
            if (at >= to) break;
            // The sheen only adds: the shade is at least the band's grey.
            __m256i g_lo = _mm256_cvttps_epi32(_mm256_sub_ps(value[i], bound[i]));
            g_lo = _mm256_max_epi32(g_lo, floor[i]);
            const __m256i g_hi = _mm256_cvttps_epi32(_mm256_add_ps(value[i], bound[i]));
            __m256i words = grey_words8(g_lo);
            const int doubt = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(g_lo, g_hi))) ^ 0xFF;
            if (doubt) {
                alignas(32) uint32_t lanes[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), words);
                for (int k = 0; k < 8 && at + k < to; ++k)
                    if (doubt & (1 << k)) {
                        const float base = static_cast<float>(centre[at + k] & 0xFF);
                        lanes[k] = grey_word(groove_shade(base, std::atan2(fy, static_cast<float>(at + k)), angle7));
                    }
                words = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
            }
            store8(centre, at, to, words);
        }
    }
}

#undef KIVO_WIDE

}  // namespace wide

// What a frame's shading needs, worked out once. The eight-lane runs take the
// direct ways only while the angle is small enough for them to settle nearly
// every pixel; past that the coarse steps of the angle make the ways by the
// approximate angle cheaper.
struct Shading {
    Sheen sheen;
    SheenRows rows;
    SheenPieces pieces;
    LabelTurn turn;
    LabelPhase phase;
    float angle;
    float angle7;
    bool label_direct8;
    bool sheen_direct8;
};

// Angles below which the eight-lane runs take the direct ways.
constexpr float kDirectLabelLimit = 128.0f;
constexpr float kDirectSheenLimit = 64.0f;

inline Shading shading(float angle) {
    Shading sh;
    sh.angle = angle;
    sh.angle7 = angle * kSheenRate;
    sh.sheen = sheen_sector(sh.angle7);
    sh.rows = sheen_rows(sh.sheen);
    sh.pieces = sheen_pieces(sh.angle7);
    sh.turn = label_turn(angle);
    sh.phase = label_phase(angle);
    sh.label_direct8 = sh.turn.usable && (!sh.phase.usable || std::fabs(angle) < kDirectLabelLimit);
    sh.sheen_direct8 = sh.sheen.turned && std::fabs(angle) < kDirectSheenLimit;
    return sh;
}

// Composes the row at offset dy from the classified half row and writes it out.
template <kivo::cpu::Lanes Lanes>
inline void compose_row(uint8_t* pixels, int32_t width, int32_t height, int64_t dy, const Geometry& g,
                        const HalfRow& hr, const Shading& sh, const kivo::FrameWriter& writer) {
    constexpr bool eight = Lanes == kivo::cpu::Lanes::avx2;
    const Sheen& sheen = sh.sheen;
    const LabelTurn& turn = sh.turn;
    const float angle = sh.angle;
    const float angle7 = sh.angle7;
    const int64_t y = g.cy + dy;
    if (y < 0 || y >= height) return;
    Scratch& s = scratch();
    uint32_t* row = s.row;
    const int64_t cx = g.cx;
    const int64_t left = cx;               // columns left of the centre
    const int64_t right = width - 1 - cx;  // columns right of it
    // Record columns to each side, from the classification.
    const int64_t reach_right = hr.record - 1 < right ? hr.record - 1 : right;
    const int64_t reach_left = hr.record - 1 < left ? hr.record - 1 : left;
    uint8_t* out = pixels + y * int64_t{width} * 4;
    if (hr.record == 0) {
        kivo::fill_pixels(out, size_t(width), kBackground);
    } else {
        // Only the record's columns are composed; the rest is background.
        const int64_t x_lo = cx - reach_left;
        const int64_t x_hi = cx + reach_right + 1;
        copy_reversed(row + x_lo, s.half + 1, reach_left);
        std::memcpy(row + cx, s.half, size_t(reach_right + 1) * 4);

        const __m128 fy = _mm_set1_ps(static_cast<float>(dy));
        auto clip = [&](int64_t& from, int64_t& to) {
            if (from < -left) from = -left;
            if (to > right + 1) to = right + 1;
        };
        if (hr.label > 0) {
            int64_t from = -(hr.label - 1), to = hr.label;
            clip(from, to);
            if constexpr (eight) {
                if (sh.label_direct8) {
                    wide::label_run_turned(row + cx, from, to, static_cast<float>(dy), angle, turn);
                } else {
                    // Right of the centre straight in; left of it nearest first, then turned round.
                    const float fdy = static_cast<float>(dy);
                    wide::label_run(row + cx, 0, to, s.angles, false, fdy, angle, sh.phase);
                    wide::label_run(s.words, 1, 1 - from, s.angles, true, fdy, angle, sh.phase);
                    copy_reversed(row + cx + from, s.words + 1, -from);
                }
            } else if (turn.usable) {
                overlay(row, cx, from, to, [&](int32_t dx) { return label_block_turned(dx, fy, angle, turn); });
            } else {
                overlay(row, cx, from, to, [&](int32_t dx) { return label_block(dx, fy, angle); });
            }
        }
        const Span span = sheen_span(sheen, sh.rows, dy);
        const double ring_lo = double(hr.label), ring_hi = double(hr.record - 1);
        // The ring to the right of the label, then to its left, each cut to the span.
        for (int side = 0; side < 2; ++side) {
            double lo = side == 0 ? ring_lo : -ring_hi;
            double hi = side == 0 ? ring_hi : -(ring_lo > 1.0 ? ring_lo : 1.0);  // column 0 is on the right
            if (span.lo > lo) lo = span.lo;
            if (span.hi < hi) hi = span.hi;
            if (lo > hi || hr.record <= hr.label) continue;
            int64_t from = static_cast<int64_t>(std::ceil(lo));
            int64_t to = static_cast<int64_t>(std::floor(hi)) + 1;
            clip(from, to);
            if (from >= to) continue;
            if constexpr (eight) {
                if (sh.sheen_direct8)
                    wide::sheen_run_turned(row + cx, from, to, static_cast<float>(dy), sheen);
                else
                    wide::sheen_run(row + cx, from, to, static_cast<float>(dy), angle7, sh.pieces, s.run_angles);
            } else if (sheen.turned) {
                overlay(row, cx, from, to,
                        [&](int32_t dx) { return sheen_block_turned(row + cx + dx, dx, fy, sheen); });
            } else {
                overlay(row, cx, from, to, [&](int32_t dx) { return sheen_block(dx, fy, angle7, sh.pieces); });
            }
        }
        // The background beside the record, then the whole row out at once,
        // so a streamed frame gets whole aligned units from end to end.
        std::memcpy(row, s.background, size_t(x_lo) * 4);
        std::memcpy(row + x_hi, s.background, size_t(width - x_hi) * 4);
        writer.copy(out, row, size_t(width));
    }
}

inline bool suits(int32_t width, const Geometry& g, float angle) {
    return width <= kMaxRow && g.radius + 8.0f < float(kMaxHalf) && std::fabs(angle) < kMaxAngle;
}

// Background and record on the given lanes: the eight-lane runs (AVX2) or the
// four-lane steps. Both give the same bytes.
template <kivo::cpu::Lanes Lanes>
inline void draw_on(uint8_t* pixels, int32_t width, int32_t height, float angle) {
    constexpr bool eight = Lanes == kivo::cpu::Lanes::avx2;
    const Geometry g = geometry(width, height);
    const Shading sh = shading(angle);
    Scratch& s = scratch();
    kivo::fill_pixels(reinterpret_cast<uint8_t*>(s.background), size_t(width), kBackground);
    const kivo::FrameWriter writer = kivo::FrameWriter::for_frame(width, height);
    const int64_t widest = g.cx > width - 1 - g.cx ? g.cx : width - 1 - g.cx;
    const int64_t limit = static_cast<int64_t>(g.radius) + 2;
    const int32_t half_count = static_cast<int32_t>((widest < limit ? widest : limit) + 1);
    const int64_t rows_up = g.cy;
    const int64_t rows_down = height - 1 - g.cy;
    const int64_t last_offset = rows_up > rows_down ? rows_up : rows_down;
    for (int64_t k = 0; k <= last_offset; ++k) {
        const float fy = static_cast<float>(k);
        HalfRow hr{0, 0};
        if (!(distance(0.0f, fy) > g.radius)) {
            if constexpr (eight)
                hr = wide::classify_half_row(s.half, half_count, fy, g, label_columns(fy, g, half_count));
            else
                hr = classify_half_row(s.half, half_count, fy, g);
        }
        if constexpr (eight)
            if (!sh.label_direct8 && hr.label > 0) wide::label_angles(s.angles, hr.label, fy);
        compose_row<Lanes>(pixels, width, height, -k, g, hr, sh, writer);
        if (k > 0) compose_row<Lanes>(pixels, width, height, k, g, hr, sh, writer);
    }
    writer.finish();
}

// The one dispatch: each lane width's whole drawing built as one function,
// the AVX2 one for AVX2 throughout (its four-lane helpers included), with
// every step inlined.
KIVO_AVX2 [[gnu::flatten]] inline void draw_avx2(uint8_t* pixels, int32_t width, int32_t height, float angle) {
    draw_on<kivo::cpu::Lanes::avx2>(pixels, width, height, angle);
}

[[gnu::flatten]] inline void draw_baseline(uint8_t* pixels, int32_t width, int32_t height, float angle) {
    draw_on<kivo::cpu::Lanes::baseline>(pixels, width, height, angle);
}

inline void draw(uint8_t* pixels, int32_t width, int32_t height, float angle, kivo::cpu::Lanes lanes) {
    if (lanes == kivo::cpu::Lanes::avx2)
        draw_avx2(pixels, width, height, angle);
    else
        draw_baseline(pixels, width, height, angle);
}

}  // namespace fast

// The plug-in's picture: the fast way wherever it is built for the frame and
// state, the plain way elsewhere; the bytes are the same.
inline void draw_picture(uint8_t* pixels, int32_t width, int32_t height, float angle, float arm_pos) {
    if (width < 1 || height < 1) return;
    const Geometry g = geometry(width, height);
    if (!fast::suits(width, g, angle)) {
        draw_plain(pixels, width, height, angle, arm_pos);
        return;
    }
    fast::draw(pixels, width, height, angle, kivo::cpu::widest_lanes());
    draw_arm_and_disc(pixels, width, height, arm_pos);
}

}  // namespace platter
