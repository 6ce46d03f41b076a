// The strongly connected parts of a level's graph (an edge from row i to
// row j for each nonzero coupling a(i, j)) and the direct solve by parts.
//
// A row depends on the rows it couples to. The parts are numbered so that a
// part depends only on itself and on lower-numbered parts: the matrix in
// that order is block lower triangular, and solving the parts one after
// another, each with its own dense factorisation, solves the whole level. A
// one-way mesh (each node naming its nearest nodes, say) falls into many
// small parts; a symmetric matrix's parts are its connected parts; a plain
// grid is one part.
#ifndef MULTIGRID_MG_PARTS_H
#define MULTIGRID_MG_PARTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mg_matrix.h"

namespace mg {

struct StrongParts {
  int32_t count = 0;
  std::vector<int32_t> of;  // each row's part
  // Sums over the parts of size^2 and size^3, and the largest size: the
  // memory and the work of their factors.
  double squares = 0.0, cubes = 0.0;
  int32_t largest = 0;
};

StrongParts strong_parts(const Matrix &a, Poll *poll = nullptr);

// The rows part by part, each part's ascending; empty where there is one part.
std::vector<int32_t> dependency_order(const StrongParts &parts);

// Whether the level is worth factorising part by part rather than
// coarsening further: small, or in parts so small that their factors cost
// little more than the cycle's further levels would (more on one-way
// levels, where the cycle converges slowly).
bool direct_by_parts_pays(const StrongParts &parts, int32_t n, bool symmetric);

// Dense LU with partial pivoting of each part, solved in the parts' order.
// With one part it is the dense factorisation of the whole level.
class PartsLu {
 public:
  // False at a zero pivot; `poll` ticks as the eliminations go.
  bool factor(const Matrix &a, const StrongParts &parts, Poll *poll = nullptr);
  // x = A^-1 r for every field of the node-major blocks (x may be r).
  void solve(int32_t fields, const double *r, double *x);
  size_t bytes() const;

 private:
  int32_t n_ = 0;
  int32_t largest_ = 0;  // rows of the largest part
  std::vector<int32_t> part_start_, row_;  // part p's rows: row_[part_start_[p] ...], ascending
  std::vector<size_t> lu_start_;           // part p's s x s factor, row-major, at lu_[lu_start_[p]]
  std::vector<double> lu_;
  std::vector<int32_t> pivot_;  // per part, the local row swapped into place at each step
  // The couplings of each part's rows to lower parts, as CSR over row_.
  std::vector<int32_t> out_start_, out_column_;
  std::vector<double> out_value_;
  std::vector<double> work_;  // one part's right-hand sides
};

}  // namespace mg

#endif
