// The processor-specific code path of the hot pixel loops: marked functions are compiled once
// for AVX2 and once for the baseline, and the loader picks one when the program starts. Not used
// in sanitizer builds, whose run-time does not expect the resolver.
#pragma once

#include <cstdlib>
#include <cstring>

namespace Korvex2 {
// Whether the environment variable `name` refuses a code path (set and not "0"). Tests use it to
// run, on a machine that has the widest paths, the paths other machines take.
inline bool VectorPathRefused(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}
}  // namespace Korvex2

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KX2_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
// For the heaviest arithmetic loops: a 512-bit variant, chosen at run time by the caller.
#define KX2_WIDE_VECTOR_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,prefer-vector-width=512")))
#define KX2_HAVE_WIDE_VECTORS 1
namespace Korvex2 {
// Whether the 512-bit variants may run here; asked once.
inline bool HasWideVectors() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx512bw")) &&
                            __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512dq") &&
                            !VectorPathRefused("KX2_NO_WIDE_VECTORS");
    return has;
}
}  // namespace Korvex2
#else
#define KX2_VECTOR_CLONES
#endif

namespace Korvex2 {

// The vector loops leave the last pixels of a row to one-at-a-time code, which for the heavier
// bodies costs as much as many vectors: run [begin, end) as whole vectors of `vector` pixels and
// the remainder as one more vector overlapping the end. Only for bodies whose outputs depend on
// their inputs alone, so pixels computed twice get the same bytes.
template <typename Body>
inline void InWholeVectors(int begin, int end, int vector, Body body) {
    const int count = end - begin;
    if (count < vector) {
        body(begin, end);
        return;
    }
    const int whole = begin + count / vector * vector;
    body(begin, whole);
    if (whole < end) body(end - vector, end);
}

// Byte loads make the kernels' vector loops 64 pixels wide.
constexpr int kVectorPixels = 64;

}  // namespace Korvex2
