// What the processor running a plug-in offers, asked once and shared by every
// plug-in's drawing code: the widest vector lanes it may use.
//
// Built with KIVO_BASELINE_LANES_ONLY, a plug-in takes the baseline lanes on
// every processor; the tests build such a copy of each plug-in, so both lane
// widths are checked on a machine that has the wider one.
#pragma once

namespace kivo::cpu {

// The lane widths a drawing step is built for: the SSE2 baseline every x86-64
// has, and AVX2's eight floats in a register.
enum class Lanes { baseline, avx2 };

// The widest lanes this processor (and the system's register saving) allows.
// The compiler's built-in checks the operating system's support too.
inline Lanes widest_lanes() {
#if defined(KIVO_BASELINE_LANES_ONLY)
    return Lanes::baseline;
#else
    static const Lanes widest = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? Lanes::avx2 : Lanes::baseline;
    }();
    return widest;
#endif
}

}  // namespace kivo::cpu
