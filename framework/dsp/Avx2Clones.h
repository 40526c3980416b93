#pragma once

// PLUME_AVX2_CLONES before a function gives it an AVX2 clone beside the plain one, chosen by what
// the processor has. The clones target no FMA: a multiply and an add stay two roundings, as in
// the plain build. The choice is made by a resolver that runs while the program is relocated,
// before a sanitizer's runtime is ready for the instrumented code it would run: sanitizer builds
// keep the plain function alone.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define PLUME_AVX2_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define PLUME_AVX2_CLONES
#endif
#endif
#ifndef PLUME_AVX2_CLONES
#define PLUME_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
