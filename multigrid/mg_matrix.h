// Sparse matrices of the multigrid hierarchy and the operations on blocks of
// fields. A block holds n x F values node-major (a node's F fields side by
// side, entry (i, f) at i * F + f); every operation runs the same scalar
// operations in the same order in each field, so fields never mix.
#ifndef MULTIGRID_MG_MATRIX_H
#define MULTIGRID_MG_MATRIX_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../relax/relax.h"

namespace mg {

using Block = std::vector<double>;

// A square matrix: its diagonal apart, the off-diagonal entries of each row
// in compressed rows (columns in the order they were first met).
struct Matrix {
  int32_t n = 0;
  std::vector<int32_t> start = {0};  // n + 1
  std::vector<int32_t> column;
  std::vector<double> value;
  std::vector<double> diagonal;
  std::vector<double> inverse_diagonal;  // 1 / diagonal, for the smoother

  size_t entries() const { return column.size(); }
  size_t bytes() const;
  void set_inverse_diagonal();
};

// The transpose of the off-diagonal part, rows in ascending order (the
// diagonal is copied).
Matrix transposed(const Matrix &a);

// Whether a(i, j) == a(j, i) for every entry, compared exactly.
bool is_symmetric(const Matrix &a);

// (A + A^T) / 2 with the entries of the rows of A first.
Matrix symmetrised(const Matrix &a);

// y = A x; r = b - A x, the products taken off b one by one (r may be b).
void multiply(const Matrix &a, int32_t fields, const double *x, double *y);
void residual(const Matrix &a, int32_t fields, const double *b, const double *x, double *r);

// Per-field sums over the nodes: out[f] = sum_i a(i, f) * b(i, f), from 0.0
// in ascending i.
void dot(int32_t n, int32_t fields, const double *a, const double *b, double *out);

// y(i, f) = y(i, f) + s[f] * x(i, f).
void add_scaled(int32_t n, int32_t fields, const double *s, const double *x, double *y);

}  // namespace mg

#endif
