// The platter picture drawn fast, byte for byte as `draw_plain`.
//
// Rows are drawn in pairs, the row above the centre and the row below it: a
// pixel's distance depends on |dx| and |dy| only, so one half row of square
// roots gives the groove bands of four quarter rows. Label and sheen shades
// come from approximations with proven error bounds, and the exact arc
// tangent, sine and remainder run only for the few pixels whose shade a bound
// leaves in doubt. Outside the sheen's sector (widened by every rounding the
// formula does) a groove pixel is its band's grey, with no direction at all.
//
// Every step is written once over the eight-lane vectors of lanes.h, and the
// whole drawing is built twice from that one body, for the SSE2 baseline and
// for AVX2; both give the same bits. Frames or states outside what this is
// built for (very large frames, angles beyond 2^23, NaN) are drawn plainly.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpu_features.h"
#include "frame_writer.h"
#include "lanes.h"
#include "platter_picture.h"
#include "plugin_support.h"

#if KIVO_SSE2_LANES
#include <emmintrin.h>
#endif

namespace platter {

namespace fast {

using kivo::lanes::Floats;
using kivo::lanes::Ints;
using kivo::lanes::kLanes;
using kivo::lanes::to_floats;

// Largest row and half row the scratch rows hold; larger frames draw plainly.
constexpr int32_t kMaxRow = 16384;
constexpr int32_t kMaxHalf = 8192;
// Up to this |angle| (2^23, days of play) the sheen's float steps stay below
// half a radian and its sector below the whole ring; beyond it such states draw
// plainly.
constexpr float kMaxAngle = 8388608.0f;

constexpr float kHalfPi = kPi / 2.0f;
constexpr float kQuarterPi = kPi / 4.0f;
static_assert(kHalfPi == 1.57079633f && kQuarterPi == 0.78539816f, "pi halved and quartered are exact in float");

// Bound on |approx_atan2 - atan2f|. Checked against the library over every
// pixel offset the fast way meets (|dx| <= 16384 and 0 <= dy <= 8192; the
// approximation is odd in dy): at most 4.8e-7, of which the library's own
// error is about half. On 5e7 random directions turned by a float rotation, as
// the sheen uses it: at most 3.5e-7. The rest is headroom.
constexpr float kAngleError = 4e-6f;
// Bound on |small_sin(x) - sinf(x)| for |x| < kSmallSineReach: a three-part
// reduction by pi (k up to 5) and a Taylor polynomial to degree 11 (remainder
// below 6e-8). Checked by the tests over every 97th float below the reach.
constexpr float kSmallSineError = 1e-6f;
constexpr float kSmallSineReach = 17.0f;
static_assert(kSmallSineReach < 5.5f * kPi, "the reduction's k stays at most 5");

using HalfFloats = float __attribute__((vector_size(kLanes / 2 * sizeof(float))));
using HalfInts = int32_t __attribute__((vector_size(kLanes / 2 * sizeof(int32_t))));

// A row word as the frame holds it: a pixel that other code reads as bytes.
using RowWord = uint32_t __attribute__((may_alias));

// pi in three parts, the first two with short mantissas so that k times them
// is exact for the k that |x| < 16 gives.
constexpr float kPiHigh = 3.140625f;
constexpr float kPiMid = 9.67502593994140625e-4f;
constexpr float kPiLow = 1.509957990978376432e-7f;
static_assert(double(kPiHigh) + double(kPiMid) + double(kPiLow) - 3.14159265358979324 < 1e-13 &&
                  double(kPiHigh) + double(kPiMid) + double(kPiLow) - 3.14159265358979324 > -1e-13,
              "the three parts add up to pi");
// Adding and taking away 1.5 x 2^23 rounds a float below 2^22 to the nearest
// whole number, ties to even.
constexpr float kRoundShift = 12582912.0f;

// ---- The label -----------------------------------------------------------------
//
// While the angle is small its float steps are fine, and sin(3(a - angle))
// comes straight from the pixel's direction: with c = cos a and s = sin a,
// sin 3a = s (3 - 4 s^2) and cos 3a = c (4 c^2 - 3), turned by the frame's
// cos 3 angle and sin 3 angle. No arc tangent and no sine per pixel.
//
// Once the angle is large its float steps are coarse and u = fl(3 fl(a -
// angle)) lies within 13 of the frame's u0 = fl(-3 angle) (below 2^23: 3 pi
// and four roundings of at most one each): u - u0 is exact (the two are within
// a factor of two), and sin u = sin((u - u0) + (u0 mod 2pi)) needs only the
// reduction of a float below 13 + pi. u itself lies between the u of the
// approximate angle's two bounds (rounding is monotone).

// Bound on the direction formula's own error, |sin 3a| + |cos 3a| together (a
// dozen float operations on values of magnitude at most 4); checked over every
// label offset up to 2900 each way: at most 1.2e-6.
constexpr double kTurnRounding = 4e-6;
// From here on u and u0 stay within a factor of two of each other.
constexpr float kPhaseLeast = 64.0f;
static_assert(13.0f + kPi < kSmallSineReach, "the phase way's sine argument stays within reach");
// Bound on |sine from the phase - sinf(u)|: rounding of the phase (1.2e-7) and
// of the sum (4.8e-7), the reduction (1.8e-7), the polynomial and its float
// evaluation (1.8e-7), the library's sine (6e-8): 1.0e-6 in all; at most 6e-7
// against the library over 1e8 random angles and directions. The rest is
// headroom.
constexpr float kPhaseSineError = 4e-6f;
// Below this angle the direct way settles nearly every label pixel and is the
// cheaper one (where the phase way works at all): at 1080p 2.53 against 2.68
// instructions a pixel at 200 rad, even at 450 rad, 2.89 against 2.65 at 700.
constexpr float kDirectLabelLimit = 384.0f;

struct Label {
    bool direct;
    float angle;
    float cos3;    // the direct way's turn
    float sin3;
    float spread;  // bound on |direct sine - sinf(u)| for every label pixel
    float u0;      // the phase way's fl(-3 angle)
    float phase;   // u0 modulo 2pi, in [-pi, pi]
};

inline Label label_shading(float angle) {
    Label t;
    t.angle = angle;
    const double g = double(angle);
    const double sectors = double(kLabelSectors);
    t.cos3 = static_cast<float>(std::cos(sectors * g));
    t.sin3 = static_cast<float>(std::sin(sectors * g));
    auto ulp = [](double v) {
        const float f = static_cast<float>(std::fabs(v)) + 1.0f;
        return double(std::nextafter(f, 2.0f * f) - f);
    };
    // u = fl(3 fl(a - angle)) is off from 3 (a - angle) by its two roundings;
    // the library's angle is within 2 ulp of the true one, its sine within 1 ulp.
    const double rounding = 1.5 * ulp(std::fabs(g) + 4.0) + 0.5 * ulp(sectors * (std::fabs(g) + 4.0));
    // The library's angle error (4.8e-7 at most) is tripled with the angle.
    const double spread = kTurnRounding + sectors * 4.8e-7 + 1.2e-7 + rounding + 2e-7;  // + frame constants' rounding
    t.spread = static_cast<float>(spread * 1.01);
    const bool turn_usable = spread < 2.5e-4;
    const bool phase_usable = std::fabs(angle) >= kPhaseLeast;
    t.direct = turn_usable && (!phase_usable || std::fabs(angle) < kDirectLabelLimit);
    t.u0 = static_cast<float>(-sectors * g);
    t.phase = static_cast<float>(std::remainder(double(t.u0), 6.283185307179586));
    return t;
}

// ---- The sheen -----------------------------------------------------------------

// The sheen's shade value base + kSheenPeak max(0, 1 - kSheenFalloff |w|)
// changes by at most their product per unit of w.
constexpr double kSheenLipschitz = double(kSheenFalloff) * double(kSheenPeak);
static_assert(kSheenLipschitz > 395.99 && kSheenLipschitz < 396.01, "the sheen's slope is 2.2 x 180");
// w = r - pi follows q up to two roundings; with the roundings of two chains
// of e, h and the value, the gap between the values at two q is below
// kSheenLipschitz (q_hi - q_lo) + 6e-4. Slope and rounding with headroom:
constexpr float kSheenSlope = 400.0f;
constexpr float kSheenRounding = 2e-3f;
static_assert(kSheenSlope >= kSheenLipschitz * (1.0 + 1e-6), "the slope bound must cover the sheen's slope");
// Below this angle the direct way (the direction turned onto the centre line)
// is the cheaper one, though its bound, and so the share of pixels left in
// doubt, grows with the angle's float steps: at 1080p 2.15 against 2.48
// instructions a pixel at 65 rad, 2.39 against 2.57 at 300, 2.69 against 2.65
// at 700.
constexpr float kDirectSheenLimit = 512.0f;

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

// Where the sector crosses the rows below the centre (angles in (0, pi)), above
// it (angles in (-pi, 0)) and the centre row itself, as column offset per row
// offset: along a row x = dy * cot(a) is monotone in a.
struct SheenRows {
    struct Piece {
        double cot[2];
        int far[2];  // 0: use cot; +1 / -1: the end runs off to the right / left
    };
    Piece below[3], above[3];
    int below_count = 0, above_count = 0;
    bool centre_right = false, centre_left = false;
};

struct Sheen {
    bool direct;
    bool everywhere;  // the sector (with its margin) covers the whole ring
    float angle7;
    float cos_c;      // the direct way: the centre line's direction
    float sin_c;
    float bound;      // on |direct shade value - formula's shade value|
    SheenPieces pieces;
    SheenRows rows;
};

inline SheenRows sheen_rows(double centre, double reach) {
    constexpr double kFullTurn = 6.283185307179586;
    constexpr double kHalfTurn = 3.141592653589793;
    SheenRows rows;
    for (int turn = -1; turn <= 1; ++turn) {
        const double lo = centre - reach + turn * kFullTurn;
        const double hi = centre + reach + turn * kFullTurn;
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

inline Sheen sheen_shading(float angle) {
    Sheen s;
    s.angle7 = angle * kSheenRate;
    // r = pi where a - angle7 + 4pi is pi modulo the float 2pi the formula uses.
    const double c = double(kTwoPi);
    double centre = double(kPi) - double(kFourPi) + double(s.angle7);
    centre = centre - c * std::nearbyint(centre / c);
    const float magnitude = std::fabs(s.angle7) + 16.0f;
    const double ulp = double(std::nextafter(magnitude, 2.0f * magnitude) - magnitude);
    const double reach = 1.0 / double(kSheenFalloff) + 2.0 * ulp + 1e-3;
    s.everywhere = reach > 1.5;
    s.rows = sheen_rows(centre, reach);
    s.pieces = sheen_pieces(s.angle7);
    // For the direct way: w = r - pi is the pixel's angle from the centre
    // line, up to the roundings of p, q, r and w and the library's angle; the
    // shade is kSheenLipschitz-Lipschitz in w, plus its own rounding.
    s.cos_c = static_cast<float>(std::cos(centre));
    s.sin_c = static_cast<float>(std::sin(centre));
    const double drift = ulp + 4.8e-7 + 3.6e-7 + 2e-7;
    s.bound = static_cast<float>(kSheenLipschitz * (drift + double(kAngleError) + 3e-7) + 2e-4);
    s.direct = s.bound < 0.05f && std::fabs(angle) < kDirectSheenLimit;
    return s;
}

// The column offsets [lo, hi] (possibly far off) of row offset dy where the
// pixel's angle may lie within the sector, widened by two pixels; empty when
// lo > hi.
struct Span {
    double lo;
    double hi;
};

constexpr double kFar = 1e300;

inline Span sheen_span(const Sheen& s, int64_t dy) {
    if (s.everywhere) return Span{-kFar, kFar};
    Span span{kFar, -kFar};
    auto include = [&span](double lo, double hi) {
        if (lo < span.lo) span.lo = lo;
        if (hi > span.hi) span.hi = hi;
    };
    if (dy == 0) {
        if (s.rows.centre_right) include(0.0, kFar);
        if (s.rows.centre_left) include(-kFar, 0.0);
    } else {
        const double fdy = double(dy);
        const SheenRows::Piece* pieces = dy > 0 ? s.rows.below : s.rows.above;
        const int count = dy > 0 ? s.rows.below_count : s.rows.above_count;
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

// ---- Rows ----------------------------------------------------------------------

struct Scratch {
    // Slack past the end for whole vectors at the ends of runs.
    uint32_t half[kMaxHalf + 2 * kLanes];   // band words of |dx| = 0, 1, ... for the current |dy|
    uint32_t row[kMaxRow + 2 * kLanes];     // the row being composed, for frames that take it whole
    uint32_t left[kMaxHalf + 2 * kLanes];   // label words left of the centre, nearest first
    // The label's columns |dx| = 0, 1, ... for |dy|: their approximate angles
    // (the phase way), or sin 3a and cos 3a (the direct way).
    float angles[kMaxHalf + 2 * kLanes];
    float sin3a[kMaxHalf + 2 * kLanes];
    float cos3a[kMaxHalf + 2 * kLanes];
};

inline Scratch& scratch() {
    static Scratch s;
    return s;
}

// The number of columns j = 0, 1, ... (below `count`) of row offset fy whose
// distance passes `inside`: a prefix, as the float distance grows with j.
// Found from an estimate, then settled exactly.
template <class Inside>
inline int32_t prefix_columns(float radius, float fy, int32_t count, Inside inside) {
    const double reach = double(radius) * double(radius) - double(fy) * double(fy);
    int32_t j = reach > 0.0 ? static_cast<int32_t>(std::sqrt(reach)) : 0;
    if (j > count) j = count;
    while (j > 0 && !inside(distance(float(j - 1), fy))) --j;
    while (j < count && inside(distance(float(j), fy))) ++j;
    return j;
}

// What a pair of rows at row offsets -|dy| and +|dy| shares: the number of
// label columns and of record columns to each side of the centre column
// (prefixes of |dx| = 0, 1, ...), their band words and the label's angles.
struct HalfRow {
    int32_t label;
    int32_t record;
};

struct Shading {
    Label label;
    Sheen sheen;
};

inline bool suits(int32_t width, const Geometry& g, float angle) {
    return width <= kMaxRow && g.radius + 8.0f < float(kMaxHalf) && std::fabs(angle) < kMaxAngle;
}

// The drawing's steps over eight-lane vectors, written once and built for
// each lane width L. Only the comparisons differ by width: GCC takes an
// eight-lane comparison apart lane by lane where a register holds four, so
// the baseline compares by four-lane halves.
template <kivo::cpu::Lanes L>
struct Drawing {
    static constexpr bool kNative = L == kivo::cpu::Lanes::avx2;

    // ---- Lanes -------------------------------------------------------------------

    [[gnu::always_inline]] static Floats splat(float v) { return Floats{} + v; }

    // The column offsets dx, dx + 1, ..., dx + 7.
    [[gnu::always_inline]] static Floats column_offsets(int64_t dx) {
        return to_floats(Ints{0, 1, 2, 3, 4, 5, 6, 7} + static_cast<int32_t>(dx));
    }

    template <class V, class T>
    [[gnu::always_inline]] static V load(const T* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    // Loads the first `count` words (all of them from kLanes on), the rest 0: the
    // frame's row may end there.
    [[gnu::always_inline]] static Ints load_words(const RowWord* p, int64_t count) {
        if (count >= kLanes) return load<Ints>(p);
        Ints v{};
        for (int64_t k = 0; k < count; ++k) v[k] = static_cast<int32_t>(p[k]);
        return v;
    }

    // Stores the first `count` lanes (all of them from kLanes on).
    [[gnu::always_inline]] static void store(RowWord* p, const Ints& v, int64_t count) {
        if (count >= kLanes)
            std::memcpy(p, &v, sizeof v);
        else
            for (int64_t k = 0; k < count; ++k) p[k] = static_cast<uint32_t>(v[k]);
    }

    [[gnu::always_inline]] static Ints reversed(const Ints& v) { return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0); }

    // True when every lane of a comparison's mask is set.
    [[gnu::always_inline]] static bool all_lanes(const Ints& mask) {
        using Half = int32_t __attribute__((vector_size(16)));
        const Half both = __builtin_shufflevector(mask, mask, 0, 1, 2, 3) & __builtin_shufflevector(mask, mask, 4, 5, 6, 7);
#if KIVO_SSE2_LANES
        return _mm_movemask_ps(reinterpret_cast<const __m128&>(both)) == 0xF;
#else
        return (both[0] & both[1] & both[2] & both[3]) != 0;
#endif
    }

    // sqrtf lane by lane; the compiler gives the target's vector square root.
    [[gnu::always_inline]] static Floats sqrt_lanes(const Floats& v) {
        Floats r;
        for (int k = 0; k < kLanes; ++k) r[k] = __builtin_sqrtf(v[k]);
        return r;
    }

    [[gnu::always_inline]] static Floats abs_lanes(const Floats& v) { return (Floats)((Ints)v & INT32_MAX); }

    // Comparisons as lane masks: native at AVX2, by four-lane halves on the
    // baseline.
    template <class V, class Compare>
    [[gnu::always_inline]] static Ints lane_mask(const V& a, const V& b, Compare compare) {
        if constexpr (kNative) {
            return compare(a, b);
        } else {
            using Half = std::conditional_t<std::is_same_v<V, Floats>, HalfFloats, HalfInts>;
            Half half_a[2], half_b[2];
            std::memcpy(half_a, &a, sizeof a);
            std::memcpy(half_b, &b, sizeof b);
            const HalfInts low = compare(half_a[0], half_b[0]);
            const HalfInts high = compare(half_a[1], half_b[1]);
            return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
        }
    }
    template <class V>
    [[gnu::always_inline]] static Ints less(const V& a, const V& b) {
        return lane_mask(a, b, [](const auto& x, const auto& y) { return x < y; });
    }
    template <class V>
    [[gnu::always_inline]] static Ints less_equal(const V& a, const V& b) {
        return lane_mask(a, b, [](const auto& x, const auto& y) { return x <= y; });
    }
    template <class V>
    [[gnu::always_inline]] static Ints equal(const V& a, const V& b) {
        return lane_mask(a, b, [](const auto& x, const auto& y) { return x == y; });
    }
    // mask ? a : b lane by lane.
    template <class V>
    [[gnu::always_inline]] static V select(const Ints& mask, const V& a, const V& b) {
        if constexpr (kNative)
            return mask ? a : b;
        else
            return (V)(((Ints)a & mask) | ((Ints)b & ~mask));
    }

    // ---- The approximations --------------------------------------------------------

    // atan2(fy, fx) within kAngleError: octant reduction, then an odd polynomial
    // on [-tan(pi/8), tan(pi/8)].
    [[gnu::always_inline]] static Floats approx_atan2(const Floats& fy, const Floats& fx) {
        const Floats ax = abs_lanes(fx);
        const Floats ay = abs_lanes(fy);
        const Ints y_above = less(ax, ay);
        const Floats hi = select(y_above, ay, ax);
        const Floats lo = select(y_above, ax, ay);
        // Above tan(pi/8) the ratio lo / hi becomes (lo - hi) / (lo + hi) plus pi/4.
        const Ints upper = less(hi * 0.41421356f, lo);
        const Floats num = select(upper, lo - hi, lo);
        const Floats den = select(upper, lo + hi, select(less(splat(1e-30f), hi), hi, splat(1e-30f)));
        const Floats zr = num / den;
        const Floats offset = (Floats)(upper & (Ints)splat(kQuarterPi));
        const Floats zz = zr * zr;
        Floats p = splat(8.05374449538e-2f);
        p = p * zz - 1.38776856032e-1f;
        p = p * zz + 1.99777106478e-1f;
        p = p * zz - 3.33329491539e-1f;
        p = (p * zz) * zr + zr;
        p = p + offset;
        p = select(y_above, kHalfPi - p, p);
        p = select(less(fx, Floats{}), kPi - p, p);
        return (Floats)((Ints)p | ((Ints)fy & INT32_MIN));
    }

    // |atan(across / along)| within kAngleError where along > 0 and |across| <
    // along / 2, the only directions near enough to the sheen's centre line to
    // be lit (atan 0.5 = 0.4636 is beyond its reach of 1 / 2.2 = 0.4545); `near`
    // marks them. An odd polynomial on [0, 1/2], with no octant to reduce.
    [[gnu::always_inline]] static Floats approx_abs_atan_near(const Floats& across, const Floats& along, Ints& near) {
        const Floats t = abs_lanes(across) / along;
        near = less(Floats{}, along) & less(t, splat(0.5f));
        const Floats z = t * t;
        Floats p = splat(7.615378188e-2f);
        p = p * z - 1.378489663e-1f;
        p = p * z + 1.997581558e-1f;
        p = p * z - 3.333314562e-1f;
        return (p * z) * t + t;
    }

    // sin x for |x| < kSmallSineReach within kSmallSineError: reduction by pi in
    // three parts, then the Taylor polynomial on [-pi/2, pi/2] in powers of x^2
    // taken in pairs, for a shorter chain.
    [[gnu::always_inline]] static Floats small_sin(const Floats& x) {
        const Floats k = (x * 0.31830988618f + kRoundShift) - kRoundShift;
        Floats r = x - k * kPiHigh;
        r = r - k * kPiMid;
        r = r - k * kPiLow;
        const Ints odd = __builtin_convertvector(k, Ints) << 31;  // sin(r + k pi) = (-1)^k sin r
        const Floats z = r * r;
        const Floats z2 = z * z;
        const Floats low = z * 8.3333333e-3f + -1.6666667e-1f;
        const Floats mid = z * 2.7557319e-6f + -1.9841270e-4f;
        const Floats high = z2 * -2.5052108e-8f + mid;
        const Floats p = z2 * high + low;
        return (Floats)((Ints)((r * z) * p + r) ^ odd);
    }

    // ---- Words ---------------------------------------------------------------------

    // Label words from shades v in 0..255.
    [[gnu::always_inline]] static Ints label_words(const Ints& v) {
        const Floats fv = to_floats(v);
        const Ints green = __builtin_convertvector(kLabelGreen * fv, Ints);
        const Ints blue = __builtin_convertvector(fv * kLabelBlue, Ints);
        return (v | green << 8) | (blue << 16 | int32_t(0xFF000000u));
    }

    [[gnu::always_inline]] static Ints grey_words(const Ints& g) { return (g | g << 8) | (g << 16 | int32_t(0xFF000000u)); }

    // The label shade from a sine within [-1.01, 1.01], truncated toward zero.
    [[gnu::always_inline]] static Ints shade_of_sine(const Floats& s) {
        return __builtin_convertvector(s * kLabelSwing + kLabelMid, Ints);
    }

    // The groove band's grey word of pixels at distance d (0..16384) inside the record.
    [[gnu::always_inline]] static Ints band_words(const Floats& d) {
        const Ints k = __builtin_convertvector(d * kBandScale, Ints);
        return select(equal(k & 3, Ints{}), Ints{} + int32_t(grey_word(int32_t(kBrightBand))),
                      Ints{} + int32_t(grey_word(int32_t(kDarkBand))));
    }

    // Lanes the bounds leave in doubt (a zero in `sure`) take `exact(k)`; the
    // rest keep the words the bounds agree on.
    template <class Exact>
    [[gnu::always_inline]] static void settle(Ints& words, const Ints& sure, int64_t valid, Exact exact) {
        if (all_lanes(sure)) return;
        for (int k = 0; k < kLanes && k < valid; ++k)
            if (!sure[k]) words[k] = static_cast<int32_t>(exact(k));
    }

    // The label's words at columns side * j, j in [from, to), of row offset fy:
    // out[j] is the word of column side * j. `angles` holds the approximate
    // angles of columns +j for |fy| (the phase way only).
    [[gnu::always_inline]] static void label_run(RowWord* out, int64_t from, int64_t to, int side, float fy,
                                                 const Scratch& s, const Label& label) {
        const Floats y = splat(fy);
        // The other three quadrants take what the first one keeps mirrored,
        // exactly as their own offsets would make it: the direct way's sin 3a
        // changes sign above the centre and cos 3a left of it; the angles
        // become pi - a to the left and -a above, as approx_atan2 makes them.
        const Ints above = (Ints)y & INT32_MIN;
        const Ints left = side < 0 ? Ints{} + INT32_MIN : Ints{};
        for (int64_t j = from; j < to; j += kLanes) {
            Floats sine, spread;
            if (label.direct) {
                const Floats sin3a = (Floats)((Ints)load<Floats>(s.sin3a + j) ^ above);
                const Floats cos3a = (Floats)((Ints)load<Floats>(s.cos3a + j) ^ left);
                sine = sin3a * label.cos3 - cos3a * label.sin3;
                spread = splat(label.spread);
            } else {
                Floats a = load<Floats>(s.angles + j);
                if (side < 0) a = kPi - a;
                a = (Floats)((Ints)a | above);
                const Floats u_lo = ((a - kAngleError) - label.angle) * kLabelSectors;
                const Floats u_hi = ((a + kAngleError) - label.angle) * kLabelSectors;
                // u_lo - u0 is exact; the phase carries u0's whole turns away.
                sine = small_sin((u_lo - label.u0) + label.phase);
                // |sin u - sin u_lo| <= u_hi - u_lo, whichever way u rounded.
                spread = (u_hi - u_lo) + kPhaseSineError;
            }
            const Ints v_lo = shade_of_sine(sine - spread);
            const Ints v_hi = shade_of_sine(sine + spread);
            Ints words = label_words(v_lo);
            settle(words, equal(v_lo, v_hi), to - j, [&](int k) {
                return label_word(label_shade(std::atan2(fy, float(side * (j + k))), label.angle));
            });
            store(out + j, words, to - j);
        }
    }

    // The formula's shade value base + h from q = (a - angle7) + 4pi.
    [[gnu::always_inline]] static Floats sheen_value(const Floats& q, const Floats& base, const SheenPieces& pieces) {
        const Ints second = less_equal(splat(pieces.start[1]), q);
        const Ints third = less_equal(splat(pieces.start[2]), q);
        Floats c1 = select(second, splat(pieces.c1[1]), splat(pieces.c1[0]));
        Floats c2 = select(second, splat(pieces.c2[1]), splat(pieces.c2[0]));
        c1 = select(third, splat(pieces.c1[2]), c1);
        c2 = select(third, splat(pieces.c2[2]), c2);
        const Floats w = ((q - c1) - c2) - kPi;
        const Floats e = 1.0f - abs_lanes(w) * kSheenFalloff;
        return base + (Floats)(less(Floats{}, e) & (Ints)(e * kSheenPeak));
    }

    // The sheen over column offsets [from, to) of the composed row whose offset 0
    // is `centre`, over the band greys already there. Either way gives a shade
    // value and a bound on its distance from the formula's; the shade is settled
    // where the bound leaves one whole number. The sheen only ever adds, so the
    // shade is at least the band's grey, which also settles the unlit pixels at
    // the sector's edges.
    //
    // Directly: w is the pixel's direction turned onto the sector's centre line.
    // By the approximate angle's two bounds: q rounds onto a grid as coarse as the
    // angle is large, so for most pixels both bounds give the same q and the
    // formula's own value; the others lie one step apart, and the value is
    // kSheenLipschitz-Lipschitz in q (|w| measured round the circle, whatever
    // piece each end falls in).
    [[gnu::always_inline]] static void sheen_run(RowWord* centre, int64_t from, int64_t to, float fy, const Sheen& sheen) {
        const Floats y = splat(fy);
        for (int64_t dx = from; dx < to; dx += kLanes) {
            const Floats fx = column_offsets(dx);
            const Ints floor = load_words(centre + dx, to - dx) & 0xFF;
            const Floats base = to_floats(floor);
            Floats value, bound;
            if (sheen.direct) {
                const Floats along = fx * sheen.cos_c + y * sheen.sin_c;
                const Floats across = y * sheen.cos_c - fx * sheen.sin_c;
                Ints near;
                const Floats e = 1.0f - approx_abs_atan_near(across, along, near) * kSheenFalloff;
                value = base + (Floats)(near & less(Floats{}, e) & (Ints)e) * kSheenPeak;
                bound = splat(sheen.bound);
            } else {
                const Floats a = approx_atan2(y, fx);
                const Floats q_lo = ((a - kAngleError) - sheen.angle7) + kFourPi;
                const Floats q_hi = ((a + kAngleError) - sheen.angle7) + kFourPi;
                value = sheen_value(q_lo, base, sheen.pieces);
                const Floats step = q_hi - q_lo;
                bound = step * kSheenSlope + (Floats)(less(Floats{}, step) & (Ints)splat(kSheenRounding));
            }
            Ints g_lo = __builtin_convertvector(value - bound, Ints);
            g_lo = select(less(g_lo, floor), floor, g_lo);
            const Ints g_hi = __builtin_convertvector(value + bound, Ints);
            Ints words = grey_words(g_lo);
            settle(words, equal(g_lo, g_hi), to - dx, [&](int k) {
                const float band = static_cast<float>(centre[dx + k] & 0xFF);
                return grey_word(groove_shade(band, std::atan2(fy, float(dx + k)), sheen.angle7));
            });
            store(centre + dx, words, to - dx);
        }
    }

    // dst[m] = src[count - 1 - m]: the left half of a row is the right half mirrored.
    [[gnu::always_inline]] static void copy_reversed(RowWord* dst, const uint32_t* src, int64_t count) {
        if (count < kLanes) {
            for (int64_t m = 0; m < count; ++m) dst[m] = src[count - 1 - m];
            return;
        }
        for (int64_t m = 0; m + kLanes <= count; m += kLanes)
            store(dst + m, reversed(load<Ints>(src + count - kLanes - m)), kLanes);
        // The last whole vector again, ending at the end: it overlaps words
        // already written with the same values.
        store(dst + count - kLanes, reversed(load<Ints>(src)), kLanes);
    }

    [[gnu::always_inline]] static void fill(RowWord* row, int64_t count, uint32_t word) {
        kivo::fill_pixels(reinterpret_cast<uint8_t*>(row), size_t(count), word);
    }

    [[gnu::always_inline]] static HalfRow half_row(Scratch& s, float fy, int32_t count, const Geometry& g,
                                                   const Label& label) {
        HalfRow hr;
        hr.record = prefix_columns(g.radius, fy, count, [&](float d) { return d <= g.radius; });
        hr.label = prefix_columns(g.label_radius, fy, hr.record, [&](float d) { return d < g.label_radius; });
        const Floats y2 = splat(fy * fy);
        for (int32_t j = hr.label & -kLanes; j < hr.record; j += kLanes) {
            const Floats fx = column_offsets(j);
            const Ints words = band_words(sqrt_lanes(fx * fx + y2));
            std::memcpy(s.half + j, &words, sizeof words);
        }
        const Floats y = splat(fy);
        for (int32_t j = 0; j < hr.label; j += kLanes) {
            const Floats fx = column_offsets(j);
            if (label.direct) {
                // With c = cos a and s = sin a from the offsets and the distance
                // (a = 0 at the centre): sin 3a = s (3 - 4 s^2), cos 3a = c (4 c^2 - 3).
                const Floats d2 = fx * fx + y2;
                const Floats root = sqrt_lanes(select(less(splat(1.0f), d2), d2, splat(1.0f)));
                const Floats inv = 1.0f / root;
                const Floats c = select(equal(d2, Floats{}), splat(1.0f), fx * inv);
                const Floats sn = y * inv;
                const Floats sin3a = sn * (3.0f - 4.0f * (sn * sn));
                const Floats cos3a = c * (4.0f * (c * c) - 3.0f);
                std::memcpy(s.sin3a + j, &sin3a, sizeof sin3a);
                std::memcpy(s.cos3a + j, &cos3a, sizeof cos3a);
            } else {
                const Floats a = approx_atan2(y, fx);
                std::memcpy(s.angles + j, &a, sizeof a);
            }
        }
        return hr;
    }

    // Composes the record's columns of the row at offset dy from the pair's half
    // row; the rest of the row is the caller's.
    [[gnu::always_inline]] static void compose_row(RowWord* row, int64_t cx, int32_t width, int64_t dy, const HalfRow& hr,
                                                   Scratch& s, const Shading& sh) {
        const int64_t reach_right = hr.record - 1 < width - 1 - cx ? hr.record - 1 : width - 1 - cx;
        const int64_t reach_left = hr.record - 1 < cx ? hr.record - 1 : cx;
        RowWord* centre = row + cx;
        // The grooves, mirrored to the left; the label's columns come next.
        const int64_t right_from = hr.label < reach_right + 1 ? hr.label : reach_right + 1;
        std::memcpy(centre + right_from, s.half + right_from, size_t(reach_right + 1 - right_from) * 4);
        const int64_t left_from = hr.label > 1 ? hr.label : 1;
        if (reach_left >= left_from) copy_reversed(centre - reach_left, s.half + left_from, reach_left - left_from + 1);

        const float fy = static_cast<float>(dy);
        if (hr.label > 0) {
            // Right of the centre straight in; left of it nearest first, then turned round.
            label_run(centre, 0, right_from, 1, fy, s, sh.label);
            const int64_t left_to = hr.label - 1 < reach_left ? hr.label - 1 : reach_left;
            if (left_to >= 1) {
                label_run(s.left, 1, left_to + 1, -1, fy, s, sh.label);
                copy_reversed(centre - left_to, s.left + 1, left_to);
            }
        }
        if (hr.record <= hr.label) return;
        const Span span = sheen_span(sh.sheen, dy);
        const double ring_lo = double(hr.label), ring_hi = double(hr.record - 1);
        // The ring to the right of the label, then to its left, each cut to the span.
        for (int side = 0; side < 2; ++side) {
            double lo = side == 0 ? ring_lo : -ring_hi;
            double hi = side == 0 ? ring_hi : -(ring_lo > 1.0 ? ring_lo : 1.0);  // column 0 is on the right
            if (span.lo > lo) lo = span.lo;
            if (span.hi < hi) hi = span.hi;
            if (lo > hi) continue;
            int64_t from = static_cast<int64_t>(std::ceil(lo));
            int64_t to = static_cast<int64_t>(std::floor(hi)) + 1;
            if (from < -reach_left) from = -reach_left;
            if (to > reach_right + 1) to = reach_right + 1;
            if (from < to) sheen_run(centre, from, to, fy, sh.sheen);
        }
    }

    // Background and record. A frame that stays in the cache is composed in place
    // when its rows are whole words; others are composed a row at a time in the
    // scratch row and written out whole, so a streamed frame gets aligned units
    // from end to end.
    [[gnu::always_inline]] static void draw_record(uint8_t* pixels, int32_t width, int32_t height, float angle) {
        const Geometry g = geometry(width, height);
        const Shading sh{label_shading(angle), sheen_shading(angle)};
        Scratch& s = scratch();
        const kivo::FrameWriter writer = kivo::FrameWriter::for_frame(width, height);
        const bool in_place = !writer.stream && (reinterpret_cast<uintptr_t>(pixels) & 3) == 0;
        const int64_t widest = g.cx > width - 1 - g.cx ? g.cx : width - 1 - g.cx;
        const int64_t limit = static_cast<int64_t>(g.radius) + 2;
        const int32_t half_count = static_cast<int32_t>((widest < limit ? widest : limit) + 1);
        // Row offsets 0 .. last reach the record; the rows beyond are background.
        const int64_t rows_up = g.cy, rows_down = height - 1 - g.cy;
        int64_t last = -1;
        while (last + 1 <= (rows_up > rows_down ? rows_up : rows_down) && !(distance(0.0f, float(last + 1)) > g.radius))
            ++last;
        const size_t row_pixels = size_t(width);
        auto fill_rows = [&](int64_t first, int64_t end) {
            if (end > first) kivo::fill_pixels(pixels + size_t(first) * row_pixels * 4, size_t(end - first) * row_pixels, kBackground);
        };
        // The scratch row keeps the background outside the columns [kept_lo,
        // kept_hi) of the record last composed in it; the record narrows from
        // row to row, so only the columns it leaves take the background again.
        int64_t kept_lo = 0, kept_hi = 0;
        if (!in_place) fill(s.row, width, kBackground);
        auto draw_row = [&](int64_t dy, const HalfRow& hr) {
            const int64_t y = g.cy + dy;
            if (y < 0 || y >= height) return;
            const int64_t lo = g.cx - (hr.record - 1 < g.cx ? hr.record - 1 : g.cx);
            const int64_t hi = g.cx + 1 + (hr.record - 1 < width - 1 - g.cx ? hr.record - 1 : width - 1 - g.cx);
            uint8_t* out = pixels + size_t(y) * row_pixels * 4;
            RowWord* row = in_place ? reinterpret_cast<RowWord*>(out) : s.row;
            if (in_place) {
                fill(row, lo, kBackground);
                fill(row + hi, width - hi, kBackground);
            } else {
                if (lo > kept_lo) fill(row + kept_lo, (lo < kept_hi ? lo : kept_hi) - kept_lo, kBackground);
                const int64_t from = hi > kept_lo ? hi : kept_lo;
                if (kept_hi > from) fill(row + from, kept_hi - from, kBackground);
                kept_lo = lo;
                kept_hi = hi;
            }
            compose_row(row, g.cx, width, dy, hr, s, sh);
            if (!in_place) writer.copy(out, s.row, row_pixels);
        };
        fill_rows(0, g.cy - last > 0 ? g.cy - last : 0);
        for (int64_t k = 0; k <= last; ++k) {
            const HalfRow hr = half_row(s, float(k), half_count, g, sh.label);
            draw_row(-k, hr);
            if (k > 0) draw_row(k, hr);
        }
        fill_rows(g.cy + last + 1 < height ? g.cy + last + 1 : height, height);
        writer.finish();
    }

};

// The one body built for each lane width, with every step inlined. Both give
// the same bytes; draw_picture takes the widest the processor has.
KIVO_AVX2 [[gnu::flatten]] inline void draw_avx2(uint8_t* pixels, int32_t width, int32_t height, float angle) {
    Drawing<kivo::cpu::Lanes::avx2>::draw_record(pixels, width, height, angle);
}

[[gnu::flatten]] inline void draw_baseline(uint8_t* pixels, int32_t width, int32_t height, float angle) {
    Drawing<kivo::cpu::Lanes::baseline>::draw_record(pixels, width, height, angle);
}

}  // namespace fast

// The plug-in's picture: the fast way wherever it is built for the frame and
// state, the plain way elsewhere; the bytes are the same.
inline void draw_picture(uint8_t* pixels, int32_t width, int32_t height, float angle, float arm_pos) {
    if (width < 1 || height < 1) return;
    if (!fast::suits(width, geometry(width, height), angle)) {
        draw_plain(pixels, width, height, angle, arm_pos);
        return;
    }
    if (kivo::cpu::widest_lanes() == kivo::cpu::Lanes::avx2)
        fast::draw_avx2(pixels, width, height, angle);
    else
        fast::draw_baseline(pixels, width, height, angle);
    draw_arm_and_disc(pixels, width, height, arm_pos);
}

}  // namespace platter
