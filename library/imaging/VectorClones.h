// The processor-specific code path of the hot pixel loops: marked functions are compiled once
// for AVX2 and once for the baseline, and the loader picks one when the program starts. Not used
// in sanitizer builds, whose run-time does not expect the resolver.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KX2_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KX2_VECTOR_CLONES
#endif
