#pragma once

// The kit's one switch for vector code; every vector path tests these macros and nothing else.
//   XKIT_SSE2          SSE2 kernels: x86-64, and 32-bit x86 built with -msse2.
//   XKIT_AVX_DISPATCH  the resampler also carries AVX kernels and takes them where the processor
//                      has AVX. Only on 64-bit GCC and clang builds off Windows: GCC cannot keep
//                      the stack 32-byte aligned for AVX spills on Windows, and 32-bit builds keep
//                      the SSE2 kernels alone. Its kernels are marked XKIT_TARGET_AVX.
// The build's UTILGIF_SIMD setting turns them off: UTILGIF_NO_AVX (SSE2) leaves the AVX kernels
// out, UTILGIF_NO_SIMD (OFF) both. Every vector kernel does the scalar code's operations in its
// order in each lane, and none uses FMA (it rounds once where they round twice), so that every
// build gives the same bytes.

#if !defined(UTILGIF_NO_SIMD)
#if defined(__SSE2__) || defined(_M_X64)
#define XKIT_SSE2 1
#endif
#if defined(XKIT_SSE2) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)         \
    && !defined(UTILGIF_NO_AVX)
#define XKIT_AVX_DISPATCH 1
#define XKIT_TARGET_AVX __attribute__((target("avx")))
#endif
#endif
