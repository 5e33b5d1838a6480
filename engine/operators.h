// Number operators shared by the operator routines and the interpreter loop,
// so that the loop's inline number-with-number cases give exactly the same
// results as vm_arith. Only the engine's execution units include this header.
#pragma once

#include "engine/vm_internal.h"

#include <cmath>
#include <cstdint>

// Truncation toward zero, saturating: NaN and values below the range give
// INT32_MIN, values above it INT32_MAX (a plain cast would be undefined).
inline int32_t vm_trunc32_inline(double x) {
    if (!(x >= -2147483648.0)) return INT32_MIN; // also NaN
    if (x >= 2147483648.0) return INT32_MAX;
    return static_cast<int32_t>(x);
}

// The 32-bit word of a number: the truncated value up to 4294967295 for
// large numbers, the two's-complement word of trunc32 otherwise (-1 gives
// 4294967295).
inline uint32_t vm_word32_inline(double x) {
    if (x >= 2147483648.0) return x >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(x);
    return static_cast<uint32_t>(vm_trunc32_inline(x));
}

// Computes the number result of the binary operator event (TM_ADD .. TM_POW).
// Returns false for a division by zero; the caller raises 1089.
inline bool vm_number_arith(int event, double b, double c, double* out) {
    switch (event) {
    case TM_ADD: *out = b + c; return true;
    case TM_SUB: *out = b - c; return true;
    case TM_MUL: *out = b * c; return true;
    case TM_DIV:
        if (c == 0) return false;
        *out = b / c;
        return true;
    case TM_DIVINT:
    case TM_MOD: {
        // 64-bit arithmetic: INT32_MIN / -1 does not overflow.
        int64_t d = vm_trunc32_inline(c);
        if (d == 0) return false;
        int64_t n = vm_trunc32_inline(b);
        int64_t q = n / d;
        *out = static_cast<double>(event == TM_DIVINT ? q : n - q * d);
        return true;
    }
    case TM_LSH:
    case TM_RSH: {
        uint32_t amount = static_cast<uint32_t>(vm_trunc32_inline(c)) % 64u;
        uint32_t w = vm_word32_inline(b);
        if (amount >= 32)
            *out = 0;
        else
            *out = event == TM_LSH ? static_cast<uint32_t>(w << amount) : (w >> amount);
        return true;
    }
    case TM_OR: *out = vm_word32_inline(b) | vm_word32_inline(c); return true;
    case TM_AND: *out = vm_word32_inline(b) & vm_word32_inline(c); return true;
    case TM_XOR: *out = vm_word32_inline(b) ^ vm_word32_inline(c); return true;
    case TM_POW: *out = pow(b, c); return true;
    default: *out = 0; return true;
    }
}

// The unary operators of the loop: event TM_UNM (negation) or TM_NOT (the
// bitwise complement). Nil counts as 0, numeric strings are converted; other
// operands go to the operand's tag method, else raise 1030.
void vm_unary_arith(kvState* L, kvValue* ra, const kvValue* rb, int event);
