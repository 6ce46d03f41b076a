// The levels of the multigrid: each coarser matrix is the Galerkin product
// P^T A P of the finer one with P the map of aggregates of about four nodes
// (two passes of pairwise matching), or of the groups that far stronger
// couplings than the rest hold together, whatever their size; nodes without
// couplings leave the levels. Down to a level small enough for a dense
// factorisation.
#ifndef MULTIGRID_MG_HIERARCHY_H
#define MULTIGRID_MG_HIERARCHY_H

#include <cstdint>
#include <vector>

#include "mg_matrix.h"
#include "mg_system.h"

namespace mg {

// The levels are scaled as the finest one is (each diagonal in [0.5, 2) by
// a power of two), so the vector that the unscaled matrices nearly annul,
// the constant, is `kernel` here (powers of two); the prolongation carries
// it: P(i, I) = weight(i) = kernel(i) / kernel_c(I) for node i of aggregate I.

// Pairs each node with at most one neighbour by the quality of the pair (the
// two-level bound of the pair's aggregate in the unscaled matrix, smaller is
// better), nodes in ascending order; a node without a partner of quality
// below `max_quality`, or marked in `alone` (empty: none), stays alone. A node without couplings belongs to no
// aggregate (-1): the smoother solves its row exactly, and a mesh of many
// separate parts coarsens as far as one. `a` is symmetric. Returns the
// number of aggregates.
int32_t pair_nodes(const Matrix &a, const std::vector<double> &kernel, double max_quality,
                   const std::vector<char> &alone, std::vector<int32_t> &aggregate,
                   Poll *poll = nullptr);

// Aggregates of the nodes linked by dominant couplings (a row's few
// couplings that carry kDominance times what its others carry), whatever
// their number: such a group, a region of far higher coefficients with the
// nodes tied to it, moves as one node. Returns the number of aggregates.
// `merged` marks the nodes that are groups merged in this step (empty: none).
int32_t merge_dominant(const Matrix &a, const std::vector<double> &kernel,
                       const std::vector<char> &merged, std::vector<int32_t> &aggregate,
                       Poll *poll = nullptr);
bool has_dominant_couplings(const Matrix &a, const std::vector<double> &kernel,
                            const std::vector<char> &merged, Poll *poll = nullptr);

// P^T A P for the aggregate map (fine node -> coarse node) and weights.
Matrix galerkin(const Matrix &a, const std::vector<int32_t> &aggregate,
                const std::vector<double> &weight, int32_t ncoarse, Poll *poll = nullptr);

// The coarse level of a matrix: aggregates, weights, the scaled Galerkin
// matrix and its kernel.
struct Coarsening {
  std::vector<int32_t> aggregate;
  std::vector<double> weight;
  int32_t ncoarse = 0;
  Matrix coarse;
  std::vector<double> kernel;
};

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
  std::vector<double> weight;      // the prolongation's entry of each node
  int32_t ncoarse = 0;
  // The members of coarse node I, ascending: member[member_start[I] ...
  // member_start[I+1]-1].
  std::vector<int32_t> member_start, member;
};

struct Hierarchy {
  std::vector<Level> levels;
  DenseLu coarsest;
  bool symmetric = true;
  Workers workers;  // who runs the levels' kernels
  size_t bytes() const;
};

// Rows per smoother block at least, and per median reach of a level's rows:
// a level below twice the rows is one block, swept as plain Gauss-Seidel.
constexpr int32_t kMinBlockRows = 1024;
constexpr int32_t kBlockReaches = 8;

// Splits every level's rows into blocks (split_into_blocks) and lists
// each coarse node's members.
void split_levels(Hierarchy &h, int32_t min_block_rows = kMinBlockRows,
                  int32_t block_reaches = kBlockReaches);

// One coarsening step: two passes of pairing, where `merging` with the
// groups that dominant couplings hold together merged before and after each
// and kept out of the pairings of the step; where that would not shrink the
// level enough, the groups paired as any node, then no merging at all.
// False when none of these shrinks the level enough.
bool coarsen(const Matrix &a, const std::vector<double> &kernel, bool symmetric, bool merging,
             Coarsening &c, Poll *poll = nullptr);

constexpr int32_t kDirectSize = 80;  // levels this small are factorised
// A level up to this size that the coarsening cannot shrink (a star of
// pockets around one merged region, say) is factorised instead.
constexpr int32_t kStalledDirectSize = 256;

// Builds the levels down from `fine`, whose kernel is `kernel`;
// `between_stages` runs after each level (the host may end the call there),
// `poll` ticks through the long loops.
template <class Callback>
Unsuited build_hierarchy(Matrix fine, std::vector<double> kernel, bool symmetric, Hierarchy &h,
                         Callback between_stages, Poll *poll = nullptr) {
  h.symmetric = symmetric;
  h.levels.emplace_back();
  h.levels.back().a = std::move(fine);
  // Merged groups can leave a level that nothing shrinks: then the levels
  // are built again without merging.
  const std::vector<double> fine_kernel = kernel;
  bool merging = true;
  while (h.levels.back().a.n > kDirectSize) {
    Coarsening c;
    if (!coarsen(h.levels.back().a, kernel, symmetric, merging, c, poll)) {
      if (h.levels.back().a.n <= kStalledDirectSize) break;
      if (!merging) return Unsuited::Stalled;
      merging = false;
      h.levels.resize(1);
      kernel = fine_kernel;
      continue;
    }
    Level &level = h.levels.back();
    level.aggregate = std::move(c.aggregate);
    level.weight = std::move(c.weight);
    level.ncoarse = c.ncoarse;
    kernel = std::move(c.kernel);
    h.levels.emplace_back();
    h.levels.back().a = std::move(c.coarse);
    h.levels.back().a.prepare(poll);
    between_stages();
  }
  if (!h.coarsest.factor(h.levels.back().a)) return Unsuited::ZeroPivot;
  between_stages();
  return Unsuited::None;
}

}  // namespace mg

#endif
