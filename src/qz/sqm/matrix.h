// Dense row-major matrix helpers of the polynomial fit: inversion by Gauss-Jordan elimination with partial
// pivoting, and the matrix product.
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qz/core/messages/sqm.h"

namespace QZ {

// Writes the inverse of the n x n matrix `in` into `out` (n * n entries, allocated by the caller) and returns
// 0. The pivot of column k is the first row at or below k of largest magnitude in that column. A zero pivot
// (a singular matrix) is never divided by: it is reported with std::logic_error and `out` is left unchanged.
template <typename idx_t, typename val_t>
idx_t invert(val_t*& out, const val_t* const& in, const idx_t& n) {
    const std::size_t N = static_cast<std::size_t>(n);
    const std::size_t W = 2 * N;
    // Row i is row i of `in` followed by row i of the identity.
    std::vector<val_t> rows(N * W, val_t(0));
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < N; ++j) rows[i * W + j] = in[i * N + j];
        rows[i * W + N + i] = 1;
    }
    for (std::size_t k = 0; k < N; ++k) {
        std::size_t pivot = k;
        val_t best = std::abs(rows[k * W + k]);
        for (std::size_t i = k + 1; i < N; ++i)
            if (std::abs(rows[i * W + k]) > best) {
                best = std::abs(rows[i * W + k]);
                pivot = i;
            }
        if (best == val_t(0)) throw std::logic_error(msg::INVERT_SINGULAR);
        if (pivot != k)
            for (std::size_t j = 0; j < W; ++j) std::swap(rows[k * W + j], rows[pivot * W + j]);
        const val_t p = rows[k * W + k];
        for (std::size_t j = 0; j < W; ++j) rows[k * W + j] /= p;
        for (std::size_t i = 0; i < N; ++i) {
            if (i == k) continue;
            const val_t f = rows[i * W + k];
            for (std::size_t j = k; j < W; ++j) rows[i * W + j] -= rows[k * W + j] * f;
        }
    }
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) out[i * N + j] = rows[i * W + N + j];
    return 0;
}

// CO = A B for the m x r matrix A and the r x n matrix B; every sum runs over ascending k. CO must not share
// storage with A or B.
template <typename idx_t, typename val_t>
void gemm(val_t*& CO, const val_t* const& A, const val_t* const& B, const idx_t& m, const idx_t& r,
          const idx_t& n) {
    const std::size_t M = m, R = r, N = n;
    for (std::size_t i = 0; i < M; ++i)
        for (std::size_t j = 0; j < N; ++j) {
            val_t s = 0;
            for (std::size_t k = 0; k < R; ++k) s = A[i * R + k] * B[k * N + j] + s;
            CO[i * N + j] = s;
        }
}

} // namespace QZ
