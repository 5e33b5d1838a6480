// Row loops built twice on x86-64: for the baseline instruction set (SSE2),
// and for AVX2, which runs where the processor has it. Both builds come from
// one source of integer arithmetic, so they give the same bytes; the tests
// run both.
//
// A row loop is an always-inline body with two out-of-line wrappers:
//     void f_base(args) { f_body(args); }
//     PIX_AVX2 void f_avx2(args) { f_body(args); }
// and its callers pick one with pix_rows_avx2().
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PIX_HAVE_AVX2 1
#define PIX_AVX2 [[gnu::target("avx2")]]
#else
#define PIX_HAVE_AVX2 0
#define PIX_AVX2
#endif

// Whether the AVX2 builds run: the processor has AVX2 and they are allowed.
bool pix_rows_avx2();
// Allows or forbids the AVX2 builds (allowed at start); tests forbid them to
// check the baseline builds on a processor that has AVX2.
void pix_rows_allow_avx2(bool allow);
