// The fast sweep kernel, compiled for each instruction set that relax_solve
// may choose at run time: the baseline (two lanes where the compiler has
// vector types: SSE2 on any x86-64, NEON on arm64; one lane otherwise), and
// on x86-64 AVX2 (four lanes) and AVX-512F (eight lanes). Only these
// functions carry the wider targets, so the module runs on any x86-64.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "relax_fast.h"

#define FAST_KERNEL sweep_plan_baseline
#define FAST_KERNEL_PARTS baseline_kernel
#if defined(__GNUC__)
#define FAST_WIDEST 2
#else
#define FAST_WIDEST 1
#endif
#include "relax_fast_kernel.inc"
#undef FAST_KERNEL
#undef FAST_KERNEL_PARTS
#undef FAST_WIDEST

#if defined(__x86_64__) && defined(__GNUC__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define FAST_KERNEL sweep_plan_avx2
#define FAST_KERNEL_PARTS avx2_kernel
#define FAST_WIDEST 4
#include "relax_fast_kernel.inc"
#undef FAST_KERNEL
#undef FAST_KERNEL_PARTS
#undef FAST_WIDEST
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
#define FAST_KERNEL sweep_plan_avx512
#define FAST_KERNEL_PARTS avx512_kernel
#define FAST_WIDEST 8
#include "relax_fast_kernel.inc"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else  // no wider kernels: best_fast_isa never picks them

double sweep_plan_avx2(const FastPlan &plan, double *rows, double omega) {
  return sweep_plan_baseline(plan, rows, omega);
}
double sweep_plan_avx512(const FastPlan &plan, double *rows, double omega) {
  return sweep_plan_baseline(plan, rows, omega);
}

#endif
