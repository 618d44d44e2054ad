// Whether the processor runs the vector code paths of the image kernels (asked once per process).
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zanur {

#if defined(__x86_64__) || defined(__i386__)
// The leading-zero count, read from the processor's extended feature bits (the bit the compiler's
// own feature check reads; clang 14 knows no "lzcnt" name for that check).
inline bool have_lzcnt() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_LZCNT) != 0;
}

inline bool have_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();  // also right when asked during static initialisation
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

// The bit instructions that came with AVX2 (variable shifts without flags, leading-zero count):
// the JPEG entropy coder's bit packing wants them.
inline bool have_avx2_bits() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
               have_lzcnt();
    }();
    return yes;
}
#endif

}  // namespace zanur
