// Whether the processor runs the vector code paths of the image kernels (asked once per process).
#pragma once

namespace zanur {

#if defined(__x86_64__) || defined(__i386__)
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
               __builtin_cpu_supports("lzcnt");
    }();
    return yes;
}
#endif

}  // namespace zanur
