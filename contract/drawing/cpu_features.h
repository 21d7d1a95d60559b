// What the processor running a plug-in offers, asked once and shared by every
// plug-in's drawing code: the widest vector lanes it may use and the size of
// the last-level cache.
//
// Built with KIVO_BASELINE_LANES_ONLY, a plug-in takes the baseline lanes on
// every processor; the tests build such a copy of each plug-in, so both lane
// widths are checked on a machine that has the wider one.
//
// Only x86 has a wider choice and a cache to ask about; elsewhere (WebAssembly
// among others) the answer is the baseline lanes and no described cache.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define KIVO_X86 1
#include <cpuid.h>
#else
#define KIVO_X86 0
#endif
#include <unistd.h>

#include <cstddef>

namespace kivo::cpu {

// The lane widths a drawing step is built for: the SSE2 baseline every x86-64
// has, and AVX2's eight floats in a register.
enum class Lanes { baseline, avx2 };

// The widest lanes this processor (and the system's register saving) allows.
// The compiler's built-in checks the operating system's support too.
inline Lanes widest_lanes() {
#if defined(KIVO_BASELINE_LANES_ONLY) || !KIVO_X86
    return Lanes::baseline;
#else
    static const Lanes widest = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? Lanes::avx2 : Lanes::baseline;
    }();
    return widest;
#endif
}

// The largest data or unified cache the processor's deterministic cache
// parameters describe (leaf 0x8000001D where the processor has it, else leaf
// 4), in bytes; 0 when they describe none.
inline size_t described_cache_bytes() {
#if !KIVO_X86
    return 0;
#else
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The compilers' headers differ in the signedness of the answer.
    const auto top = [](unsigned base) { return static_cast<unsigned>(__get_cpuid_max(base, nullptr)); };
    const unsigned leaf = top(0x80000000u) >= 0x8000001Du ? 0x8000001Du : 4u;
    if (leaf == 4u && top(0) < 4u) return 0;
    size_t largest = 0;
    for (unsigned index = 0; index < 16; ++index) {
        __cpuid_count(leaf, index, a, b, c, d);
        const unsigned type = a & 31u;  // 0: no more caches, 2: instructions only
        if (type == 0) break;
        if (type == 2) continue;
        const size_t ways = ((b >> 22) & 0x3FFu) + 1, partitions = ((b >> 12) & 0x3FFu) + 1;
        const size_t line = (b & 0xFFFu) + 1, sets = size_t{c} + 1;
        if (ways * partitions * line * sets > largest) largest = ways * partitions * line * sets;
    }
    return largest;
#endif
}

// Bytes of last-level cache: as the processor describes its caches, else as
// the system says, else a guess of 16 MiB. The older summary leaf, which the
// system's answer comes from, reports far more than there is on some virtual
// machines (384 MiB for 32 on the one these figures come from).
inline size_t last_level_cache_bytes() {
    static const size_t bytes = [] {
        constexpr size_t kGuess = size_t{16} << 20;
        const size_t described = described_cache_bytes();
        if (described > 0) return described;
#if defined(_SC_LEVEL3_CACHE_SIZE)
        const long level3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
        if (level3 > 0) return static_cast<size_t>(level3);
#endif
        return kGuess;
    }();
    return bytes;
}

}  // namespace kivo::cpu
