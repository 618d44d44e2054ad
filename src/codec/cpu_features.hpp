// Whether the processor runs the codec's vector code paths (asked once per process).
#pragma once

namespace zanur::codec {

#if defined(__x86_64__) || defined(__i386__)
inline bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// The bit instructions that came with AVX2 (variable shifts without flags, leading-zero count):
// the entropy coder's bit packing wants them.
inline bool have_avx2_bits() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                            __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("lzcnt");
    return yes;
}
#endif

}  // namespace zanur::codec
