// In-place real FFT into half-complex order.
//
// Layout of the result for a buffer x of n floats (n a power of two):
//   x[0]       = Re X[0]
//   x[k]       = Re X[k]    for 1 <= k <= n/2
//   x[n - k]   = Im X[k]    for 1 <= k <  n/2
// with X[k] = sum over m of x[m] * exp(-2*pi*i*k*m/n). Im X[0] and Im X[n/2] are
// zero and not stored. No scaling is applied: a constant 1 gives x[0] = n.
//
// Thread safety: the function touches only its buffer and reads the tables, so
// any thread may call it on its own buffer.
#pragma once

#include <cstdint>

// Transforms the n floats at x in place. n is a power of two and order = log2 n
// (at least 1); cosView and sinView are the two views of the sine table for n
// (acquireSineTable(n, ...)). Allocates nothing and evaluates no trigonometric
// function: every twiddle factor comes from the table. A size below 2, or one
// that is not 2^order, leaves the buffer untouched.
void realFft(float* x, std::uint32_t n, std::uint16_t order, const float* cosView,
             const float* sinView);
