// The levels of the multigrid: each coarser matrix is the Galerkin product
// P^T A P of the finer one with P the 0/1 map of aggregates of about four
// nodes (two passes of pairwise matching), down to a level small enough for
// a dense factorisation.
#ifndef MULTIGRID_MG_HIERARCHY_H
#define MULTIGRID_MG_HIERARCHY_H

#include <cstdint>
#include <vector>

#include "mg_matrix.h"
#include "mg_system.h"

namespace mg {

// Pairs each node with at most one neighbour by the quality of the pair (the
// two-level bound of the pair's aggregate, smaller is better), nodes in
// ascending order; a node without a partner of quality below `max_quality`
// stays alone. `a` is symmetric. Returns the number of aggregates.
int32_t pair_nodes(const Matrix &a, double max_quality, std::vector<int32_t> &aggregate);

// P^T A P for the aggregate map (fine node -> coarse node).
Matrix galerkin(const Matrix &a, const std::vector<int32_t> &aggregate, int32_t ncoarse);

// Dense LU with partial pivoting of a small matrix.
struct DenseLu {
  int32_t n = 0;
  std::vector<double> lu;       // row-major n x n
  std::vector<int32_t> pivot;   // row swapped into place at each step
  std::vector<double> column;   // one field's values while solving
  bool factor(const Matrix &a);  // false at a zero pivot
  // x = A^-1 r for every field of the node-major blocks.
  void solve(int32_t fields, const double *r, double *x);
};

struct Level {
  Matrix a;
  std::vector<int32_t> aggregate;  // node -> node of the next level (all but the last)
  int32_t ncoarse = 0;
};

struct Hierarchy {
  std::vector<Level> levels;
  DenseLu coarsest;
  bool symmetric = true;
  size_t bytes() const;
};

// Builds the levels down from `fine`; `between_stages` runs after each level
// (the host may end the call there).
template <class Callback>
Unsuited build_hierarchy(Matrix fine, bool symmetric, Hierarchy &h, Callback between_stages);

// One coarsening step: the next level's aggregates and matrix; false when it
// would not shrink the level enough.
bool coarsen(const Matrix &a, bool symmetric, std::vector<int32_t> &aggregate, int32_t &ncoarse,
             Matrix &coarse);

constexpr int32_t kDirectSize = 80;  // levels this small are factorised

template <class Callback>
Unsuited build_hierarchy(Matrix fine, bool symmetric, Hierarchy &h, Callback between_stages) {
  h.symmetric = symmetric;
  h.levels.emplace_back();
  h.levels.back().a = std::move(fine);
  while (h.levels.back().a.n > kDirectSize) {
    Level &level = h.levels.back();
    Matrix coarse;
    if (!coarsen(level.a, symmetric, level.aggregate, level.ncoarse, coarse))
      return Unsuited::Stalled;
    coarse.set_inverse_diagonal();
    h.levels.emplace_back();
    h.levels.back().a = std::move(coarse);
    between_stages();
  }
  if (!h.coarsest.factor(h.levels.back().a)) return Unsuited::ZeroPivot;
  between_stages();
  return Unsuited::None;
}

}  // namespace mg

#endif
