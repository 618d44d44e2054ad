// Whether the processor runs the codec's vector code paths (asked once per process).
#pragma once

namespace zanur::codec {

#if defined(__x86_64__) || defined(__i386__)
inline bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace zanur::codec
