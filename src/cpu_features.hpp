// Whether the processor (and the system, which must save the registers)
// has the AVX-512 instructions that the reader and the writer use for text.
// Built for x86-64 with GCC or Clang, but not for Windows, where GCC keeps
// the stack 16-byte aligned yet may spill 64-byte vectors to it with
// aligned moves.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define OCCRANK_AVX512_TEXT 1
#endif

#if defined(OCCRANK_AVX512_TEXT)

// For the functions that use those instructions: the same list that
// avx512_text_supported checks.
#define OCCRANK_AVX512_TEXT_TARGET gnu::target("avx512f,avx512bw,avx512cd,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")

// Around that code: GCC 12 warns inside its own AVX-512 header (a
// self-initialised placeholder, GCC bug 105593) once its functions are
// inlined.
#if defined(__GNUC__) && !defined(__clang__)
#define OCCRANK_AVX512_TEXT_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define OCCRANK_AVX512_TEXT_END _Pragma("GCC diagnostic pop")
#else
#define OCCRANK_AVX512_TEXT_BEGIN
#define OCCRANK_AVX512_TEXT_END
#endif

// glibc's header is written for C (it says _Bool), which only GCC takes in C++.
#if defined(__has_include) && !defined(__clang__)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define OCCRANK_GLIBC_CPU_FEATURES 1
#endif
#endif

namespace occrank::detail {

inline bool avx512_text_supported() noexcept {
#if defined(OCCRANK_GLIBC_CPU_FEATURES)
    // What the C library found at start-up: asking the processor again costs
    // a trap per question on a virtual machine, a tenth of a short run.
    static const bool supported = CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
                                  CPU_FEATURE_ACTIVE(AVX512CD) && CPU_FEATURE_ACTIVE(AVX512_VBMI) &&
                                  CPU_FEATURE_ACTIVE(AVX512_VBMI2) && CPU_FEATURE_ACTIVE(BMI1) &&
                                  CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(POPCNT);
#else
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    }();
#endif
    return supported;
}

}  // namespace occrank::detail

#else

namespace occrank::detail {

inline bool avx512_text_supported() noexcept { return false; }

}  // namespace occrank::detail

#endif
