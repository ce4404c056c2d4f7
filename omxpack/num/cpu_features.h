// The one switch of the vector kernels: which instruction sets this build
// compiles kernels for, and which the running processor has (asked once per
// process).
//
// A module keeps its plain rule and the choice of kernel in its own source;
// the kernels live in files of their own per instruction set (name_sse2.cpp,
// name_avx2.cpp, name_avx512.cpp) with a small internal header declaring
// their entry points. Each kernel function carries its instruction set as a
// target attribute (VEXA_TARGET_AVX2, ...), so that nothing else, and in
// particular no inline function of a shared header, is ever built for more
// than the baseline: a copy the linker keeps is always one every processor
// runs. The attributes work alike in g++ and clang, so that every build
// compiles and runs the same kernels. A kernel is chosen once per call, from
// vector_level(), before the loop over the elements; every kernel gives the
// results of the plain rule bit for bit.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
// x86-64 with g++ or clang: kernels for SSE2 (the baseline), AVX2 and AVX-512.
#define VEXA_X86_KERNELS 1
#include <immintrin.h>
#define VEXA_TARGET_AVX2 __attribute__((target("avx2")))
#define VEXA_TARGET_AVX512 __attribute__((target("avx512f")))
// The whole x86-64-v4 level (AVX-512 F, CD, BW, DQ, VL and everything of
// AVX2), for loops the compiler vectorizes itself.
#define VEXA_TARGET_X86_64_V4 __attribute__((target("arch=x86-64-v4")))
#endif

// The vector units, narrowest first.
enum VectorUnit : int {
  kVectorNone = 0,    // plain loops only
  kVectorSse2 = 1,    // SSE2
  kVectorAvx2 = 2,    // AVX2
  kVectorAvx512 = 3,  // AVX-512 F, CD, BW, DQ and VL (x86-64-v4)
};

// The widest unit that this build has kernels for and the processor offers.
inline int cpu_vector_level() {
#if defined(VEXA_X86_KERNELS)
  static const int level = [] {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) return static_cast<int>(kVectorSse2);
    const bool v4 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
                    __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512vl");
    return static_cast<int>(v4 ? kVectorAvx512 : kVectorAvx2);
  }();
  return level;
#else
  return kVectorNone;
#endif
}

// The unit a module's kernels use under its limit (a test narrows the
// limit to reach each kernel).
inline int vector_level(int limit) {
  const int cpu = cpu_vector_level();
  return limit < cpu ? limit : cpu;
}

// Orders the streaming (non-temporal) stores of a kernel before what follows.
inline void stream_fence() {
#if defined(VEXA_X86_KERNELS)
  _mm_sfence();
#endif
}
